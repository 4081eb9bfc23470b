// Repeating (streamed) requests, pausing, the receive speed limit, redirects
// and multipart uploads, against Python's http.server on 127.0.0.1; the
// server parses uploads with Python's email package.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/json/json_reader.h"
#include "platform/base/json/values.h"
#include "platform/base/strings/hex.h"
#include "tamrel_base/http/http_client.h"
#include "tamrel_base/http/test/http_test_util.h"

namespace tamrel {
namespace {

using test::HttpEvent;
using test::HttpEventRecorder;

// Decodes a hex string into raw bytes. A null pointer or a string that fails to decode records a
// test failure instead of stopping the test.
std::string FromHex(const std::string* hex) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(hex && base::HexDecode(*hex, &bytes));
  return std::string(bytes.begin(), bytes.end());
}

// The bytes /bytes/N answers with.
std::string Pattern(size_t size) {
  // The bytes repeat every 251, so the byte at 251 is 0 again and the byte at 300 is 49. Because
  // 251 is an odd prime, a chunk shifted by any power-of-two offset changes the compared bytes.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Joins the bodies of the receiving events in order. The head event adds nothing because its body
// is empty, and the final completed or failed event is skipped.
std::string Chunks(const std::vector<HttpEvent>& events) {
  std::string body;
  for (const HttpEvent& event : events) {
    if (event.state == HttpClient::kReceiving)
      body += event.body;
  }
  return body;
}

// Each test gets a fresh client_ built with the default config; tests that need other settings
// change it through UpdateConfig.
class HttpClientStreamingTest : public test::HttpClientTestBase {
 protected:
  // Builds a GET to a path on the local test server. Callers add nothing else, so headers and body
  // stay empty.
  HttpClient::Request Get(const std::string& path) {
    HttpClient::Request request;
    request.url = http_server().origin() + path;
    request.method = "GET";
    return request;
  }

  std::unique_ptr<HttpClient> client_ = CreateHttpClient(HttpClientConfig());
};

// With a repeating callback, each request yields one head event, then one or more body chunks,
// then one completion event.
TEST_F(HttpClientStreamingTest, HeadThenChunksThenCompletion) {
  struct Case {
    const char* path;
    int32_t head_code;
    const char* head_message;
    std::string body;
  };
  // 404 passes through as the head code while 500 becomes kCodeNotSet. The message keeps the
  // server's reason phrase either way.
  const Case kCases[] = {
      {"/bytes/200000", 200, "OK", Pattern(200000)},
      // The real status comes only with the head; the end says 200 anyway.
      {"/status/404", 404, "Not Found", "status 404"},
      {"/status/500", HttpClient::kCodeNotSet, "Internal Server Error", "status 500"},
  };
  for (const Case& c : kCases) {
    HttpEventRecorder recorder;
    const int64_t id = client_->SendRequest(Get(c.path), recorder.Repeating());
    ASSERT_TRUE(recorder.WaitForEnd(id)) << c.path;
    const std::vector<HttpEvent> events = recorder.events();
    // At least the head, one chunk and the end.
    ASSERT_GE(events.size(), 3u) << c.path;
    const HttpEvent& head = events.front();
    EXPECT_EQ(head.state, HttpClient::kReceiving);
    EXPECT_EQ(head.code, c.head_code) << c.path;
    EXPECT_EQ(head.message, c.head_message);
    // The header must match the expected body, for example "status 404" is 10 bytes, so
    // Content-Length is "10".
    EXPECT_EQ(head.headers.at("Content-Length"), std::to_string(c.body.size()));
    EXPECT_TRUE(head.body.empty());
    // Walks only the middle events, from the second to the one before last.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].state, HttpClient::kReceiving);
      // Chunks report 200 whatever status the head carried, and they repeat no message or headers.
      EXPECT_EQ(events[i].code, 200);
      EXPECT_TRUE(events[i].message.empty());
      EXPECT_TRUE(events[i].headers.empty());
      EXPECT_FALSE(events[i].body.empty());
    }
    // Comparing with == keeps a failure from printing the whole 200000-byte body, which EXPECT_EQ
    // would do.
    EXPECT_TRUE(Chunks(events) == c.body) << c.path;
    const HttpEvent& end = events.back();
    EXPECT_EQ(end.state, HttpClient::kCompleted);
    EXPECT_EQ(end.code, 200);
    // The end message is "200 OK", while the head message is only the reason phrase.
    EXPECT_EQ(end.message, "200 OK");
    EXPECT_TRUE(end.body.empty());
  }
}

TEST_F(HttpClientStreamingTest, PauseInACallbackHoldsChunksUntilResumed) {
  struct Case {
    const char* name;
    bool pause_at_head;
    bool resume_all;
  };
  const Case kCases[] = {
      {"at the first chunk, resumed by id", false, false},
      {"at the first chunk, resumed with 0", false, true},
      {"at the head", true, false},
  };
  constexpr size_t kSize = 400000;
  for (const Case& c : kCases) {
    HttpEventRecorder recorder;
    // Makes the callback pause at most once, so after resuming, the remaining chunks flow without
    // being held again.
    bool paused_once = false;
    const int64_t id = client_->SendRequest(
        Get("/bytes/" + std::to_string(kSize)),
        recorder.Repeating([&](const HttpEvent& event, HttpClient::CallbackResult* result) {
          // A head is a receiving event with headers and no body. Chunks carry a body and no
          // headers, as the test above checks.
          const bool is_head = event.body.empty() && !event.headers.empty();
          if (!paused_once && event.state == HttpClient::kReceiving &&
              is_head == c.pause_at_head) {
            paused_once = true;
            result->pause = true;
          }
        }));
    // Pausing at the head leaves 1 event recorded. Pausing at the first chunk leaves 2: the head
    // and that chunk.
    const size_t paused_at = c.pause_at_head ? 1 : 2;
    ASSERT_TRUE(recorder.WaitForEvents(paused_at)) << c.name;
    // Nothing may come while paused; a wrong pause shows as more events.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(recorder.count(), paused_at) << c.name;
    // Passing 0 instead of the id must also resume this request; the cases check both forms.
    client_->ResumeRepeatDownloading(c.resume_all ? 0 : id);
    ASSERT_TRUE(recorder.WaitForEnd(id)) << c.name;
    // The rejoined body must equal the pattern exactly, so no chunk held during the pause may be
    // lost or repeated.
    EXPECT_TRUE(Chunks(recorder.events()) == Pattern(kSize)) << c.name;
    EXPECT_EQ(recorder.events().back().state, HttpClient::kCompleted);
  }
}

TEST_F(HttpClientStreamingTest, SpeedLimitHoldsTheAverageRate) {
  // Four seconds of transfer: long beside the transport's buffering and the
  // limiter's own steps, short for the suite.
  constexpr int32_t kLimit = 250000;
  // At 250000 bytes a second, 1000000 bytes take 4 seconds.
  constexpr size_t kSize = 1000000;
  HttpClientConfig config;
  config.max_recv_speed = kLimit;
  client_->UpdateConfig(config);

  // Timed from the send, not from the head call: a head delivered late under
  // load would shorten the span and overstate the rate.
  std::mutex mutex;
  // Written on the client's callback thread and read by the test thread, so both sides take the
  // mutex.
  std::chrono::steady_clock::time_point end_time;
  HttpEventRecorder recorder;
  const auto start_time = std::chrono::steady_clock::now();
  const int64_t id = client_->SendRequest(
      Get("/bytes/" + std::to_string(kSize)),
      recorder.Repeating([&](const HttpEvent& event, HttpClient::CallbackResult*) {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the final event sets the end time; every chunk event leaves it alone.
        if (event.state != HttpClient::kReceiving)
          end_time = std::chrono::steady_clock::now();
      }));
  ASSERT_TRUE(recorder.WaitForEnd(id));
  EXPECT_EQ(recorder.events().back().state, HttpClient::kCompleted);
  EXPECT_EQ(Chunks(recorder.events()).size(), kSize);
  std::lock_guard<std::mutex> lock(mutex);
  const double seconds = std::chrono::duration<double>(end_time - start_time).count();
  // For example, 1000000 bytes over 4.0 s gives 250000. The bounds below allow between 150000 and
  // 287500, so the transfer must take roughly 3.48 to 6.67 seconds.
  const double rate = static_cast<double>(kSize) / seconds;
  // Adds the measured rate to the test's result output.
  RecordProperty("bytes_per_second", static_cast<int>(rate));
  // The cap is what must hold; a loaded machine may only make it slower.
  EXPECT_LT(rate, kLimit * 1.15) << seconds << " s";
  EXPECT_GT(rate, kLimit * 0.6) << seconds << " s";
}

TEST_F(HttpClientStreamingTest, RedirectsReportTheirCountAndLastUrl) {
  const HttpEvent once = Fetch(client_.get(), http_server().origin() + "/redirect/2");
  EXPECT_EQ(once.state, HttpClient::kCompleted);
  EXPECT_EQ(once.code, 200);
  EXPECT_EQ(once.body, "done");
  // /redirect/2 goes to /redirect/1 and then to /redirect/0, which answers "done". That is two
  // hops, and the last URL reached is /redirect/0.
  EXPECT_EQ(once.redirect_count, 2u);
  EXPECT_EQ(once.redirect_url, http_server().origin() + "/redirect/0");

  HttpEventRecorder recorder;
  const int64_t id = client_->SendRequest(Get("/redirect/3"), recorder.Repeating());
  ASSERT_TRUE(recorder.WaitForEnd(id));
  // In repeating mode, the head already carries the redirect count and the final URL.
  const HttpEvent head = recorder.events().front();
  EXPECT_EQ(head.code, 200);
  EXPECT_EQ(head.redirect_count, 3u);
  EXPECT_EQ(head.redirect_url, http_server().origin() + "/redirect/0");

  // Ten are followed, the eleventh is not.
  EXPECT_EQ(Fetch(client_.get(), http_server().origin() + "/redirect/10").redirect_count, 10u);
  const HttpEvent too_many = Fetch(client_.get(), http_server().origin() + "/redirect/11");
  // Past the limit, the request fails outright with no status code.
  EXPECT_EQ(too_many.state, HttpClient::kFailed);
  EXPECT_EQ(too_many.code, HttpClient::kCodeNotSet);
}

TEST_F(HttpClientStreamingTest, EscapedUrlsAreNotEncodedAgain) {
  struct Case {
    const char* path;
    const char* sent;
  };
  // Existing escapes are sent as they are, including the lowercase hex in %2f. Only a raw space is
  // encoded, as %20.
  const Case kCases[] = {
      {"/echo/a%2Fb", "/echo/a%2Fb"},
      {"/echo/a%2fb", "/echo/a%2fb"},
      {"/echo/a b", "/echo/a%20b"},
  };
  for (const Case& c : kCases) {
    const HttpEvent event = Fetch(client_.get(), http_server().origin() + c.path);
    ASSERT_EQ(event.code, 200) << c.path << ": " << event.message;
    // The echo path answers with JSON whose "path" field holds the request target the server
    // received.
    std::optional<base::Value> echoed = base::JSONReader::Read(event.body);
    ASSERT_TRUE(echoed && echoed->is_dict());
    EXPECT_EQ(*echoed->GetDict().FindString("path"), c.sent);
  }
}

class HttpUploadTest : public HttpClientStreamingTest {
 protected:
  // One progress call: bytes of the file read so far, and the file's total size.
  struct Progress {
    int64_t position;
    int64_t total;
  };

