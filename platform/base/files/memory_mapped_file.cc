/*
 * Maps a region of a File into memory with MAP_SHARED. Initialize checks the region against the
 * file length, grows the file through Extend when READ_WRITE_EXTEND asks for it, and then maps
 * from the page boundary at or below the offset. data_ points past those lead bytes, while the
 * destructor unmaps the whole page-aligned span.
 */
#include "platform/base/files/memory_mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

namespace base {

namespace {

// Grows `file` to `new_length`, reserving the blocks where the file system can.
bool Extend(File& file, int64_t old_length, int64_t new_length) {
  int error;
  do {
    // posix_fallocate returns its error code instead of setting errno, and the call is retried on
    // EINTR.
    error = posix_fallocate(file.GetPlatformFile(), old_length, new_length - old_length);
  } while (error == EINTR);
  if (error == 0)
    return true;
  // Only EOPNOTSUPP and EINVAL fall back to plain SetLength; any other error, such as a full disk,
  // fails.
  if (error != EOPNOTSUPP && error != EINVAL)
    return false;
  return file.SetLength(new_length);
}

}  // namespace

MemoryMappedFile::~MemoryMappedFile() {
  if (mapping_)
    munmap(mapping_, mapping_length_);
}

bool MemoryMappedFile::Initialize(File file, const Region& region, Access access) {
  if (IsValid() || !file.IsValid() || region.offset < 0)
    return false;
  const bool whole_file = region.offset == 0 && region.size == 0;
  // A whole-file request needs no size, so it is refused only with READ_WRITE_EXTEND; an explicit
  // region must have a nonzero size.
  if (whole_file ? access == READ_WRITE_EXTEND : region.size == 0)
    return false;
  // Keeps offset + size within int64_t, so computing end below cannot overflow.
  if (region.size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - region.offset))
    return false;

  const int64_t file_length = file.GetLength();
  // A file longer than size_t can hold cannot be mapped whole.
  if (file_length < 0 || static_cast<uint64_t>(file_length) > std::numeric_limits<size_t>::max())
    return false;
  const size_t size = whole_file ? static_cast<size_t>(file_length) : region.size;
  const int64_t end = region.offset + static_cast<int64_t>(size);
  // Reached by a whole-file request on an empty file.
  if (size == 0)
    return false;
  // Touching a mapped page past the end of the file raises SIGBUS.
  if (end > file_length &&
      (access != READ_WRITE_EXTEND || !Extend(file, file_length, end))) {
    return false;
  }

  const int64_t page_size = sysconf(_SC_PAGESIZE);
  // mmap needs a page-aligned offset. With 4096-byte pages, offset 5000 maps from 4096, and lead
  // is 904.
  const int64_t start = region.offset - region.offset % page_size;
  const size_t lead = static_cast<size_t>(region.offset - start);
  // Guards size + lead against wrapping around.
  if (size > std::numeric_limits<size_t>::max() - lead)
    return false;
  const int protection = access == READ_ONLY ? PROT_READ : PROT_READ | PROT_WRITE;
  void* mapping =
      mmap(nullptr, size + lead, protection, MAP_SHARED, file.GetPlatformFile(), start);
  if (mapping == MAP_FAILED)
    return false;

  mapping_ = mapping;
  mapping_length_ = size + lead;
  data_ = static_cast<uint8_t*>(mapping) + lead;
  length_ = size;
  return true;
}

}  // namespace base
