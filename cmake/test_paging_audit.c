// A dynamic linker audit module for the ThreadSanitizer tree's test
// processes (LD_AUDIT): asks for 2 MiB pages in the zero-filled part of each
// loaded object's writable segments as the linker loads it (test_paging.h).
#define _GNU_SOURCE
#include <string.h>
#include <sys/auxv.h>

#include "test_paging.h"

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
        KelvoraPageSegments((uintptr_t)segments - segments[i].p_vaddr, segments, count,
                            kKelvoraPagingHugeForWriting);
        break;
      }
    }
  } else {
    // A shared object: its first page, at its load bias, holds its headers.
    const ElfW(Ehdr)* header = (const ElfW(Ehdr)*)map->l_addr;
    if (header && memcmp(header->e_ident, ELFMAG, SELFMAG) == 0)
      KelvoraPageSegments(map->l_addr, (const ElfW(Phdr)*)(map->l_addr + header->e_phoff),
                          header->e_phnum, kKelvoraPagingHugeForWriting);
  }
  return 0;
}
