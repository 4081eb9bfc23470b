#include "tamrel_base/http/curl_session.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/base/time/time.h"

namespace tamrel {

namespace {

// The longest wait of the delivery thread between rounds; commands and
// libcurl's own timers wake it earlier.
constexpr int kMaxPollMs = 1000;

// Easy handles kept for reuse; enough for the usual number of requests in
// flight at once.
constexpr size_t kMaxSpareHandles = 16;

size_t ReadBody(char* buffer, size_t size, size_t count, void* user_data) {
  Transfer* transfer = static_cast<Transfer*>(user_data);
  if (!transfer->upload_body)
    return 0;
  return transfer->upload_body->Read(buffer, size * count);
}

int SeekBody(void* user_data, curl_off_t offset, int origin) {
  Transfer* transfer = static_cast<Transfer*>(user_data);
  if (offset != 0 || origin != SEEK_SET || !transfer->upload_body ||
      !transfer->upload_body->Rewind()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  return CURL_SEEKFUNC_OK;
}

}  // namespace

Transfer::Transfer() = default;

Transfer::~Transfer() {
  if (easy && session)
    session->ReturnEasyHandle(easy);
  else if (easy)
    curl_easy_cleanup(easy);
  if (header_list)
    curl_slist_free_all(header_list);
}

CurlSession::CurlSession(Settings settings)
    : settings_(std::move(settings)),
      multi_(curl_multi_init()),
      wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING,
                    settings_.multiplex ? CURLPIPE_MULTIPLEX : CURLPIPE_NOTHING);
  thread_ = std::thread(&CurlSession::Run, this);
  // Named here rather than by the thread itself, so that it carries the name
  // from the moment the session exists.
  pthread_setname_np(thread_.native_handle(), kDeliveryThreadName);
}

CurlSession::~CurlSession() {
  Shutdown();
}

CURL* CurlSession::TakeEasyHandle() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_handles_.empty()) {
      CURL* const easy = spare_handles_.back();
      spare_handles_.pop_back();
      return easy;
    }
  }
  return curl_easy_init();
}

void CurlSession::ReturnEasyHandle(CURL* easy) {
  curl_easy_reset(easy);
  // Freeing a handle then needs no signal handling either.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_ && spare_handles_.size() < kMaxSpareHandles) {
      spare_handles_.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

void CurlSession::Add(std::unique_ptr<Transfer> transfer) {
  Post({Command::kAdd, std::move(transfer), 0});
}

void CurlSession::Remove(uint64_t serial) {
  // Inside a transfer's callback libcurl's handles must not change; the
  // thread is awake anyway and removes it before it next waits. A transfer
  // that has just finished is already gone by then.
  if (RunsOnDeliveryThread()) {
    local_removals_.push_back(serial);
    return;
  }
  Post({Command::kRemove, nullptr, serial});
}

void CurlSession::Resume(uint64_t serial) {
  Post({Command::kResume, nullptr, serial});
}

void CurlSession::Post(Command command) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
      return;
    first = commands_.empty();
    commands_.push_back(std::move(command));
    has_commands_.store(true, std::memory_order_seq_cst);
  }
  // Later commands of the batch ride on the wake-up of the first: the thread
  // takes every waiting command at once. A thread that is not waiting in
  // libcurl's poll sees the command before it next waits (it reads
  // `has_commands_` after announcing the wait), so it needs no wake-up.
  if (first && waiting_.load(std::memory_order_seq_cst))
    Wake();
}

void CurlSession::Wake() {
  if (wake_fd_ < 0) {
    curl_multi_wakeup(multi_);
    return;
  }
  const uint64_t one = 1;
  // Only a full counter makes the write fail, and that leaves the descriptor
  // readable, which is all the wake-up needs.
  [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof(one));
}

void CurlSession::WaitForWork() {
  if (wake_fd_ < 0) {
    curl_multi_poll(multi_, nullptr, 0, PollTimeoutMs(), nullptr);
    return;
  }
  curl_waitfd wake = {wake_fd_, CURL_WAIT_POLLIN, 0};
  curl_multi_poll(multi_, &wake, 1, PollTimeoutMs(), nullptr);
  if (wake.revents & CURL_WAIT_POLLIN) {
    // One read takes every wake-up written since the last.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read_bytes = read(wake_fd_, &count, sizeof(count));
  }
}

