// Linked into the AddressSanitizer tree's test executables: at start-up,
// right after the runtime's own entry and before the libraries' and the
// program's initialisers, pages in every writable segment of the program and
// its libraries (test_paging.h), since the leak checker reads them all at
// exit. A start-up entry in the program rather than an audit module:
// with an audit module loaded the leak checker's tracer crashed at exit.
#define _GNU_SOURCE
#include "test_paging.h"

static int PageObject(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  KelvoraPageSegments(info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum,
                      kKelvoraPagingHugeAndMapForReading);
  return 0;
}

static void PageObjects(void) { dl_iterate_phdr(PageObject, NULL); }

__attribute__((section(".preinit_array"), used)) static void (*const kelvora_test_paging)(void) =
    PageObjects;
