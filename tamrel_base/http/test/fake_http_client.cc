/*
 * Test doubles for HttpClient. FakeHttpService shares one State with every FakeHttpClient its
 * factory makes. Clients record each accepted request and park it in `waiting` with its callback.
 * The test then answers once-callback requests with AnswerAll or Answer, and steps repeating ones
 * with SendHead, SendChunk, Finish and Fail. `delivery` is always taken before `mutex`, and no
 * callback runs while `mutex` is held. RecordingHttpClients wraps real clients and records every
 * once-callback answer.
 */
#include "tamrel_base/http/test/fake_http_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/base/bind.h"

namespace tamrel::test {

namespace {

// After this long, WaitForRequests and WaitForAnswers give up and return false.
constexpr auto kWaitLimit = std::chrono::seconds(30);

// An empty body gives an empty string without reading data().
std::string BodyText(const SharedBuffer& body) {
  return body.empty() ? std::string()
                      : std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

}  // namespace

struct FakeHttpService::State {
  struct Waiting {
    int64_t id = 0;
    HttpClient::Request request;
    HttpClient::OnceCallback callback;
    // Set instead of `callback` for the repeating form.
    HttpClient::RepeatingCallback repeating;
    // Lets Cancel, CancelAll and the destructor remove only the entries of one client.
    const HttpClient* client = nullptr;
  };

  // Held while a callback runs and while a client is destroyed, so that no
  // callback runs once its client's destruction has returned. Recursive: a
  // callback may release the last owner of its own client.
  std::recursive_mutex delivery;
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool fail_creation = false;
  bool refuse_send = false;
  FakeHttpAnswer default_answer;
  std::deque<FakeHttpAnswer> queued_answers;
  std::deque<Waiting> waiting;
  std::vector<FakeHttpRequest> requests;
  std::vector<HttpClientConfig> configs;
  int made = 0;
  // Goes down in each client's destructor, while `made` only goes up.
  int alive = 0;

  // Caller holds `delivery`.
  void Deliver(Waiting entry, const FakeHttpAnswer& answer, std::optional<int64_t> reported_id) {
    auto response = std::make_unique<HttpClient::Response>();
    response->code = answer.code;
    if (!answer.body.empty())
      response->body = SharedBuffer(answer.body);
    if (reported_id)
      entry.request.id = *reported_id;
    std::move(entry.callback).Run(answer.state, entry.request, std::move(response));
  }

  // Feeds one step to the waiting repeating request `id`; the end removes
  // it. False when there is no such request (never sent, ended, cancelled,
  // or its client is gone).
  bool Step(int64_t id, HttpClient::State step, int32_t code, const std::string& bytes,
            std::optional<int64_t> reported_id = std::nullopt) {
    std::lock_guard<std::recursive_mutex> hold(delivery);
    HttpClient::Request request;
    HttpClient::RepeatingCallback callback;
    {
      // Released before the callback runs: a callback that sends a request enters Take, which
      // takes this non-recursive mutex again.
      std::lock_guard<std::mutex> guard(mutex);
      auto found = std::find_if(waiting.begin(), waiting.end(), [id](const auto& entry) {
        return entry.id == id && entry.repeating;
      });
      if (found == waiting.end())
        return false;
      // Copied so the entry can be erased. It stays waiting through kReceiving steps, and any
      // other step removes it.
      request = found->request;
      callback = found->repeating;
      if (step != HttpClient::kReceiving)
        waiting.erase(found);
    }
    if (reported_id)
      request.id = *reported_id;
    auto response = std::make_unique<HttpClient::Response>();
    response->code = code;
    if (step == HttpClient::kCompleted)
      response->message = "200 OK";
    if (!bytes.empty())
      response->body = SharedBuffer(bytes);
    // Passed to the callback; its contents are not read afterwards.
    HttpClient::CallbackResult result;
    callback.Run(step, request, std::move(response), &result);
    return true;
  }

