#include "tamrel_base/http/multipart_input_stream.h"

#include <utility>

namespace tamrel {

MultipartInputStream::MultipartInputStream(std::vector<std::unique_ptr<InputStream>> streams,
                                           ProgressHandler progress_handler)
    : streams_(std::move(streams)), progress_handler_(std::move(progress_handler)) {
  // Inner events must reach this stream even when nobody sets a delegate on
  // it: the open of the first stream is what makes it readable.
  for (const std::unique_ptr<InputStream>& stream : streams_)
    stream->set_delegate(this);
}

MultipartInputStream::~MultipartInputStream() {
  for (const std::unique_ptr<InputStream>& stream : streams_)
    stream->set_delegate(nullptr);
}

void MultipartInputStream::Open() {
  set_status(StreamStatus::kOpening);
  if (InputStream* stream = current_stream())
    stream->Open();
  current_read_position_ = 0;
  NotifyReadProgress();
}

int64_t MultipartInputStream::Read(char* buffer, size_t max_length) {
  while (true) {
    if (status() != StreamStatus::kOpen && status() != StreamStatus::kReading)
      return -1;
    // An empty read says nothing of the end; it must not skip a stream.
    if (max_length == 0)
      return 0;
    set_status(StreamStatus::kReading);
    InputStream* stream = current_stream();
    if (stream == nullptr)
      return -1;
    const int64_t result = stream->Read(buffer, max_length);
    if (result > 0) {
      current_read_position_ += static_cast<uint64_t>(result);
      NotifyReadProgress();
      return result;
    }
    if (current_is_last())
      return result;
    // A failed stream is passed like an ended one; its error event has
    // already set kError, which ends this read at the top of the loop.
    stream->Close();
    ++current_stream_index_;
    current_stream()->Open();
    current_read_position_ = 0;
    NotifyReadProgress();
  }
}

bool MultipartInputStream::HasBytesAvailable() const {
  if (current_stream_index_ >= streams_.size())
    return false;
  if (!current_is_last())
    return true;
  return current_stream()->HasBytesAvailable();
}

void MultipartInputStream::Close() {
  if (InputStream* stream = current_stream())
    stream->Close();
  set_status(StreamStatus::kClosed);
  current_stream_index_ = 0;
  NotifyDelegateOfEvent(StreamEvent::kEndEncountered);
}

base::File::Error MultipartInputStream::error() const {
  const InputStream* stream = current_stream();
  return stream ? stream->error() : base::File::FILE_OK;
}

void MultipartInputStream::OnStreamEvent(InputStream* /*stream*/, StreamEvent event) {
  switch (event) {
    case StreamEvent::kOpenCompleted:
      if (status() == StreamStatus::kOpening) {
        set_status(StreamStatus::kOpen);
        NotifyDelegateOfEvent(StreamEvent::kOpenCompleted);
      }
      break;
    case StreamEvent::kHasBytesAvailable:
    case StreamEvent::kHasSpaceAvailable:
      NotifyDelegateOfEvent(event);
      break;
    case StreamEvent::kErrorOccurred:
      set_status(StreamStatus::kError);
      NotifyDelegateOfEvent(StreamEvent::kErrorOccurred);
      break;
    case StreamEvent::kEndEncountered:
      if (current_is_last()) {
        set_status(StreamStatus::kAtEnd);
        NotifyDelegateOfEvent(StreamEvent::kEndEncountered);
      }
      break;
  }
}

InputStream* MultipartInputStream::current_stream() const {
  return current_stream_index_ < streams_.size() ? streams_[current_stream_index_].get() : nullptr;
}

void MultipartInputStream::NotifyReadProgress() {
  if (progress_handler_)
    progress_handler_.Run(current_stream(), current_read_position_);
}

}  // namespace tamrel
