/*
 * Serves an in-memory string through the SourceInputStream hooks, keeping a read offset; opening
 * never fails.
 */
#include "tamrel_base/http/multipart_data_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tamrel {

DataInputStream::DataInputStream(std::string bytes) : bytes_(std::move(bytes)) {}

bool DataInputStream::OpenSource(base::File::Error* /*error*/) {
  return true;
}

int64_t DataInputStream::ReadSource(char* buffer, size_t max_length, base::File::Error* /*error*/) {
  // Reads at most what remains; at the end this is 0, and SourceHasBytes then reports false.
  const size_t count = std::min(max_length, bytes_.size() - offset_);
  std::memcpy(buffer, bytes_.data() + offset_, count);
  offset_ += count;
  return static_cast<int64_t>(count);
}

bool DataInputStream::SourceHasBytes() const {
  return offset_ < bytes_.size();
}

}  // namespace tamrel
