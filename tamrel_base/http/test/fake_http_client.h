// HTTP clients for the tests of the clients' users, made through an
// HttpClientFactory:
// - FakeHttpService: clients that send nothing. Requests wait until the test
//   answers them with scripted results (result kind, status, body); the
//   service records every request and configuration, hands out ids, can
//   refuse sends, and its factory can fail to make a client. Requests of the
//   repeating form are fed step by step (head, chunks, end) or answered
//   whole.
// - RecordingHttpClients: real clients (CreateHttpClient) whose answers are
//   recorded once their callbacks have run.
//
// Both are safe from any thread. As with the real client, a callback never
// runs after its client's destruction has returned, and a client's
// destruction waits for a callback in progress.
#ifndef TAMREL_BASE_HTTP_TEST_FAKE_HTTP_CLIENT_H_
#define TAMREL_BASE_HTTP_TEST_FAKE_HTTP_CLIENT_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/time/time.h"
#include "tamrel_base/http/http_client.h"

namespace tamrel::test {

struct FakeHttpAnswer {
  HttpClient::State state = HttpClient::kCompleted;
  int32_t code = 200;
  std::string body;
};

// One request a client was given.
struct FakeHttpRequest {
  HttpClient::Request request;  // with its id
  base::TimeTicks sent_at;
  std::string body;  // the body's bytes
};

class FakeHttpService {
 public:
  FakeHttpService();
  ~FakeHttpService();
  FakeHttpService(const FakeHttpService&) = delete;
  FakeHttpService& operator=(const FakeHttpService&) = delete;

  // Makes fake clients of this service; may outlive it (the clients then
  // take requests and never answer).
  HttpClientFactory Factory();

  // The factory gives null while set.
  void SetFailCreation(bool fail);
  // SendRequest returns 0 (and drops the callback) while set.
  void SetRefuseSend(bool refuse);
  // The answer AnswerAll gives once the queued ones are used up.
  void SetDefaultAnswer(FakeHttpAnswer answer);
  void QueueAnswer(FakeHttpAnswer answer);

  // Answers every waiting request, oldest first, with the queued answers,
  // then the default one. Returns how many were answered.
  size_t AnswerAll();
  // Answers the waiting request `id`, reporting it as `reported_id` when
  // given. False when no such request waits.
  bool Answer(int64_t id, const FakeHttpAnswer& answer,
              std::optional<int64_t> reported_id = std::nullopt);

  // Steps of a waiting request of the repeating form, as the real client
  // gives them: the head (kReceiving with `code`, no body), a body chunk
  // (kReceiving, 200, the bytes), then the end: kCompleted (200, "200 OK")
  // or kFailed with `code`. Answer and AnswerAll give such a request its
  // head, its body as one chunk when there is one, and its end. Each is
  // false when no repeating request `id` waits.
  bool SendHead(int64_t id, int32_t code);
  bool SendChunk(int64_t id, const std::string& bytes);
  bool Finish(int64_t id);
  bool Fail(int64_t id, int32_t code);

  std::vector<FakeHttpRequest> requests() const;
  std::vector<HttpClientConfig> configs() const;  // one per client made
  size_t waiting() const;
  int clients_made() const;
  int clients_alive() const;
  // Waits up to 30 s until `count` requests were sent in all.
  bool WaitForRequests(size_t count);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct RecordedHttpAnswer {
  HttpClient::State state = HttpClient::kFailed;
  int64_t request_id = 0;
  int32_t code = 0;
  std::string body;
};

class RecordingHttpClients {
 public:
  RecordingHttpClients();
  ~RecordingHttpClients();
  RecordingHttpClients(const RecordingHttpClients&) = delete;
  RecordingHttpClients& operator=(const RecordingHttpClients&) = delete;

  HttpClientFactory Factory();
  std::vector<RecordedHttpAnswer> answers() const;
  // Waits up to 30 s until `count` answers came.
  bool WaitForAnswers(size_t count);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tamrel::test

#endif  // TAMREL_BASE_HTTP_TEST_FAKE_HTTP_CLIENT_H_
