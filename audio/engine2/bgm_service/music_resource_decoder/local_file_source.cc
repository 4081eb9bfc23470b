/*
 * Reads a regular file at an explicit position that the source keeps itself, so Seek only moves
 * that position and Read clamps each request to the file's end.
 */
#include "audio/engine2/bgm_service/music_resource_decoder/local_file_source.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tamrel::audio {

std::unique_ptr<LocalFileSource> LocalFileSource::Open(const std::string& path) {
  base::File file(base::FilePath(path), base::File::FLAG_OPEN | base::File::FLAG_READ |
                                            base::File::FLAG_REGULAR_ONLY);
  if (!file.IsValid())
    return nullptr;
  const int64_t size = file.GetLength();
  if (size < 0)
    return nullptr;
  return std::unique_ptr<LocalFileSource>(new LocalFileSource(std::move(file), size));
}

LocalFileSource::LocalFileSource(base::File file, int64_t size)
    : file_(std::move(file)), size_(size) {}

int64_t LocalFileSource::Read(uint8_t* buffer, int64_t size) {
  // Returns 0 for a non-positive size or a position at or past the end.
  if (size <= 0 || position_ >= size_)
    return 0;
  // base::File::Read takes an int count, so a request larger than INT_MAX returns a short count.
  const int count = static_cast<int>(
      std::min<int64_t>({size, size_ - position_, std::numeric_limits<int>::max()}));
  const int read = file_.Read(position_, reinterpret_cast<char*>(buffer), count);
  // A failed read returns -1 and leaves position_ unchanged.
  if (read < 0)
    return -1;
  position_ += read;
  return read;
}

bool LocalFileSource::Seek(int64_t offset) {
  if (offset < 0)
    return false;
  // Offsets past the end are accepted, and Read then returns 0.
  position_ = offset;
  return true;
}

}  // namespace tamrel::audio
