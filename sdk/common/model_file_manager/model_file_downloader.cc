/*
 * Runs at most one download task per model id and ends each task through Complete with one call to
 * the receiver, unless Cancel removes the task first. A task first accepts a package already
 * unpacked and verified in its directory. Otherwise it sends one GET, appends each received body
 * chunk to the archive path, and on completion unpacks and verifies the archive. RequestDownload
 * and Cancel publish or remove tasks in tasks_ under lock_, while every other step runs on queue_.
 * requests_ maps each live HTTP request id back to its model id, so HandleHttpResult can drop
 * events of cancelled or replaced requests, and every queued step checks IsCurrent first so a step
 * that outlives its task does nothing.
 */
#include "sdk/common/model_file_manager/model_file_downloader.h"

#include <atomic>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/files/file.h"
#include "platform/base/files/file_util.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "tamrel_base/environment/placeholder_url.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/thread_manager.h"
#include "tamrel_base/thread_options.h"

namespace tamrel {

namespace {

// Process-wide switch read by StartDownload and shared by every downloader, hence atomic: while
// false, a task whose url IsPlaceholderUrl matches completes with kDownloadFailed and no request
// is sent.
std::atomic<bool> g_placeholders_requested{false};

constexpr int32_t kHttpOk = 200;
constexpr int32_t kHttpNotFound = 404;

// With a key given, the verifier checks packages against that key; without one,
// ModelFileVerifier's default constructor is used.
ModelFileVerifier MakeModelDownloadVerifier(const std::optional<std::string>& key) {
  return key ? ModelFileVerifier(*key) : ModelFileVerifier();
}

}  // namespace

std::shared_ptr<ModelFileDownloader> ModelFileDownloader::Create(Receiver* receiver) {
  return Create(receiver, Options());
}

std::shared_ptr<ModelFileDownloader> ModelFileDownloader::Create(Receiver* receiver,
                                                                 Options options) {
  // The constructor is private so every downloader lives in a shared_ptr, which both
  // shared_from_this in posted steps and weak_self_ in HTTP callbacks need.
  std::shared_ptr<ModelFileDownloader> downloader(
      new ModelFileDownloader(receiver, std::move(options)));
  // HTTP callbacks are bound to this weak reference rather than a strong one, so the client does
  // not keep the downloader alive.
  downloader->weak_self_ = downloader;
  return downloader;
}

// Each unset option falls back: the common business id's dispatch queue, CreateHttpClient, and the
// ModelFileDefines instance.
ModelFileDownloader::ModelFileDownloader(Receiver* receiver, Options options)
    : receiver_(receiver),
      verifier_(MakeModelDownloadVerifier(options.verify_key)),
      queue_(options.queue ? std::move(options.queue)
                           : ThreadManager::GetDispatchQueue(kBizIdCommon)),
      http_client_factory_(options.http_client_factory
                               ? std::move(options.http_client_factory)
                               : base::BindRepeating(&CreateHttpClient)),
      defines_(options.defines ? options.defines : ModelFileDefines::GetInstance()) {}

// Runs only once no posted step still holds a shared_from_this reference. Each request still in
// flight is cancelled under lock_, and the dropped tasks send no completion.
ModelFileDownloader::~ModelFileDownloader() {
  base::AutoLock lock(lock_);
  for (auto& [id, task] : tasks_) {
    if (task->http_client && task->request_id != 0)
      task->http_client->Cancel(task->request_id);
  }
  tasks_.clear();
  requests_.clear();
}

void ModelFileDownloader::RequestDownload(int32_t id, int32_t env) {
  {
    base::AutoLock lock(lock_);
    // A first check avoids building a client when the id already has a task; the later caller then
    // shares that task's single completion.
    if (tasks_.count(id))
      return;
  }
  // Filled before it is published: Cancel may read it on another thread.
  auto task = std::make_shared<ModelDownloadTask>();
  // Client and file info are built outside lock_; other threads can only see the task once it is
  // emplaced below.
  task->http_client = http_client_factory_.Run(HttpClientConfig());
  const ModelFileInfo info = defines_->GetModelFileInfo(id, env);
  task->id = id;
  task->version = info.version;
  task->url = info.url;
  task->zip_path = info.local_path;
  task->model_dir = info.local_path.DirName();
  {
    base::AutoLock lock(lock_);
    // Another thread may have published a task for the id between the two locked regions; the
    // emplace then fails and this task is discarded unsent.
    if (!tasks_.emplace(id, task).second)
      return;
  }
  // RunOrPostTask may run StartTask at once when already on the queue. The bound step holds the
  // task itself, so it stays alive even if Cancel removes it from tasks_ meanwhile.
  queue_->RunOrPostTask(FROM_HERE, base::BindOnce(&ModelFileDownloader::StartTask,
                                                  shared_from_this(), std::move(task)));
}

void ModelFileDownloader::SetPlaceholderAddressesRequestedForTesting(bool requested) {
  g_placeholders_requested.store(requested);
}

// Removing the task from tasks_ is what silences it: every later step checks IsCurrent or looks
// its request up, so nothing is written or reported afterwards.
void ModelFileDownloader::Cancel(int32_t id) {
  Task task;
  int64_t request_id = 0;
  {
    base::AutoLock lock(lock_);
    auto found = tasks_.find(id);
    if (found == tasks_.end())
      return;
    // Moved out so the task and its client stay alive until the client's Cancel below.
    task = std::move(found->second);
    tasks_.erase(found);
    // The worker queue writes the id under this lock while it sends.
    request_id = task->request_id;
    // Unmapping makes HandleHttpResult drop any response already posted for this request; with
    // request_id 0 nothing is erased, since 0 is never mapped.
    requests_.erase(request_id);
  }
  // Outside the lock: a client's Cancel waits for a callback in progress.
  if (task->http_client && request_id != 0)
    task->http_client->Cancel(request_id);
}

// Compares the task pointer, not only the id: a task cancelled and replaced by a new one for the
// same id is no longer current.
bool ModelFileDownloader::IsCurrent(const Task& task) {
  base::AutoLock lock(lock_);
  auto found = tasks_.find(task->id);
  return found != tasks_.end() && found->second == task;
}

void ModelFileDownloader::StartTask(Task task) {
  if (!IsCurrent(task))
    return;
  // A valid package already in model_dir completes at once with is_local_cached true and no
  // request.
  if (verifier_.Verify(task->model_dir, task->version)) {
    Complete(task->id, kReady, true, task->model_dir, task->version);
    return;
  }
  StartDownload(std::move(task));
}

void ModelFileDownloader::StartDownload(Task task) {
  // A retry that fell due after its task was cancelled (or replaced by a new
  // task of the id) must not touch the id's directory or send anything.
  if (!IsCurrent(task))
    return;
  // No client from the factory counts as a failed attempt and goes through the retries.
  if (!task->http_client) {
    Retry(task, kDownloadFailed);
    return;
  }
  if (!g_placeholders_requested.load() && IsPlaceholderUrl(task->url)) {
    Complete(task->id, kDownloadFailed, false, base::FilePath(), std::string());
    return;
  }
  // On a retry, the previous attempt's request is cancelled before a new one is sent.
  if (task->request_id != 0)
    task->http_client->Cancel(task->request_id);
  // Clears the id's directory, so the new attempt appends to an empty archive rather than after a
  // partial one left by a failed attempt.
  defines_->RemoveModelDir(task->id);
  HttpClient::Request request;
  request.url = task->url;
  request.method = "GET";
  // The callback may arrive on the client's thread; OnHttpResponse only posts it on to queue_.
  const int64_t request_id = task->http_client->SendRequest(
      request, base::BindRepeating(&ModelFileDownloader::OnHttpResponse, weak_self_));
  {
    // The id is written under lock_ because Cancel reads it from any thread. The previous request
    // is unmapped so its late events are ignored, and a zero id, meaning the send failed, is never
    // mapped.
    base::AutoLock lock(lock_);
    requests_.erase(task->request_id);
    task->request_id = request_id;
    if (request_id != 0)
      requests_[request_id] = task->id;
  }
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "start download model file, id: %d, url: %s, request_id: %lld, retry_count: %d",
           task->id, task->url.c_str(), static_cast<long long>(request_id), task->retry_count);
  // A send that gave no request id is retried like a failed connection.
  if (request_id == 0)
    Retry(task, kDownloadFailed);
}