  // A whole answer to a repeating request: head, the body as one chunk, end.
  bool FeedWhole(int64_t id, const FakeHttpAnswer& answer, std::optional<int64_t> reported_id) {
    // A missing request gives false. For example, {kCompleted, 404, "x"} gives (kReceiving, 404,
    // ""), then (kReceiving, 200, "x"), then (kCompleted, 200, "").
    if (!Step(id, HttpClient::kReceiving, answer.code, std::string(), reported_id))
      return false;
    if (!answer.body.empty() &&
        !Step(id, HttpClient::kReceiving, 200, answer.body, reported_id)) {
      // The request existed but is gone after the head, for example cancelled by its callback, so
      // the end step is skipped and true is still returned.
      return true;
    }
    // The result is ignored. A final state of kReceiving leaves the request waiting.
    Step(id, answer.state, answer.state == HttpClient::kCompleted ? 200 : answer.code,
         std::string(), reported_id);
    return true;
  }

  bool IsRepeating(int64_t id) {
    std::lock_guard<std::mutex> guard(mutex);
    return std::any_of(waiting.begin(), waiting.end(),
                       [id](const auto& entry) { return entry.id == id && entry.repeating; });
  }
};

namespace {

class FakeHttpClient final : public HttpClient {
 public:
  explicit FakeHttpClient(std::shared_ptr<FakeHttpService::State> state)
      : state_(std::move(state)) {}

  ~FakeHttpClient() override {
    // Waits for any callback running on another thread, so no callback runs once destruction has
    // returned. The lock is recursive, so a callback on this thread that releases its own client
    // can still get in.
    std::lock_guard<std::recursive_mutex> delivery(state_->delivery);
    std::lock_guard<std::mutex> guard(state_->mutex);
    std::erase_if(state_->waiting, [this](const auto& entry) { return entry.client == this; });
    --state_->alive;
  }

  int64_t SendRequest(const Request& request, OnceCallback callback) override {
    FakeHttpService::State::Waiting entry;
    // Only one of `callback` and `repeating` is set; AnswerAll, Answer and Step use this to tell
    // the two forms apart.
    entry.callback = std::move(callback);
    return Take(request, std::move(entry));
  }
  int64_t SendRequest(const Request& request, RepeatingCallback callback) override {
    FakeHttpService::State::Waiting entry;
    entry.repeating = std::move(callback);
    return Take(request, std::move(entry));
  }
  int64_t UploadFile(const Request&, OnceCallback, ProgressCallback) override { return 0; }
  void Cancel(int64_t id) override {
    // Removes only this client's entry with that id; its callback is dropped without running.
    std::lock_guard<std::mutex> guard(state_->mutex);
    std::erase_if(state_->waiting,
                  [&](const auto& entry) { return entry.client == this && entry.id == id; });
  }
  void CancelAll() override {
    std::lock_guard<std::mutex> guard(state_->mutex);
    std::erase_if(state_->waiting, [this](const auto& entry) { return entry.client == this; });
  }
  void UpdateConfig(const HttpClientConfig&) override {}
  void ResumeRepeatDownloading(int64_t) override {}

 private:
  // Records the request and lets it wait with its callback in `entry`.
  int64_t Take(const Request& request, FakeHttpService::State::Waiting entry) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // A refused request, or one without a URL or method, returns 0 and is neither recorded nor
    // kept.
    if (state_->refuse_send || request.url.empty() || request.method.empty())
      return 0;
    entry.id = NextHttpRequestId();
    entry.request = request;
    // The id handed out replaces any id in the caller's request, both in the record and in what
    // callbacks see.
    entry.request.id = entry.id;
    entry.client = this;
    state_->requests.push_back({entry.request, base::TimeTicks::Now(), BodyText(request.body)});
    const int64_t id = entry.id;
    state_->waiting.push_back(std::move(entry));
    // Wakes WaitForRequests.
    state_->changed.notify_all();
    return id;
  }