void CurlSession::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
      return;
    stopping_ = true;
  }
  Wake();
  thread_.join();
  std::vector<Command> dropped;
  std::vector<CURL*> spare;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(commands_);
    spare.swap(spare_handles_);
  }
  for (auto& [serial, transfer] : transfers_)
    curl_multi_remove_handle(multi_, transfer->easy);
  transfers_.clear();
  timers_.clear();
  dropped.clear();
  for (CURL* easy : spare)
    curl_easy_cleanup(easy);
  curl_multi_cleanup(multi_);
  if (wake_fd_ >= 0)
    close(wake_fd_);
}

Transfer* CurlSession::Find(uint64_t serial) {
  auto it = transfers_.find(serial);
  return it == transfers_.end() ? nullptr : it->second.get();
}

void CurlSession::ResumeAfter(uint64_t serial, int64_t delay_ms) {
  timers_.push_back({base::TimeTicks::NowInMilliseconds() + std::max<int64_t>(delay_ms, 0),
                     serial});
}

bool CurlSession::RunsOnDeliveryThread() const {
  return std::this_thread::get_id() == thread_.get_id();
}

void CurlSession::Run() {
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_)
        return;
    }
    RunCommands();
    RunTimers();
    int running = 0;
    curl_multi_perform(multi_, &running);
    FinishDoneTransfers();
    RunLocalRemovals();
    waiting_.store(true, std::memory_order_seq_cst);
    if (!has_commands_.load(std::memory_order_seq_cst))
      WaitForWork();
    waiting_.store(false, std::memory_order_relaxed);
  }
}

void CurlSession::RunCommands() {
  std::vector<Command> commands;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands.swap(commands_);
    has_commands_.store(false, std::memory_order_relaxed);
  }
  for (Command& command : commands) {
    switch (command.type) {
      case Command::kAdd: {
        Transfer* transfer = command.transfer.get();
        if (transfer->upload_body) {
          curl_easy_setopt(transfer->easy, CURLOPT_READFUNCTION, &ReadBody);
          curl_easy_setopt(transfer->easy, CURLOPT_READDATA, transfer);
          curl_easy_setopt(transfer->easy, CURLOPT_SEEKFUNCTION, &SeekBody);
          curl_easy_setopt(transfer->easy, CURLOPT_SEEKDATA, transfer);
        }
        transfers_[transfer->serial] = std::move(command.transfer);
        if (transfer->local_error != 0) {
          // Failed before it could start: report without touching the network.
          transfer->owner->OnTransferDone(transfer, CURLE_ABORTED_BY_CALLBACK);
          transfers_.erase(transfer->serial);
        } else {
          curl_multi_add_handle(multi_, transfer->easy);
        }
        break;
      }
      case Command::kRemove:
        Detach(command.serial);
        break;
      case Command::kResume:
        if (Transfer* transfer = Find(command.serial))
          curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
        break;
    }
  }
}

void CurlSession::RunTimers() {
  const int64_t now = base::TimeTicks::NowInMilliseconds();
  std::vector<uint64_t> due;
  auto it = std::partition(timers_.begin(), timers_.end(),
                           [now](const Timer& timer) { return timer.deadline_ms > now; });
  for (auto due_it = it; due_it != timers_.end(); ++due_it)
    due.push_back(due_it->serial);
  timers_.erase(it, timers_.end());
  for (uint64_t serial : due) {
    if (Transfer* transfer = Find(serial))
      transfer->owner->OnTransferResumeTimer(transfer);
  }
}

void CurlSession::FinishDoneTransfers() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE)
      continue;
    Transfer* transfer = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
    const CURLcode result = message->data.result;
    if (!transfer)
      continue;
    const uint64_t serial = transfer->serial;
    curl_multi_remove_handle(multi_, transfer->easy);
    transfer->owner->OnTransferDone(transfer, result);
    transfers_.erase(serial);
  }
}

int CurlSession::PollTimeoutMs() const {
  int64_t timeout = kMaxPollMs;
  const int64_t now = base::TimeTicks::NowInMilliseconds();
  for (const Timer& timer : timers_)
    timeout = std::min(timeout, std::max<int64_t>(timer.deadline_ms - now, 0));
  return static_cast<int>(timeout);
}

void CurlSession::RunLocalRemovals() {
  // Detaching runs no callback, so none can add to the list meanwhile.
  for (const uint64_t serial : local_removals_)
    Detach(serial);
  local_removals_.clear();
}

void CurlSession::Detach(uint64_t serial) {
  auto it = transfers_.find(serial);
  if (it == transfers_.end())
    return;
  curl_multi_remove_handle(multi_, it->second->easy);
  transfers_.erase(it);
}

}  // namespace tamrel
