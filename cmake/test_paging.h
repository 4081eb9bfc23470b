// Paging requests for the sanitizer trees' test processes, made before any
// initialiser runs. On a virtual machine every first touch of a 4 KiB page
// costs tens of microseconds, and each sanitizer runtime keeps megabytes of
// zero-filled tables in its writable segments: a tenth of a second per test
// process. Only the paging changes; what the process reads and writes stays
// the same. Shared by the TSan tree's audit module and the ASan tree's
// start-up entry; C, built without the trees' instrumentation.
#ifndef KELVORA_CMAKE_TEST_PAGING_H_
#define KELVORA_CMAKE_TEST_PAGING_H_

#include <elf.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

enum KelvoraPaging {
  // ThreadSanitizer clears its tables at start-up: the zero-filled part of
  // each writable segment on 2 MiB pages, populated now, as a few huge pages
  // (left to faults, the runtime's first scattered touches would split them).
  kKelvoraPagingHugeForWriting,
  // The leak checker reads every writable segment at exit. Mapping a 4 KiB
  // page ahead does not spare its first read here (the hypervisor keeps its
  // own tables), so the whole 2 MiB pages of the zero-filled part, mostly
  // the runtime's stack depot, become huge pages now: the runtime has
  // already written into some of them, so they are populated and then
  // collapsed. The rest is mapped in one call.
  kKelvoraPagingHugeAndMapForReading,
};

enum { kKelvoraPage = 4096, kKelvoraHugePage = 2 << 20 };

// The whole 2 MiB pages of a segment's zero-filled part: past the file's own
// bytes the segment is anonymous memory. False when there are none.
static inline int KelvoraHugeRange(uintptr_t start, const ElfW(Phdr) * segment,
                                   uintptr_t* begin, uintptr_t* end) {
  uintptr_t file_end = start + segment->p_filesz;
  file_end = (file_end + kKelvoraPage - 1) & ~(uintptr_t)(kKelvoraPage - 1);
  *begin = (file_end + kKelvoraHugePage - 1) & ~(uintptr_t)(kKelvoraHugePage - 1);
  *end = (start + segment->p_memsz) & ~(uintptr_t)(kKelvoraHugePage - 1);
  return *end > *begin;
}

static inline void KelvoraPageSegments(uintptr_t bias, const ElfW(Phdr) * segments,
                                       size_t count, enum KelvoraPaging paging) {
  for (size_t i = 0; i < count; ++i) {
    const ElfW(Phdr)* segment = &segments[i];
    if (segment->p_type != PT_LOAD || !(segment->p_flags & PF_W) || segment->p_memsz == 0)
      continue;
    const uintptr_t start = bias + segment->p_vaddr;
    uintptr_t begin, end;
    const int huge = KelvoraHugeRange(start, segment, &begin, &end) &&
                     madvise((void*)begin, end - begin, MADV_HUGEPAGE) == 0;
    if (huge)
      madvise((void*)begin, end - begin, MADV_POPULATE_WRITE);
    if (paging == kKelvoraPagingHugeAndMapForReading) {
      // Without the collapse (before Linux 6.1) the pages stay small.
      if (huge)
        madvise((void*)begin, end - begin, MADV_COLLAPSE);
      const uintptr_t first = start & ~(uintptr_t)(kKelvoraPage - 1);
      madvise((void*)first, start + segment->p_memsz - first, MADV_POPULATE_READ);
    }
  }
}

#endif  // KELVORA_CMAKE_TEST_PAGING_H_
