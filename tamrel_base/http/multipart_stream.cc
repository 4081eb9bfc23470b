/*
 * Event delivery for every InputStream, and the status handling shared by streams over one source.
 * Subclasses provide only OpenSource, ReadSource, SourceHasBytes and CloseSource.
 * SourceInputStream calls these from Open, Read, HasBytesAvailable and Close, and keeps the status
 * and the error.
 */
#include "tamrel_base/http/multipart_stream.h"

namespace tamrel {

void InputStream::NotifyDelegateOfEvent(StreamEvent event) {
  // With no delegate set, the event is dropped.
  if (delegate_)
    delegate_->OnStreamEvent(this, event);
}

void SourceInputStream::Open() {
  // A stream opens once; a closed or failed one stays so.
  if (status() != StreamStatus::kNotOpen)
    return;
  set_status(StreamStatus::kOpening);
  base::File::Error error = base::File::FILE_OK;
  if (!OpenSource(&error)) {
    Fail(error);
    return;
  }
  set_status(StreamStatus::kOpen);
  NotifyDelegateOfEvent(StreamEvent::kOpenCompleted);
}

int64_t SourceInputStream::Read(char* buffer, size_t max_length) {
  // Checked first, so every read after the end returns 0 again without a second kEndEncountered.
  if (status() == StreamStatus::kAtEnd)
    return 0;
  if (status() != StreamStatus::kOpen && status() != StreamStatus::kReading)
    return -1;
  // A zero-length read returns 0 but leaves the status alone, so it is not taken as the end.
  if (max_length == 0)
    return 0;
  // A null buffer fails only this call; the stream does not go to kError.
  if (buffer == nullptr)
    return -1;
  set_status(StreamStatus::kReading);
  base::File::Error error = base::File::FILE_OK;
  const int64_t result = ReadSource(buffer, max_length, &error);
  if (result > 0)
    return result;
  // A negative count, or a 0 that came with an error, fails the stream. A failure reported as
  // FILE_OK becomes FILE_ERROR_FAILED, so error() never reads FILE_OK after a failure.
  if (result < 0 || error != base::File::FILE_OK) {
    Fail(error == base::File::FILE_OK ? base::File::FILE_ERROR_FAILED : error);
    return -1;
  }
  set_status(StreamStatus::kAtEnd);
  NotifyDelegateOfEvent(StreamEvent::kEndEncountered);
  return 0;
}

bool SourceInputStream::HasBytesAvailable() const {
  return (status() == StreamStatus::kOpen || status() == StreamStatus::kReading) &&
         SourceHasBytes();
}

void SourceInputStream::Close() {
  // Close never notifies the delegate, and closing again does nothing.
  if (status() == StreamStatus::kClosed)
    return;
  CloseSource();
  set_status(StreamStatus::kClosed);
}

void SourceInputStream::Fail(base::File::Error error) {
  error_ = error;
  set_status(StreamStatus::kError);
  NotifyDelegateOfEvent(StreamEvent::kErrorOccurred);
}

}  // namespace tamrel