void ModelFileDownloader::OnHttpResponse(HttpClient::State state,
                                         const HttpClient::Request& request,
                                         std::unique_ptr<HttpClient::Response> response,
                                         HttpClient::CallbackResult* /*result*/) {
  // Always posted: the client's own operations must not run inside its
  // callback.
  queue_->PostTask(FROM_HERE,
                   base::BindOnce(&ModelFileDownloader::HandleHttpResult, shared_from_this(),
                                  state, request.id, std::move(response)));
}

// Runs on queue_. Events are dropped when their request id is no longer mapped (cancelled,
// replaced or never sent) or is not the task's current request.
void ModelFileDownloader::HandleHttpResult(HttpClient::State state, int64_t request_id,
                                           std::unique_ptr<HttpClient::Response> response) {
  Task task;
  {
    base::AutoLock lock(lock_);
    auto request = requests_.find(request_id);
    if (request == requests_.end())
      return;
    auto found = tasks_.find(request->second);
    // Events belong to the task that sent the request.
    if (found == tasks_.end() || found->second->request_id != request_id)
      return;
    task = found->second;
  }
  // Without a response there is no status code; kCodeNotSet then falls through to the state
  // checks.
  const int32_t code = response ? response->code : HttpClient::kCodeNotSet;
  // A 404 ends the task at once with kNotFound and no retries, whatever the state.
  if (code == kHttpNotFound) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "model file 404 not found, id: %d, url: %s",
             task->id, task->url.c_str());
    Complete(task->id, kNotFound, false, base::FilePath(), std::string());
    return;
  }
  // Chunks were appended as they arrived, so a completed request goes straight to unpacking.
  if (state == HttpClient::kCompleted) {
    UnzipAndVerify(task);
    return;
  }
  // Any state other than receiving or completed, such as a failed connection, is a failed attempt.
  if (state != HttpClient::kReceiving) {
    Retry(task, kDownloadFailed);
    return;
  }
  // A receiving event with no body is taken as the head. For example, a head with code 500 is
  // cancelled, unmapped and retried, so its error page is never written; a head with 200 writes
  // nothing and waits for chunks.
  const bool is_head = !response || response->body.empty();
  if (is_head && code != kHttpOk) {
    // An error page is no archive: this attempt failed.
    {
      base::AutoLock lock(lock_);
      // Unmapped before the client's Cancel, so any event the client already queued for this
      // request is dropped.
      requests_.erase(task->request_id);
    }
    task->http_client->Cancel(task->request_id);
    Retry(task, kDownloadFailed);
    return;
  }
  if (!is_head)
    AppendChunk(task, response->body);
}