  const std::shared_ptr<FakeHttpService::State> state_;
};

std::unique_ptr<HttpClient> MakeFakeClient(std::shared_ptr<FakeHttpService::State> state,
                                           const HttpClientConfig& config) {
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    // Returns null with nothing counted or recorded.
    if (state->fail_creation)
      return nullptr;
    state->configs.push_back(config);
    // Counted before the client exists, since the client's destructor is what decrements `alive`.
    ++state->made;
    ++state->alive;
  }
  return std::make_unique<FakeHttpClient>(std::move(state));
}

}  // namespace

FakeHttpService::FakeHttpService() : state_(std::make_shared<State>()) {}
FakeHttpService::~FakeHttpService() = default;

HttpClientFactory FakeHttpService::Factory() {
  // The factory holds the shared State, so clients and their entries stay usable after the service
  // is gone.
  return base::BindRepeating(&MakeFakeClient, state_);
}

void FakeHttpService::SetFailCreation(bool fail) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->fail_creation = fail;
}

void FakeHttpService::SetRefuseSend(bool refuse) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->refuse_send = refuse;
}

void FakeHttpService::SetDefaultAnswer(FakeHttpAnswer answer) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->default_answer = std::move(answer);
}

void FakeHttpService::QueueAnswer(FakeHttpAnswer answer) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->queued_answers.push_back(std::move(answer));
}

size_t FakeHttpService::AnswerAll() {
  std::lock_guard<std::recursive_mutex> delivery(state_->delivery);
  size_t count;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // Answers at most the number waiting now. Each answer handles the front entry and takes the
    // next queued answer, or the default when the queue is empty.
    count = state_->waiting.size();
  }
  size_t answered = 0;
  for (; answered < count; ++answered) {
    State::Waiting entry;
    FakeHttpAnswer answer;
    {
      std::lock_guard<std::mutex> guard(state_->mutex);
      if (state_->waiting.empty())
        break;
      if (state_->queued_answers.empty()) {
        answer = state_->default_answer;
      } else {
        answer = std::move(state_->queued_answers.front());
        state_->queued_answers.pop_front();
      }
      if (!state_->waiting.front().repeating) {
        entry = std::move(state_->waiting.front());
        state_->waiting.pop_front();
      } else {
        // A repeating entry stays in place, so FeedWhole can find it by id and remove it at the
        // end step.
        entry.id = state_->waiting.front().id;
      }
    }
    if (entry.callback) {
      state_->Deliver(std::move(entry), answer, std::nullopt);
    } else {
      state_->FeedWhole(entry.id, answer, std::nullopt);
    }
  }
  // Counts every entry handled, including repeating ones.
  return answered;
}

bool FakeHttpService::Answer(int64_t id, const FakeHttpAnswer& answer,
                             std::optional<int64_t> reported_id) {
  std::lock_guard<std::recursive_mutex> delivery(state_->delivery);
  // Checked first, so a repeating request gets the whole step sequence and the search below only
  // finds once-callback entries.
  if (state_->IsRepeating(id))
    return state_->FeedWhole(id, answer, reported_id);
  State::Waiting entry;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    auto found = std::find_if(state_->waiting.begin(), state_->waiting.end(),
                              [id](const auto& waiting) { return waiting.id == id; });
    // False when nothing with that id is waiting.
    if (found == state_->waiting.end())
      return false;
    entry = std::move(*found);
    state_->waiting.erase(found);
  }
  state_->Deliver(std::move(entry), answer, reported_id);
  return true;
}

bool FakeHttpService::SendHead(int64_t id, int32_t code) {
  // SendHead, SendChunk, Finish and Fail act only on waiting repeating requests and give false for
  // any other id. A chunk always carries code 200.
  return state_->Step(id, HttpClient::kReceiving, code, std::string());
}

bool FakeHttpService::SendChunk(int64_t id, const std::string& bytes) {
  return state_->Step(id, HttpClient::kReceiving, 200, bytes);
}

bool FakeHttpService::Finish(int64_t id) {
  return state_->Step(id, HttpClient::kCompleted, 200, std::string());
}

bool FakeHttpService::Fail(int64_t id, int32_t code) {
  return state_->Step(id, HttpClient::kFailed, code, std::string());
}

