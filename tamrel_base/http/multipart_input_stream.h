// Reads several input streams one after the other as one stream (the head
// text, the file and the tail text of a multipart upload body) and reports
// read progress.
//
// Status: kNotOpen -> Open() -> kOpening -> the first stream's open completes
// -> kOpen -> first Read -> kReading -> the last stream ends -> kAtEnd; a
// stream's error -> kError; Close() -> kClosed from any status. Read answers
// -1 unless the status is kOpen or kReading, so a failed inner stream fails
// the read that meets it.
//
// Owns its streams and is their delegate. The progress handler runs with
// (current stream, bytes read from it) when a stream is opened (position 0)
// and after every read that returned bytes. Not thread-safe: one thread at a
// time; events and the handler run on the calling thread, inside the call.
#ifndef TAMREL_BASE_HTTP_MULTIPART_INPUT_STREAM_H_
#define TAMREL_BASE_HTTP_MULTIPART_INPUT_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/callback.h"
#include "tamrel_base/http/multipart_stream.h"

namespace tamrel {

class MultipartInputStream final : public InputStream, private StreamDelegate {
 public:
  using ProgressHandler =
      base::RepeatingCallback<void(const InputStream* stream, uint64_t position)>;

  explicit MultipartInputStream(std::vector<std::unique_ptr<InputStream>> streams,
                                ProgressHandler progress_handler = ProgressHandler());
  ~MultipartInputStream() override;

  // Opens the first stream; the status reaches kOpen when its open completes.
  void Open() override;
  // Bytes of the current stream; a stream that ends or fails is closed and the
  // next one read into the same buffer. 0 once the last stream ends.
  int64_t Read(char* buffer, size_t max_length) override;
  // True while the current stream is not the last; then the last one's answer.
  bool HasBytesAvailable() const override;
  // Closes the current stream and tells the delegate kEndEncountered.
  void Close() override;
  // The current stream's error.
  base::File::Error error() const override;

 private:
  // StreamDelegate, for the inner streams.
  void OnStreamEvent(InputStream* stream, StreamEvent event) override;

  InputStream* current_stream() const;
  bool current_is_last() const { return current_stream_index_ + 1 >= streams_.size(); }
  void NotifyReadProgress();

  const std::vector<std::unique_ptr<InputStream>> streams_;
  uint64_t current_stream_index_ = 0;
  uint64_t current_read_position_ = 0;
  const ProgressHandler progress_handler_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_HTTP_MULTIPART_INPUT_STREAM_H_
