// A dynamic linker audit module for the ThreadSanitizer tree's test
// processes (LD_AUDIT): asks for 2 MiB pages in the zero-filled part of each
// loaded object's writable segments, before any initialiser runs. The runtime
// keeps some twenty megabytes of tables there that it clears at start-up, and
// on a virtual machine every first touch of a 4 KiB page costs tens of
// microseconds: a tenth of a second per test process. Only the paging
// changes; what the process reads and writes stays the same.
#define _GNU_SOURCE
#include <elf.h>
#include <link.h>
#include <stdint.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

enum { kPage = 4096, kHugePage = 2 << 20 };

static void UseHugePages(uintptr_t bias, const ElfW(Phdr) * segments, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const ElfW(Phdr)* segment = &segments[i];
    if (segment->p_type != PT_LOAD || !(segment->p_flags & PF_W)) continue;
    // Past the file's own bytes the segment is anonymous memory; only whole
    // 2 MiB pages inside it can be huge.
    uintptr_t file_end = bias + segment->p_vaddr + segment->p_filesz;
    file_end = (file_end + kPage - 1) & ~(uintptr_t)(kPage - 1);
    const uintptr_t begin = (file_end + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
    const uintptr_t end = (bias + segment->p_vaddr + segment->p_memsz) & ~(uintptr_t)(kHugePage - 1);
    if (end <= begin) continue;
    // Populated now, as a few huge pages: left to faults, the runtimes' first
    // scattered touches would split them into small ones.
    if (madvise((void*)begin, end - begin, MADV_HUGEPAGE) == 0)
      madvise((void*)begin, end - begin, MADV_POPULATE_WRITE);
  }
}

// The dynamic linker looks these up by name; the tree hides symbols by default.
#define KELVORA_AUDIT_HOOK __attribute__((visibility("default")))

KELVORA_AUDIT_HOOK unsigned int la_version(unsigned int version) {
  (void)version;
  return LAV_CURRENT;
}

KELVORA_AUDIT_HOOK unsigned int la_objopen(struct link_map* map, Lmid_t lmid, uintptr_t* cookie) {
  (void)lmid;
  (void)cookie;
  if (map->l_name[0] == '\0') {
    // The program: its headers are known from the auxiliary vector.
    const ElfW(Phdr)* segments = (const ElfW(Phdr)*)getauxval(AT_PHDR);
    const size_t count = getauxval(AT_PHNUM);
    for (size_t i = 0; i < count; ++i) {
      if (segments[i].p_type == PT_PHDR) {
        UseHugePages((uintptr_t)segments - segments[i].p_vaddr, segments, count);
        break;
      }
    }
  } else {
    // A shared object: its first page, at its load bias, holds its headers.
    const ElfW(Ehdr)* header = (const ElfW(Ehdr)*)map->l_addr;
    if (header && memcmp(header->e_ident, ELFMAG, SELFMAG) == 0)
      UseHugePages(map->l_addr, (const ElfW(Phdr)*)(map->l_addr + header->e_phoff), header->e_phnum);
  }
  return 0;
}
