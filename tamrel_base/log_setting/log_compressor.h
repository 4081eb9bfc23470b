// The compressor of .clog files: one raw DEFLATE stream (level 9, 32 KiB
// window, memory level 9, no header or checksum) with a sync flush after every
// line, so each line's bytes end on a byte boundary with 00 00 FF FF and a
// reader can inflate the file up to any line. The stream is never finished.
//
// One thread at a time (the logging thread).
#ifndef TAMREL_BASE_LOG_SETTING_LOG_COMPRESSOR_H_
#define TAMREL_BASE_LOG_SETTING_LOG_COMPRESSOR_H_

#include <zlib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace tamrel {

class LogCompressor {
 public:
  static constexpr size_t kOutputBufferSize = 4096;

  // Receives each filled part of the output buffer, in order.
  using Output = std::function<void(const char* data, size_t size)>;

  LogCompressor();
  ~LogCompressor();
  LogCompressor(const LogCompressor&) = delete;
  LogCompressor& operator=(const LogCompressor&) = delete;

  // Allocates the output buffer (replacing any earlier one) and forgets the
  // stream.
  void Init();
  bool is_set_up() const { return set_up_; }
  // Starts a new stream; false when zlib refuses.
  bool SetUp();
  // Ends the stream, if any, and starts a new one.
  void Reset();

  // Compresses `line` and sync-flushes it. Every byte of the line, up to and
  // including the sync marker, is handed to `output` before this returns.
  // False when deflate fails; the rest of the line is then abandoned and the
  // stream stays in use.
  bool CompressLine(std::string_view line, const Output& output);

 private:
  void End();

  z_stream stream_{};
  bool set_up_ = false;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_LOG_SETTING_LOG_COMPRESSOR_H_
