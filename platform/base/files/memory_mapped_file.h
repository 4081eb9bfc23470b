// MemoryMappedFile: maps a region of a file into memory (MAP_SHARED), and
// unmaps it on destruction.
//
// Not copyable; one thread at a time for Initialize, data() may be read from
// any thread while the object lives. The File is consumed: the mapping stays
// valid after its descriptor closes. Writes through a READ_ONLY mapping crash.
// Initialize fails (false, nothing mapped) on an already valid object, on a
// negative offset, on a region that does not fit in the file (unless
// READ_WRITE_EXTEND), and on an empty whole-file mapping.
#ifndef PLATFORM_BASE_FILES_MEMORY_MAPPED_FILE_H_
#define PLATFORM_BASE_FILES_MEMORY_MAPPED_FILE_H_

#include <cstddef>
#include <cstdint>

#include "platform/base/files/file.h"

namespace base {

class MemoryMappedFile {
 public:
  enum Access {
    READ_ONLY,   // The file needs FLAG_READ.
    READ_WRITE,  // The file needs FLAG_READ and FLAG_WRITE.
    // As READ_WRITE, and the file first grows to offset + size (space is
    // reserved, so writing through the map cannot hit a full disk).
    READ_WRITE_EXTEND,
  };

  struct Region {
    int64_t offset = 0;
    size_t size = 0;
  };
  // The whole file as it is; not with READ_WRITE_EXTEND.
  static constexpr Region kWholeFile = {0, 0};

  MemoryMappedFile() = default;
  ~MemoryMappedFile();
  MemoryMappedFile(const MemoryMappedFile&) = delete;
  MemoryMappedFile& operator=(const MemoryMappedFile&) = delete;

  bool Initialize(File file, const Region& region, Access access);

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t length() const { return length_; }
  bool IsValid() const { return data_ != nullptr; }

 private:
  // The mapping starts on a page boundary at or before the region.
  void* mapping_ = nullptr;
  size_t mapping_length_ = 0;
  uint8_t* data_ = nullptr;
  size_t length_ = 0;
};

}  // namespace base

#endif  // PLATFORM_BASE_FILES_MEMORY_MAPPED_FILE_H_