std::vector<FakeHttpRequest> FakeHttpService::requests() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  // Returns a copy taken under the mutex, so the result stays fixed while clients keep sending.
  return state_->requests;
}

std::vector<HttpClientConfig> FakeHttpService::configs() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->configs;
}

size_t FakeHttpService::waiting() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->waiting.size();
}

int FakeHttpService::clients_made() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->made;
}

int FakeHttpService::clients_alive() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->alive;
}

bool FakeHttpService::WaitForRequests(size_t count) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Counts every request ever recorded, answered or not. True as soon as there are `count`; false
  // after kWaitLimit.
  return state_->changed.wait_for(lock, kWaitLimit,
                                  [&] { return state_->requests.size() >= count; });
}

struct RecordingHttpClients::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<RecordedHttpAnswer> answers;
};

namespace {

// Published once the callback has run, so that a test that saw the answer
// also sees what the callback did.
void RecordAndForward(std::shared_ptr<RecordingHttpClients::State> state,
                      HttpClient::OnceCallback callback, HttpClient::State result,
                      const HttpClient::Request& request,
                      std::unique_ptr<HttpClient::Response> response) {
  // Taken before the callback, because the response is moved into it. A null response records code
  // 0 and an empty body.
  RecordedHttpAnswer answer{result, request.id, response ? response->code : 0,
                            response ? BodyText(response->body) : std::string()};
  std::move(callback).Run(result, request, std::move(response));
  std::lock_guard<std::mutex> guard(state->mutex);
  state->answers.push_back(std::move(answer));
  state->changed.notify_all();
}

class RecordingHttpClient final : public HttpClient {
 public:
  RecordingHttpClient(std::shared_ptr<RecordingHttpClients::State> state,
                      std::unique_ptr<HttpClient> inner)
      : state_(std::move(state)), inner_(std::move(inner)) {}

  int64_t SendRequest(const Request& request, OnceCallback callback) override {
    return inner_->SendRequest(request,
                               base::BindOnce(&RecordAndForward, state_, std::move(callback)));
  }
  int64_t SendRequest(const Request& request, RepeatingCallback callback) override {
    // Repeating requests pass straight through and are not recorded.
    return inner_->SendRequest(request, std::move(callback));
  }
  int64_t UploadFile(const Request& request, OnceCallback callback,
                     ProgressCallback progress) override {
    return inner_->UploadFile(request, base::BindOnce(&RecordAndForward, state_, std::move(callback)),
                              std::move(progress));
  }
  void Cancel(int64_t id) override { inner_->Cancel(id); }
  void CancelAll() override { inner_->CancelAll(); }
  void UpdateConfig(const HttpClientConfig& config) override { inner_->UpdateConfig(config); }
  void ResumeRepeatDownloading(int64_t id) override { inner_->ResumeRepeatDownloading(id); }

 private:
  const std::shared_ptr<RecordingHttpClients::State> state_;
  const std::unique_ptr<HttpClient> inner_;
};

std::unique_ptr<HttpClient> MakeRecordingClient(
    std::shared_ptr<RecordingHttpClients::State> state, const HttpClientConfig& config) {
  // Each client wraps a real client made by CreateHttpClient with the same config.
  return std::make_unique<RecordingHttpClient>(std::move(state), CreateHttpClient(config));
}

}  // namespace

RecordingHttpClients::RecordingHttpClients() : state_(std::make_shared<State>()) {}
RecordingHttpClients::~RecordingHttpClients() = default;

HttpClientFactory RecordingHttpClients::Factory() {
  return base::BindRepeating(&MakeRecordingClient, state_);
}

std::vector<RecordedHttpAnswer> RecordingHttpClients::answers() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->answers;
}

bool RecordingHttpClients::WaitForAnswers(size_t count) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // True once `count` answers have been recorded; false after kWaitLimit.
  return state_->changed.wait_for(lock, kWaitLimit,
                                  [&] { return state_->answers.size() >= count; });
}

}  // namespace tamrel::test
