#include "tamrel_base/log_setting/log_compressor.h"

#include <algorithm>
#include <climits>

namespace tamrel {

namespace {

constexpr int kLevel = 9;
constexpr int kRawWindowBits = -15;
constexpr int kMemoryLevel = 9;

}  // namespace

LogCompressor::LogCompressor() {
  Init();
}

LogCompressor::~LogCompressor() {
  End();
}

void LogCompressor::Init() {
  End();
  buffer_ = std::make_unique<char[]>(kOutputBufferSize);
}

bool LogCompressor::SetUp() {
  End();
  stream_ = z_stream{};
  set_up_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, kRawWindowBits, kMemoryLevel,
                         Z_DEFAULT_STRATEGY) == Z_OK;
  return set_up_;
}

void LogCompressor::Reset() {
  SetUp();
}

void LogCompressor::End() {
  if (set_up_)
    deflateEnd(&stream_);
  set_up_ = false;
}

bool LogCompressor::CompressLine(std::string_view line, const Output& output) {
  if (!set_up_ && !SetUp())
    return false;
  const char* next = line.data();
  size_t left = line.size();
  for (;;) {
    if (stream_.avail_in == 0 && left > 0) {
      const size_t chunk = std::min<size_t>(left, UINT_MAX);
      stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
      stream_.avail_in = static_cast<uInt>(chunk);
      next += chunk;
      left -= chunk;
    }
    stream_.next_out = reinterpret_cast<Bytef*>(buffer_.get());
    stream_.avail_out = kOutputBufferSize;
    const int result = deflate(&stream_, Z_SYNC_FLUSH);
    const size_t produced = kOutputBufferSize - stream_.avail_out;
    if (produced > 0)
      output(buffer_.get(), produced);
    // Z_BUF_ERROR: nothing left to do (the flush already went out).
    if (result != Z_OK) {
      stream_.avail_in = 0;
      return result == Z_BUF_ERROR && left == 0;
    }
    // A full buffer may leave flushed bytes inside zlib: keep going until
    // deflate stops short, so the line's sync marker is always written with
    // the line.
    if (stream_.avail_in == 0 && left == 0 && stream_.avail_out != 0)
      return true;
  }
}

}  // namespace tamrel