  // Uploads with UploadFile; the event of the once callback and the
  // progress calls.
  HttpEvent Upload(const std::string& path, const std::map<std::string, std::string>& fields,
                   std::vector<Progress>* progress) {
    HttpClient::Request request;
    request.url = http_server().origin() + "/upload";
    request.method = "POST";
    request.upload_file_path = path;
    request.form_fields = fields;
    HttpEventRecorder recorder;
    // Progress calls come on the client's thread, so each append takes progress_mutex_. The vector
    // is bound by pointer and must outlive every call.
    auto record_progress = base::BindRepeating(
        [](std::mutex* mutex, std::vector<Progress>* progress, const HttpClient::Request&,
           int64_t position, int64_t total) {
          std::lock_guard<std::mutex> lock(*mutex);
          progress->push_back({position, total});
        },
        &progress_mutex_, progress);
    const int64_t id = client_->UploadFile(request, recorder.Once(), record_progress);
    // Even uploads that go on to fail get a nonzero id, so their failure arrives only through the
    // callback.
    EXPECT_NE(id, 0);
    EXPECT_TRUE(recorder.WaitForEvents(1));
    // A once callback delivers a single event, so the first recorded event is the only one.
    return recorder.events().front();
  }

  // What the server parsed of the last upload; none when it saw none.
  std::optional<base::Value::Dict> LastUpload() {
    // A body that is not a JSON object is taken as the server having recorded no upload.
    const HttpEvent event = Fetch(client_.get(), http_server().origin() + "/last_upload");
    std::optional<base::Value> value = base::JSONReader::Read(event.body);
    if (!value || !value->is_dict())
      return std::nullopt;
    return std::move(value->GetDict());
  }

