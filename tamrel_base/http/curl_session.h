// The transport of one HttpClient session over libcurl's multi interface:
// one delivery thread that owns the multi handle and every easy handle of
// the session, runs the transfers and calls their owner back.
//
// libcurl handles are not thread-safe, so other threads only post commands
// (add, remove, resume a transfer); the delivery thread runs them between
// rounds of the multi handle. A batch of commands wakes the thread once, and
// only when it waits in libcurl's poll, through an eventfd of the session's
// own (one write and one read, where libcurl's wake-up takes a socket send
// and two receives); a removal made on the delivery thread
// itself (a request that ended in its callback) wakes nothing. Easy handles
// of ended transfers are kept for the next ones. Transfer events go to the
// TransferOwner on that thread, outside any lock of the session. Shutdown
// stops and joins the thread and frees every handle; it must not be called on
// the delivery thread.
#ifndef TAMREL_BASE_HTTP_CURL_SESSION_H_
#define TAMREL_BASE_HTTP_CURL_SESSION_H_

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tamrel_base/core/shared_buffer.h"

namespace tamrel {

class CurlSession;
struct Transfer;

// The name of every session's delivery thread.
inline constexpr char kDeliveryThreadName[] = "http_delivery";

// Gets the events of the transfers; every call comes from the delivery
// thread of `transfer->session`.
class TransferOwner {
 public:
  // The end of a response head; false aborts the transfer.
  virtual bool OnTransferHead(Transfer* transfer) = 0;
  // A body chunk of a delegate-driven transfer: the bytes taken, or
  // CURL_WRITEFUNC_PAUSE to keep them for later, or 0 to abort.
  virtual size_t OnTransferData(Transfer* transfer, const char* data, size_t size) = 0;
  virtual void OnTransferDone(Transfer* transfer, CURLcode result) = 0;
  // A delay set with CurlSession::ResumeAfter has passed.
  virtual void OnTransferResumeTimer(Transfer* transfer) = 0;

 protected:
  virtual ~TransferOwner() = default;
};

// Where the body of an upload comes from, read on the delivery thread.
class TransferBody {
 public:
  virtual ~TransferBody() = default;
  // Up to `size` bytes into `buffer`: the count, 0 at the end, or
  // CURL_READFUNC_ABORT when the source fails.
  virtual size_t Read(char* buffer, size_t size) = 0;
  // Starts again from the first byte (libcurl resends the body after a
  // redirect); false when it cannot.
  virtual bool Rewind() = 0;
};

// One request in flight. Made on any thread, then handed to the session,
// which owns it from then on.
struct Transfer {
  Transfer();
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  TransferOwner* owner = nullptr;
  CurlSession* session = nullptr;
  int64_t id = 0;
  // Tells this transfer apart from a later one of the same id.
  uint64_t serial = 0;
  // Heads and chunks go to the owner as they come; otherwise the response
  // is collected and only the end is reported.
  bool delegate_driven = false;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  // The response being received: the last head's fields in arrival order,
  // a later equal name replacing an earlier one.
  std::map<std::string, std::string> headers;
  bool final_head_seen = false;
  SharedBuffer body;
  uint32_t redirects = 0;
  // The transfer was stopped for a reason of ours, not libcurl's; with a
  // code of Response, and the text that goes with it.
  int32_t local_error = 0;
  std::string local_error_text;
  std::unique_ptr<TransferBody> upload_body;
};

class CurlSession {
 public:
  // Fixed for the session's life.
  struct Settings {
    bool multiplex = false;
    // "socks5h://host:port" with its login, or empty.
    std::string proxy_url;
    std::string proxy_user;
    std::string proxy_password;
    // No proxy from the environment either.
    bool bypass_system_proxy = false;
    std::string extra_ca_file;
  };

  explicit CurlSession(Settings settings);
  ~CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  const Settings& settings() const { return settings_; }

  // Any thread: the easy handle for a new transfer. A handle that an ended
  // transfer left is used again (reset to libcurl's defaults, so nothing of
  // the earlier request carries over, while its allocations stay); else a
  // new one.
  CURL* TakeEasyHandle();
  // Any thread, with a handle that is in no multi handle: kept for a later
  // transfer, or freed when enough are kept or the session has stopped.
  void ReturnEasyHandle(CURL* easy);

  // Any thread. After Shutdown they destroy what they were given.
  void Add(std::unique_ptr<Transfer> transfer);
  void Remove(uint64_t serial);
  void Resume(uint64_t serial);
  void Shutdown();

  // Delivery thread only.
  Transfer* Find(uint64_t serial);
  void ResumeAfter(uint64_t serial, int64_t delay_ms);
  bool RunsOnDeliveryThread() const;

 private:
  struct Command {
    enum Type { kAdd, kRemove, kResume } type;
    std::unique_ptr<Transfer> transfer;
    uint64_t serial = 0;
  };
  struct Timer {
    int64_t deadline_ms;
    uint64_t serial;
  };

  void Post(Command command);
  // Ends the delivery thread's wait in libcurl's poll.
  void Wake();
  // The delivery thread's wait for network events, a wake-up or the next
  // timer.
  void WaitForWork();
  void Run();
  void RunCommands();
  void RunTimers();
  void FinishDoneTransfers();
  int PollTimeoutMs() const;
  void Detach(uint64_t serial);
  void RunLocalRemovals();

  const Settings settings_;
  CURLM* const multi_;
  // The eventfd that Wake writes; -1 when none could be made, and libcurl's
  // own wake-up serves instead.
  const int wake_fd_;
  std::mutex mutex_;
  std::vector<Command> commands_;  // guarded by mutex_
  bool stopping_ = false;          // guarded by mutex_
  std::vector<CURL*> spare_handles_;  // guarded by mutex_
  // Set with `commands_`; lets the delivery thread look without the lock.
  std::atomic<bool> has_commands_{false};
  // The delivery thread is in, or about to enter, libcurl's poll.
  std::atomic<bool> waiting_{false};
  std::thread thread_;
  // Delivery thread only (and Shutdown after the join).
  std::map<uint64_t, std::unique_ptr<Transfer>> transfers_;
  // Removals asked for on the delivery thread, done before it next waits.
  std::vector<uint64_t> local_removals_;
  std::vector<Timer> timers_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_HTTP_CURL_SESSION_H_
