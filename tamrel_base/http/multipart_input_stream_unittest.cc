/*
 * Tests for MultipartInputStream built from DataInputStream, FileInputStream and the local
 * FailingStream. They cover the status path, how reads are split across inner streams, progress
 * reports, HasBytesAvailable, Close, inner failures and event forwarding. RecordingDelegate is set
 * on the outer stream and stores each event with the status the stream had at that moment. ReadAll
 * drains a stream in fixed chunks, so the tests can check the exact size of every read.
 */
#include "tamrel_base/http/multipart_input_stream.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_path.h"
#include "tamrel_base/http/multipart_data_stream.h"
#include "tamrel_base/http/multipart_file_stream.h"

namespace tamrel {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Records what the outer stream tells its delegate, with the status it had.
class RecordingDelegate : public StreamDelegate {
 public:
  void OnStreamEvent(InputStream* stream, StreamEvent event) override {
    // Stored as ints so tests compare them with the enum values in multipart_stream.h: Pair(1, 2)
    // is kOpenCompleted seen while kOpen, and Pair(16, 5) is kEndEncountered while kAtEnd. Events
    // are delivered inside the causing call, so the status read here is current.
    events.push_back({static_cast<int>(event), static_cast<int>(stream->status())});
    last_stream = stream;
  }
  std::vector<std::pair<int, int>> events;  // (event, status)
  InputStream* last_stream = nullptr;
};

// An inner stream whose bytes end in a read failure, and which fires any
// event the test asks for.
class FailingStream : public InputStream {
 public:
  explicit FailingStream(std::string bytes) : bytes_(std::move(bytes)) {}
  // Opens at once from any status, without passing through kOpening.
  void Open() override {
    set_status(StreamStatus::kOpen);
    NotifyDelegateOfEvent(StreamEvent::kOpenCompleted);
  }
  // Once its bytes run out, every read fails with kErrorOccurred and -1 and never returns 0, so
  // the outer stream meets an error instead of an end.
  int64_t Read(char* buffer, size_t max_length) override {
    if (!bytes_.empty()) {
      const size_t count = std::min(max_length, bytes_.size());
      bytes_.copy(buffer, count);
      bytes_.erase(0, count);
      return static_cast<int64_t>(count);
    }
    set_status(StreamStatus::kError);
    NotifyDelegateOfEvent(StreamEvent::kErrorOccurred);
    return -1;
  }
  bool HasBytesAvailable() const override { return !bytes_.empty(); }
  void Close() override { set_status(StreamStatus::kClosed); }
  base::File::Error error() const override {
    return status() == StreamStatus::kError ? base::File::FILE_ERROR_FAILED : base::File::FILE_OK;
  }
  // Sends an event to the delegate without changing the status, so the test can make events arrive
  // at any time.
  void Fire(StreamEvent event) { NotifyDelegateOfEvent(event); }