  // Writes the bytes into the test's folder under the given name and returns the full path as a
  // string.
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const base::FilePath path = Path(name);
    EXPECT_TRUE(base::WriteFile(path, bytes));
    return path.value();
  }

  // Shared by every Upload call in a test and also locked by tests before they read their progress
  // vector.
  std::mutex progress_mutex_;
};

TEST_F(HttpUploadTest, FieldsThenTheFileAsParsedByTheEmailPackage) {
  const std::string contents = Pattern(300000);
  const std::string file = WriteFile("report.bin", contents);
  std::vector<Progress> progress;
  // The fields come from a std::map, so parts follow key order rather than the order written here:
  // "a", "b", then the quoted name, because 'w' sorts after 'b'.
  const HttpEvent head =
      Upload(file, {{"b", "second"}, {"a", "first"}, {"we\"ird\\name", "x"}}, &progress);
  EXPECT_EQ(head.state, HttpClient::kReceiving);
  EXPECT_EQ(head.code, 200);

  const std::optional<base::Value::Dict> upload = LastUpload();
  ASSERT_TRUE(upload);
  const base::Value::List* parts = upload->FindList("parts");
  ASSERT_TRUE(parts);
  // Three field parts plus the file part.
  ASSERT_EQ(parts->size(), 4u);
  struct Expected {
    const char* name;
    const char* filename;  // null: none
    std::string data;
  };
  const Expected kExpected[] = {
      {"a", nullptr, "first"},
      {"b", nullptr, "second"},
      {"we\"ird\\name", nullptr, "x"},
      {"file", "report.bin", contents},
  };
  for (size_t i = 0; i < parts->size(); ++i) {
    const base::Value::Dict& part = (*parts)[i].GetDict();
    EXPECT_EQ(*part.FindString("name"), kExpected[i].name);
    const std::string* filename = part.FindString("filename");
    if (kExpected[i].filename) {
      EXPECT_EQ(filename ? *filename : "<none>", kExpected[i].filename);
    } else {
      EXPECT_EQ(filename, nullptr);
    }
    // The server hex-encodes each part's payload, so binary bytes survive the JSON.
    EXPECT_TRUE(FromHex(part.FindString("data")) == kExpected[i].data) << kExpected[i].name;
  }
  // The declared Content-Length must equal the body size the server actually counted.
  EXPECT_EQ(*upload->FindString("content_length"),
            std::to_string(*upload->FindInt("body_size")));
  // rfind with a start position of 0 tests for a prefix.
  EXPECT_EQ(upload->FindString("content_type")->rfind("multipart/form-data; boundary=", 0), 0u);
  // The email parser recorded no structural defects in the body.
  EXPECT_TRUE(upload->FindList("defects")->empty());

  // File bytes only: 0 at the open, then a running count up to the size.
  std::lock_guard<std::mutex> lock(progress_mutex_);
  // At least the opening call and the final one.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front().position, 0);
  EXPECT_EQ(progress.back().position, static_cast<int64_t>(contents.size()));
  // Every call reports the file size as the total, and positions never go backwards.
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].total, static_cast<int64_t>(contents.size()));
    if (i > 0) {
      EXPECT_GE(progress[i].position, progress[i - 1].position);
    }
  }
}

