// A pull-style input stream with the status values and events of the
// platform's streams, read one after another by MultipartInputStream.
//
// Events are delivered synchronously, from inside the call that causes them,
// to the delegate (not owned; it must outlive the stream or be reset to null
// first). Not thread-safe: one thread at a time, the same one that receives
// the events.
#ifndef TAMREL_BASE_HTTP_MULTIPART_STREAM_H_
#define TAMREL_BASE_HTTP_MULTIPART_STREAM_H_

#include <cstddef>
#include <cstdint>

#include "platform/base/files/file.h"

namespace tamrel {

enum class StreamStatus {
  kNotOpen = 0,
  kOpening = 1,
  kOpen = 2,
  kReading = 3,
  kAtEnd = 5,
  kClosed = 6,
  kError = 7,
};

enum class StreamEvent {
  kOpenCompleted = 1,
  kHasBytesAvailable = 2,
  kHasSpaceAvailable = 4,
  kErrorOccurred = 8,
  kEndEncountered = 16,
};

class InputStream;

class StreamDelegate {
 public:
  virtual void OnStreamEvent(InputStream* stream, StreamEvent event) = 0;

 protected:
  virtual ~StreamDelegate() = default;
};

class InputStream {
 public:
  InputStream() = default;
  virtual ~InputStream() = default;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  virtual void Open() = 0;
  // Up to `max_length` bytes into `buffer`: the count read, 0 at the end (or
  // when `max_length` is 0), -1 when the stream is not open or failed.
  virtual int64_t Read(char* buffer, size_t max_length) = 0;
  virtual bool HasBytesAvailable() const = 0;
  virtual void Close() = 0;
  // Why the stream failed; FILE_OK when it did not.
  virtual base::File::Error error() const = 0;

  StreamStatus status() const { return status_; }
  void set_delegate(StreamDelegate* delegate) { delegate_ = delegate; }
  StreamDelegate* delegate() const { return delegate_; }

 protected:
  void set_status(StreamStatus status) { status_ = status; }
  void NotifyDelegateOfEvent(StreamEvent event);

 private:
  StreamStatus status_ = StreamStatus::kNotOpen;
  StreamDelegate* delegate_ = nullptr;
};

// The shared life of a stream that reads one source: open completes at once,
// reads need an open stream, the end and a failure are announced once.
class SourceInputStream : public InputStream {
 public:
  void Open() final;
  int64_t Read(char* buffer, size_t max_length) final;
  bool HasBytesAvailable() const final;
  void Close() final;
  base::File::Error error() const final { return error_; }

 protected:
  // The source's own steps. OpenSource and ReadSource report failure through
  // `error` (anything but FILE_OK); ReadSource returns the count, 0 at the end.
  virtual bool OpenSource(base::File::Error* error) = 0;
  virtual int64_t ReadSource(char* buffer, size_t max_length, base::File::Error* error) = 0;
  virtual bool SourceHasBytes() const = 0;
  virtual void CloseSource() = 0;

 private:
  void Fail(base::File::Error error);

  base::File::Error error_ = base::File::FILE_OK;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_HTTP_MULTIPART_STREAM_H_