 private:
  std::string bytes_;
};

// One DataInputStream per text, in the same order; an empty text gives an inner stream with no
// bytes.
std::vector<std::unique_ptr<InputStream>> DataStreams(const std::vector<std::string>& texts) {
  std::vector<std::unique_ptr<InputStream>> streams;
  for (const std::string& text : texts)
    streams.push_back(std::make_unique<DataInputStream>(text));
  return streams;
}

// Reads to the end (0) or a failure (-1) in chunks of `chunk`; every
// successful read's size goes to `sizes`.
int64_t ReadAll(InputStream* stream, size_t chunk, std::string* out,
                std::vector<int64_t>* sizes = nullptr) {
  std::string buffer(chunk, '\0');
  while (true) {
    const int64_t result = stream->Read(buffer.data(), buffer.size());
    // Stops at the first result that is not positive; bytes appended before a failure stay in
    // `out`.
    if (result <= 0)
      return result;
    out->append(buffer.data(), static_cast<size_t>(result));
    if (sizes)
      sizes->push_back(result);
  }
}

TEST(MultipartInputStreamTest, StatusFollowsOpenReadEndAndReadsBeforeOpenFail) {
  RecordingDelegate delegate;
  MultipartInputStream stream(DataStreams({"head", "file", "tail"}));
  stream.set_delegate(&delegate);
  char byte = 0;
  EXPECT_EQ(stream.status(), StreamStatus::kNotOpen);
  EXPECT_EQ(stream.Read(&byte, 1), -1);

  // The test expects the open to finish within this call, with exactly one kOpenCompleted, sent by
  // the outer stream and not by an inner one.
  stream.Open();
  EXPECT_EQ(stream.status(), StreamStatus::kOpen);
  EXPECT_THAT(delegate.events, ElementsAre(Pair(1, 2)));
  EXPECT_EQ(delegate.last_stream, &stream);

  EXPECT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_EQ(stream.status(), StreamStatus::kReading);
  std::string body(1, byte);
  // Chunks of 5 cross all three inner streams, yet only one end event arrives, from the outer
  // stream at kAtEnd; the inner streams' ends are not passed on.
  EXPECT_EQ(ReadAll(&stream, 5, &body), 0);
  EXPECT_EQ(body, "headfiletail");
  EXPECT_EQ(stream.status(), StreamStatus::kAtEnd);
  EXPECT_THAT(delegate.events, ElementsAre(Pair(1, 2), Pair(16, 5)));
  // Past the end the stream is no longer readable.
  EXPECT_EQ(stream.Read(&byte, 1), -1);
  // FILE_OK because no inner stream failed.
  EXPECT_EQ(stream.error(), base::File::FILE_OK);
}

TEST(MultipartInputStreamTest, ReadsStayWithinOneStreamAndSkipEmptyOnes) {
  struct Case {
    size_t chunk;
    std::vector<int64_t> sizes;
  };
  // A read never spans two inner streams. With chunks of 2, "abc" gives 2 then 1, and "xyz" the
  // same. Empty inner streams never produce a 0 result partway through, since ReadAll would stop
  // there and lose "xyz".
  const Case kCases[] = {
      {1, {1, 1, 1, 1, 1, 1}},
      {2, {2, 1, 2, 1}},
      {64, {3, 3}},
  };
  for (const Case& c : kCases) {
    MultipartInputStream stream(DataStreams({"", "abc", "", "", "xyz", ""}));
    stream.Open();
    std::string body;
    std::vector<int64_t> sizes;
    EXPECT_EQ(ReadAll(&stream, c.chunk, &body, &sizes), 0) << c.chunk;
    EXPECT_EQ(body, "abcxyz") << c.chunk;
    EXPECT_EQ(sizes, c.sizes) << c.chunk;
    EXPECT_EQ(stream.status(), StreamStatus::kAtEnd) << c.chunk;
  }
}

TEST(MultipartInputStreamTest, EmptyReadNeitherEndsNorSkipsAStream) {
  MultipartInputStream stream(DataStreams({"ab", "cd"}));
  stream.Open();
  char buffer[4];
  // A zero-length read returns 0 without being taken as the end; the later reads still return both
  // streams.
  EXPECT_EQ(stream.Read(buffer, 0), 0);
  std::string body;
  EXPECT_EQ(ReadAll(&stream, sizeof(buffer), &body), 0);
  EXPECT_EQ(body, "abcd");
}

TEST(MultipartInputStreamTest, ProgressReportsEachStreamFromZero) {
  std::vector<std::pair<const InputStream*, uint64_t>> calls;
  auto streams = DataStreams({"hh", "fffff", "t"});
  const InputStream* head = streams[0].get();
  const InputStream* file = streams[1].get();
  const InputStream* tail = streams[2].get();
  MultipartInputStream stream(std::move(streams),
                              base::BindRepeating(
                                  [](std::vector<std::pair<const InputStream*, uint64_t>>* calls,
                                     const InputStream* inner, uint64_t position) {
                                    calls->push_back({inner, position});
                                  },
                                  &calls));
  stream.Open();
  EXPECT_THAT(calls, ElementsAre(Pair(head, 0u)));
  std::string body;
  EXPECT_EQ(ReadAll(&stream, 2, &body), 0);
  // The position restarts at 0 for each inner stream and is reported when that stream opens. With
  // chunks of 2, the five-byte file reports 2, 4 and then 5.
  EXPECT_THAT(calls, ElementsAre(Pair(head, 0u), Pair(head, 2u), Pair(file, 0u), Pair(file, 2u),
                                 Pair(file, 4u), Pair(file, 5u), Pair(tail, 0u), Pair(tail, 1u)));
}

TEST(MultipartInputStreamTest, HasBytesAvailableUntilTheLastStreamEnds) {
  MultipartInputStream stream(DataStreams({"a", "b"}));
  // Not the last stream: yes, whatever its state.
  EXPECT_TRUE(stream.HasBytesAvailable());
  stream.Open();
  char byte = 0;
  // After the first byte the answer is still true. The second read ends "a", moves on and returns
  // 'b' into the same buffer; the last stream is then empty, so the answer becomes false.
  ASSERT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_TRUE(stream.HasBytesAvailable());
  ASSERT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_EQ(byte, 'b');
  EXPECT_FALSE(stream.HasBytesAvailable());
  EXPECT_EQ(stream.Read(&byte, 1), 0);
  EXPECT_FALSE(stream.HasBytesAvailable());
}

TEST(MultipartInputStreamTest, CloseMidBodyEndsTheStream) {
  RecordingDelegate delegate;
  MultipartInputStream stream(DataStreams({"head", "file", "tail"}));
  stream.set_delegate(&delegate);
  stream.Open();
  char buffer[4];
  ASSERT_EQ(stream.Read(buffer, sizeof(buffer)), 4);
  ASSERT_EQ(stream.Read(buffer, sizeof(buffer)), 4);  // inside "file"
  stream.Close();
  EXPECT_EQ(stream.status(), StreamStatus::kClosed);
  // Close reports kEndEncountered with the status already kClosed, and later reads fail.
  EXPECT_THAT(delegate.events, ElementsAre(Pair(1, 2), Pair(16, 6)));
  EXPECT_EQ(stream.Read(buffer, sizeof(buffer)), -1);
}

TEST(MultipartInputStreamTest, FailedInnerStreamFailsTheRead) {
  RecordingDelegate delegate;
  std::vector<std::unique_ptr<InputStream>> streams;
  streams.push_back(std::make_unique<DataInputStream>("head"));
  streams.push_back(std::make_unique<FailingStream>("fi"));
  streams.push_back(std::make_unique<DataInputStream>("tail"));
  MultipartInputStream stream(std::move(streams));
  stream.set_delegate(&delegate);
  stream.Open();
  std::string body;
  // The reads return "head", then "fi", then the FailingStream's -1. That -1 fails the outer read,
  // and "tail" is never read.
  EXPECT_EQ(ReadAll(&stream, 16, &body), -1);
  // What was read before the failure is kept; nothing after it is sent.
  EXPECT_EQ(body, "headfi");
  EXPECT_EQ(stream.status(), StreamStatus::kError);
  // Only the open and one kErrorOccurred at kError arrive; there is no end event.
  EXPECT_THAT(delegate.events, ElementsAre(Pair(1, 2), Pair(8, 7)));
  char byte = 0;
  EXPECT_EQ(stream.Read(&byte, 1), -1);
}

TEST(MultipartInputStreamTest, FirstStreamThatCannotOpenFailsTheStream) {
  RecordingDelegate delegate;
  std::vector<std::unique_ptr<InputStream>> streams;
  streams.push_back(
      std::make_unique<FileInputStream>(base::FilePath("/nonexistent-kelvora-folder/upload.bin")));
  MultipartInputStream stream(std::move(streams));
  stream.set_delegate(&delegate);
  // The file cannot be opened, so only kErrorOccurred arrives, never kOpenCompleted. error() gives
  // the inner stream's reason.
  stream.Open();
  EXPECT_EQ(stream.status(), StreamStatus::kError);
  EXPECT_EQ(stream.error(), base::File::FILE_ERROR_NOT_FOUND);
  EXPECT_THAT(delegate.events, ElementsAre(Pair(8, 7)));
  char byte = 0;
  EXPECT_EQ(stream.Read(&byte, 1), -1);
}

TEST(MultipartInputStreamTest, ForwardsAvailabilityEventsOfInnerStreams) {
  RecordingDelegate delegate;
  auto inner = std::make_unique<FailingStream>("x");
  FailingStream* raw = inner.get();
  std::vector<std::unique_ptr<InputStream>> streams;
  streams.push_back(std::move(inner));
  MultipartInputStream stream(std::move(streams));
  stream.set_delegate(&delegate);
  // Availability events from an inner stream are passed on with the outer stream as sender, even
  // before Open, while the status is kNotOpen.
  raw->Fire(StreamEvent::kHasBytesAvailable);
  raw->Fire(StreamEvent::kHasSpaceAvailable);
  // The open of an inner stream counts only while the outer one is opening.
  raw->Fire(StreamEvent::kOpenCompleted);
  EXPECT_THAT(delegate.events, ElementsAre(Pair(2, 0), Pair(4, 0)));
  EXPECT_EQ(delegate.last_stream, &stream);
  EXPECT_EQ(stream.status(), StreamStatus::kNotOpen);
}

}  // namespace
}  // namespace tamrel