TEST_F(HttpUploadTest, WithoutFieldsTheBodyIsTheRawFile) {
  // Boundary-like text inside the file must arrive untouched, because no multipart wrapping is
  // applied.
  const std::string contents = "raw file\r\n--not a boundary--\r\n";
  std::vector<Progress> progress;
  EXPECT_EQ(Upload(WriteFile("plain.txt", contents), {}, &progress).code, 200);
  const std::optional<base::Value::Dict> upload = LastUpload();
  ASSERT_TRUE(upload);
  // With no fields, the upload carries no multipart content type; the server reports an empty one.
  EXPECT_EQ(*upload->FindString("content_type"), "");
  EXPECT_EQ(*upload->FindString("content_length"), std::to_string(contents.size()));
  EXPECT_EQ(FromHex(upload->FindString("raw")), contents);
}

TEST_F(HttpUploadTest, UnsendableUploadsFailWithoutSending) {
  const std::string file = WriteFile("ok.bin", "data");
  struct Case {
    std::string path;
    std::map<std::string, std::string> fields;
    int32_t code;
  };
  // Missing files, with or without fields, and a directory all fail at opening. A CR LF in a field
  // name fails with no code.
  const Case kCases[] = {
      {Path("missing.bin").value(), {{"a", "1"}}, HttpClient::kCodeFileOpenFailed},
      {Path("missing.bin").value(), {}, HttpClient::kCodeFileOpenFailed},
      {dir_.value(), {{"a", "1"}}, HttpClient::kCodeFileOpenFailed},
      // A line break would start a header of its own.
      {file, {{"a\r\nX-Injected: 1", "1"}}, HttpClient::kCodeNotSet},
  };
  for (const Case& c : kCases) {
    std::vector<Progress> progress;
    // Each goes through Upload, which still expects a nonzero id, so failures must come through
    // the callback.
    const HttpEvent event = Upload(c.path, c.fields, &progress);
    EXPECT_EQ(event.state, HttpClient::kFailed) << c.path;
    EXPECT_EQ(event.code, c.code) << c.path;
    EXPECT_FALSE(event.message.empty());
  }
  // None of the cases above reached the server.
  EXPECT_FALSE(LastUpload()) << "the server got an upload";
}

}  // namespace
}  // namespace tamrel