// Reopens the archive in append mode for each chunk, so chunks land in arrival order. A directory
// that cannot be made, or a file that cannot be opened, drops the chunk with only a log and no
// retry.
void ModelFileDownloader::AppendChunk(const Task& task, const SharedBuffer& body) {
  if (body.empty())
    return;
  if (!base::DirectoryExists(task->model_dir) && !base::CreateDirectory(task->model_dir)) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "create directory failed:%s",
             task->model_dir.value().c_str());
    return;
  }
  base::File file(task->zip_path, base::File::FLAG_OPEN_ALWAYS | base::File::FLAG_APPEND);
  if (!file.IsValid())
    return;
  const char* data = reinterpret_cast<const char*>(body.data());
  size_t written = 0;
  // WriteAtCurrentPos may write less than asked; the loop resumes from the bytes written so far
  // and stops on zero or an error.
  while (written < body.size()) {
    const int result = file.WriteAtCurrentPos(data + written,
                                              static_cast<int>(body.size() - written));
    if (result <= 0)
      break;
    written += static_cast<size_t>(result);
  }
  file.Flush();
  file.Close();
}

void ModelFileDownloader::UnzipAndVerify(const Task& task) {
  // An unpack failure goes through Retry, whose next attempt downloads again into an emptied
  // directory.
  if (!defines_->Unzip(task->zip_path, task->model_dir)) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__,
             "unzip failed, from: %s, to: %s, will retry download, url: %s",
             task->zip_path.value().c_str(), task->model_dir.value().c_str(), task->url.c_str());
    Retry(task, kUnpackFailed);
    return;
  }
  if (verifier_.Verify(task->model_dir, task->version)) {
    Complete(task->id, kReady, false, task->model_dir, task->version);
    return;
  }
  LogPrint(LOG_ERROR, __FILE__, __LINE__, "model file verify failed, path: %s",
           task->model_dir.value().c_str());
  // Verification failure is final: unlike unpack failure, it ends the task with no retry.
  Complete(task->id, kVerifyFailed, false, base::FilePath(), std::string());
}

// With kMaxRetries 2 a task makes at most three attempts: retry_count goes 0, 1, 2, and each retry
// is posted kRetryDelayUs (3 s) after the failure. After the third failed attempt, that attempt's
// `code` is reported. A cancel during the wait stops the retry through the IsCurrent check in
// StartDownload.
void ModelFileDownloader::Retry(const Task& task, int32_t code) {
  if (task->retry_count < kMaxRetries) {
    ++task->retry_count;
    LogPrint(LOG_INFO, __FILE__, __LINE__, "retry download model file, id: %d, retry_count: %d",
             task->id, task->retry_count);
    queue_->PostDelayedTask(
        FROM_HERE, base::BindOnce(&ModelFileDownloader::StartDownload, shared_from_this(), task),
        base::TimeDelta::FromMicroseconds(kRetryDelayUs));
    return;
  }
  LogPrint(LOG_INFO, __FILE__, __LINE__, "download model file failed, after retry times %d",
           task->retry_count);
  Complete(task->id, code, false, base::FilePath(), std::string());
}

void ModelFileDownloader::Complete(int32_t id, int32_t code, bool is_local_cached,
                                   const base::FilePath& model_dir, const std::string& version) {
  // model_dir and version are empty for every failure, and filled only on kReady.
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "download model file completed, id: %d, err_code: %d, is_local_cached: %d, path: %s, "
           "version: %s",
           id, code, is_local_cached ? 1 : 0, model_dir.value().c_str(), version.c_str());
  // The task ends before the receiver hears of it, so that a request the
  // receiver makes for the id again starts a task of its own.
  Cancel(id);
  // Called with lock_ released, so the receiver may call RequestDownload or Cancel from here.
  receiver_->OnDownloadCompleted(id, code, is_local_cached, model_dir, version);
}

}  // namespace tamrel
