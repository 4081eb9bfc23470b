/*
 * Runs one libwebsockets client connection per connect task on the client's own thread.
 * ConnectToServer posts DoConnect with a generation number; DoConnect builds the context and
 * connection in StartConnection, services it in WebSocketServiceLoopHandler until a stop, a
 * receive time-out or the library gives up, then tears it down in DestroyContext. The static
 * LwsCallbackFunc routes library callbacks to the On* methods through the client pointer given as
 * user data. Other threads touch only the send queue, the stop generation and context_ under
 * state_mutex_, and they wake the loop with lws_cancel_service so that the client's thread
 * requests the writable callback that flushes the queue.
 */
#include "sdk/hyx/ptt/websockets/websockets_client.h"

#include <libwebsockets.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/bind.h"
#include "platform/base/check.h"
#include "platform/base/location.h"
#include "platform/base/strings/utf8.h"
#include "platform/base/time/time.h"
#include "sdk/hyx/ptt/websockets/lws_log_bridge.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel {
namespace {

// Used as both the per-session and the receive buffer size in the protocol table, and as the
// capacity above which OnReceive releases its message buffer.
constexpr size_t kProtocolBufferBytes = 20480;
// The per-thread service buffer size given to the context.
constexpr unsigned int kServiceBufferBytes = 4096;
// The protocol table entry and connect.local_protocol_name both use this name, so they always
// match.
constexpr char kProtocolName[] = "WS";
// The payload for a connection that could not be started; sizeof minus 1 drops the terminating NUL
// when it is passed as a length.
constexpr char kConnectError[] = "ConnectToServer error";
constexpr char kReceiveTimeout[] = "Receive timeout";
// The ping body is exactly four bytes, with no terminating NUL.
constexpr unsigned char kPingPayload[] = {'p', 'i', 'n', 'g'};

int64_t NowMs() {
  return base::TimeTicks::NowInMilliseconds();
}

// Example: 2 seconds becomes 2 * LWS_US_PER_SEC = 2000000 microseconds for lws_set_timer_usecs.
lws_usec_t SecondsToUs(uint32_t seconds) {
  return static_cast<lws_usec_t>(seconds) * LWS_US_PER_SEC;
}

}  // namespace

// Without it the library may sleep in its service call until the next
// network event; with it the call returns at least every service period.
struct WebsocketsClient::ServiceTick {
  lws_sorted_usec_list_t sul;  // first: the library hands back its address
  lws_context* context = nullptr;

  void Start(lws_context* new_context) {
    // A fresh entry: the list of the previous context is gone with it.
    sul = lws_sorted_usec_list_t{};
    context = new_context;
    // Fire schedules the first entry and reschedules itself each time it runs, so the chain lasts
    // as long as the context.
    Fire(&sul);
  }
  static void Fire(lws_sorted_usec_list_t* entry) {
    // The cast holds only because sul is the first member, so the entry's address is the
    // ServiceTick's address.
    ServiceTick* tick = reinterpret_cast<ServiceTick*>(entry);
    // Example: with kServicePeriodMs at 200, the delay is 200 * LWS_US_PER_MS = 200000
    // microseconds. The callback does no work of its own beyond rescheduling.
    lws_sul_schedule(tick->context, 0, entry, &Fire, kServicePeriodMs * LWS_US_PER_MS);
  }
};

// ServiceTick is only declared in the header, so it lives behind a unique_ptr that is created
// here, where its definition is visible.
WebsocketsClient::WebsocketsClient() : service_tick_(std::make_unique<ServiceTick>()) {}

WebsocketsClient::~WebsocketsClient() {
  std::shared_ptr<base::Thread> thread;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    // Moved out under the lock, so that releasing the thread happens without holding
    // thread_mutex_.
    thread = std::move(thread_);
  }
  // The last owner may let go inside the connect task, on the thread itself,
  // which cannot join itself: another thread stops it then.
  if (thread && thread->task_runner() && thread->task_runner()->RunsTasksInCurrentSequence())
    std::thread([thread = std::move(thread)]() mutable { thread.reset(); }).detach();
}

const lws_protocols* WebsocketsClient::Protocols() {
  // A function-local static is built once, on the first call, and outlives every context that
  // points at it.
  static const lws_protocols kProtocols[] = {
      {kProtocolName,
       [](lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t length) {
         // An adapter: the library passes the reason as an enum, while LwsCallbackFunc takes it as
         // an int.
         return LwsCallbackFunc(wsi, static_cast<int>(reason), user, in, length);
       },
       kProtocolBufferBytes, kProtocolBufferBytes, 0, nullptr, 0},
      {nullptr, nullptr, 0, 0, 0, nullptr, 0},
  };
  return kProtocols;
}

void WebsocketsClient::Init() {
  LogPrintOnChange(LOG_INFO, kWebsocketsLogFile, __LINE__, "[hyx]%s Init websockets_client",
                   "Init");
  std::lock_guard<std::mutex> lock(thread_mutex_);
  // A second Init finds the thread already set and does nothing.
  if (thread_)
    return;
  std::shared_ptr<base::Thread> thread = ThreadManager::CreateThread(kThreadBizId, kThreadName);
  // A thread that never started would swallow every connect task.
  if (thread->Start())
    thread_ = std::move(thread);
}

void WebsocketsClient::SetListener(const std::weak_ptr<WebsocketsClientListener>& listener) {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  listener_ = listener;
}

void WebsocketsClient::SetTrustedCaFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  ca_file_ = path;
}

int32_t WebsocketsClient::ConnectToServer(const WebsocketConnectParams& params,
                                          const WebsocketOptions& options) {
  std::string ca_file;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // The task carries its own copy, so a SetTrustedCaFile made after this call affects only later
    // connections.
    ca_file = ca_file_;
  }
  std::lock_guard<std::mutex> lock(thread_mutex_);
  // Before Init, or after Uninit, there is no thread to post to.
  if (!thread_)
    return kWebsocketBadArgument;
  // The task holds a strong reference, so the client outlives the posted DoConnect even if the
  // caller drops its own reference.
  std::shared_ptr<WebsocketsClient> self = weak_from_this().lock();
  CHECK(self);  // the client must be owned by a std::shared_ptr
  // The number is incremented under thread_mutex_, the lock RequestStop takes to read it. Example:
  // tasks 1 and 2 are posted and Close stores 2; a later connect gets 3, and since 3 > 2 it runs.
  const uint64_t generation = ++posted_generation_;
  thread_->task_runner()->PostTask(
      FROM_HERE, base::BindOnce(&WebsocketsClient::DoConnect, std::move(self), params, options,
                                generation, std::move(ca_file)));
  return kWebsocketOk;
}

int32_t WebsocketsClient::Send(const uint8_t* data, size_t length, uint32_t kind) {
  // Example: 20479 bytes are accepted and 20480 are refused. Null data is refused even with length
  // 0.
  if (!data || length >= kWebsocketMaxSendBytes ||
      (kind != kWebsocketText && kind != kWebsocketBinary)) {
    LogPrintOnChange(LOG_ERROR, kWebsocketsLogFile, __LINE__, "[hyx]%s Send parm error", "Send");
    return kWebsocketBadArgument;
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  // connected_ turns true only when OnReceive delivers the server's first whole message, so Send
  // fails until the server has spoken.
  if (!connected_)
    return kWebsocketNotConnected;
  if (!wsi_ || !context_) {
    LogPrintOnChange(LOG_ERROR, kWebsocketsLogFile, __LINE__, "[hyx]%s Send wsi null", "Send");
    return kWebsocketNoConnection;
  }
  // The push happens under state_mutex_, which DestroyContext also takes, so a message is queued
  // only while the context exists. Messages still left at the end are cleared by DoConnect.
  send_queue_.Push(data, length, kind);
  // Only the client's thread may ask for the writable callback: wake it.
  lws_cancel_service(context_);
  return kWebsocketOk;
}

int32_t WebsocketsClient::Close() {
  LogPrintOnChange(LOG_INFO, kWebsocketsLogFile, __LINE__, "[hyx]%s start WebsocketsClient Close",
                   "Close");
  // Close only marks the stop; DoConnect's loop notices it and destroys the context on the
  // client's thread.
  RequestStop();
  return kWebsocketOk;
}

void WebsocketsClient::Uninit() {
  LogPrintOnChange(LOG_INFO, kWebsocketsLogFile, __LINE__, "[hyx]%s Uninit websockets_client",
                   "Uninit");
  // Stopping first ends the running task, so thread->Stop does not wait on a loop that would
  // otherwise keep running.
  RequestStop();
  std::shared_ptr<base::Thread> thread;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    thread = std::move(thread_);
  }
  if (thread)
    thread->Stop();  // waits for the connect task
}

void WebsocketsClient::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    // Marks every task posted so far as stopped, and none posted later.
    stopped_generation_ = posted_generation_.load();
  }
  // Seen at once rather than at the end of the service period.
  std::lock_guard<std::mutex> lock(state_mutex_);
  // context_ is null between connections, and then there is nothing to wake.
  if (context_)
    lws_cancel_service(context_);
}

bool WebsocketsClient::StopRequested(uint64_t generation) const {
  // Example: with stopped at 2, task 2 sees 2 >= 2 and stops, while task 3 sees 2 >= 3 as false
  // and runs. Both counters start at 0 and the first task is 1, so nothing starts out stopped.
  return stopped_generation_.load() >= generation;
}

void WebsocketsClient::DoConnect(WebsocketConnectParams params, WebsocketOptions options,
                                 uint64_t generation, std::string ca_file) {
  LogPrintOnChange(LOG_INFO, kWebsocketsLogFile, __LINE__, "[hyx]%s DoConnect start",
                   "DoConnect");
  // Recorded first, so that CallListener and the reply reader can ask whether this task was
  // stopped.
  running_generation_ = generation;
  // A task stopped while it was still queued returns before touching any state, so it raises no
  // event.
  if (StopRequested(generation))
    return;  // closed before it ran
  // A value of 0 disables the receive time-out until OnEstablished sets it.
  last_receive_ms_ = 0;
  options_ = options;
  incoming_started_ = false;
  // Swapping with an empty string releases the capacity, which clear would keep.
  std::string().swap(incoming_);
  // The handshake-header callback consumes these and then empties them.
  headers_ = std::move(params.headers);
  // Nothing queued for an earlier connection may reach this one.
  send_queue_.Clear();
  // Discards any refused-upgrade body left from an earlier connection.
  rejected_reply_.Reset();
  InstallLwsLogSink();

  const uint32_t failure = StartConnection(params, ca_file);
  if (failure != 0) {
    // StartConnection fails with either kWebsocketEventContextError or
    // kWebsocketEventConnectionError; both carry the fixed text.
    CallListener(failure, kConnectError, sizeof(kConnectError) - 1);
    return;
  }
  // Returns on a stop, a time-out or the end of servicing, and DestroyContext runs after each of
  // these.
  WebSocketServiceLoopHandler(generation);
  DestroyContext();
  // A Send that won the race for the lock before connected_ went false may have queued messages;
  // they are freed here.
  send_queue_.Clear();
  LogPrintOnChange(LOG_INFO, kWebsocketsLogFile, __LINE__, "[hyx]%s websocket end ", "DoConnect");
}

uint32_t WebsocketsClient::StartConnection(const WebsocketConnectParams& params,
                                           const std::string& ca_file) {
  lws_context_creation_info info;
  // Zeroing the struct gives every option not set below the value 0.
  memset(&info, 0, sizeof(info));
  info.port = CONTEXT_PORT_NO_LISTEN;
  info.protocols = Protocols();
  // -1 leaves the group id unchanged.
  info.gid = -1;
  info.timeout_secs = options_.lws_timeout_s;
  info.connect_timeout_secs = options_.lws_timeout_s;
  info.pt_serv_buf_size = kServiceBufferBytes;
  // Lets the context initialise the TLS library.
  info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
  // Added to the system's trust store, never in place of verification.
  info.client_ssl_ca_filepath = ca_file.empty() ? nullptr : ca_file.c_str();
  // The context's user pointer is how LwsCallbackFunc finds the client for
  // LWS_CALLBACK_EVENT_WAIT_CANCELLED, which carries no per-connection user data.
  info.user = this;
  lws_context* context = lws_create_context(&info);
  if (!context)
    return kWebsocketEventContextError;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Published under the lock, so that Send and RequestStop on other threads see it and can wake
    // the context.
    context_ = context;
  }
  // Started before the connection is made, so the periodic wake is already in place when servicing
  // begins.
  service_tick_->Start(context);

  // The "?" is always added, even for an empty query: path "/second" with query "" gives
  // "/second?".
  const std::string path = params.path + "?" + params.query;
  lws_client_connect_info connect;
  memset(&connect, 0, sizeof(connect));
  connect.context = context;
  // address and host both come from params.host, so the Host header names the host that was
  // connected to.
  connect.address = params.host.c_str();
  connect.port = params.port;
  // The certificate chain and the host name are always verified.
  connect.ssl_connection = params.use_ssl ? LCCSCF_USE_SSL : 0;
  connect.path = path.c_str();
  connect.host = params.host.c_str();
  // This pointer comes back as the `user` argument of LwsCallbackFunc for this connection.
  connect.userdata = this;
  // Binding the protocol lets the body of a refused upgrade reach it.
  connect.local_protocol_name = kProtocolName;
  lws* wsi = lws_client_connect_via_info(&connect);
  wsi_ = wsi;
  if (!wsi) {
    // The context is destroyed here on failure, so DoConnect only has to report it.
    DestroyContext();
    return kWebsocketEventConnectionError;
  }
  return 0;
}

void WebsocketsClient::WebSocketServiceLoopHandler(uint64_t generation) {
  if (StopRequested(generation))
    return;
  // True while the connection still has an open socket; it keeps the servicing going after
  // lws_service reports a failure but before the connection has closed.
  auto has_socket = [this] {
    lws* wsi = wsi_.load();
    return wsi && lws_get_socket_fd(wsi) >= 0;
  };
  // The tick makes each lws_service call return within about kServicePeriodMs, so the checks below
  // run at least that often. The loop ends only when lws_service is negative and no socket is
  // left.
  while (lws_service(context_, kServicePeriodMs) >= 0 || has_socket()) {
    // Example: with receive_timeout_s at 5 and the last receive at 10000 ms, the time-out fires at
    // 15000 ms or later. A value of 0 means the handshake has not finished, so no time-out
    // applies.
    if (last_receive_ms_ > 0 &&
        NowMs() - last_receive_ms_ >= static_cast<int64_t>(options_.receive_timeout_s) * 1000) {
      CallListener(kWebsocketEventReceiveTimeout, kReceiveTimeout, sizeof(kReceiveTimeout) - 1);
      // DoConnect then destroys the context; this task raises no more events.
      return;
    }
    if (StopRequested(generation))
      return;
  }
  LogPrintOnChange(LOG_ERROR, kWebsocketsLogFile, __LINE__, "[hyx]%s lws_service end",
                   "WebSocketServiceLoopHandler");
}

void WebsocketsClient::DestroyContext() {
  // Under the lock, so that no Send wakes a context being destroyed.
  std::lock_guard<std::mutex> lock(state_mutex_);
  // Cleared first, so a Send that runs after the lock is released gets kWebsocketNotConnected.
  connected_ = false;
  if (context_) {
    lws_context_destroy(context_);
    context_ = nullptr;
  }
  // With wsi_ cleared, OnWaitCancelled asks for no writes and the socket check fails.
  wsi_ = nullptr;
}

int WebsocketsClient::LwsCallbackFunc(lws* wsi, int reason, void* user, void* in, size_t length) {
  if (reason == LWS_CALLBACK_EVENT_WAIT_CANCELLED) {
    // Comes without user data, on the context's wake-up handle.
    auto* client = static_cast<WebsocketsClient*>(lws_context_user(lws_get_context(wsi)));
    if (client)
      client->OnWaitCancelled();
    return 0;
  }
  auto* client = static_cast<WebsocketsClient*>(user);
  // Callbacks that come without client user data are ignored.
  if (!client)
    return 0;
  switch (reason) {
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
      client->OnConnectionError(static_cast<const char*>(in), length);
      break;
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
      client->OnEstablished(wsi);
      break;
    case LWS_CALLBACK_CLOSED:
    case LWS_CALLBACK_CLIENT_CLOSED:
      client->OnClosed(reason);
      break;
    case LWS_CALLBACK_CLIENT_RECEIVE:
      // The result is passed back to the library: -1 from OnReceive makes it close the connection.
      return client->OnReceive(wsi, in, length);
    case LWS_CALLBACK_CLIENT_RECEIVE_PONG:
      // A pong counts as traffic for the receive time-out, which is what keeps an idle but live
      // link open.
      client->last_receive_ms_ = NowMs();
      break;
    case LWS_CALLBACK_CLIENT_WRITEABLE:
      client->FlushSendQueue(wsi);
      break;
    case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER:
      client->OnAppendHandshakeHeaders(wsi, static_cast<unsigned char**>(in), length);
      break;
    case LWS_CALLBACK_TIMER:
      client->OnPingTimer(wsi);
      break;
    case LWS_CALLBACK_ESTABLISHED_CLIENT_HTTP:
      // Called when the HTTP response to the upgrade arrives.
      client->OnHandshakeReply(wsi);
      break;
    case LWS_CALLBACK_RECEIVE_CLIENT_HTTP_READ:
      // The body bytes of a refused upgrade, collected for the error event.
      client->rejected_reply_.Append(static_cast<const char*>(in), length);
      break;
    case LWS_CALLBACK_COMPLETED_CLIENT_HTTP:
      client->rejected_reply_.MarkComplete();
      // The refused upgrade fails next; this keeps the library from starting
      // another HTTP transaction on the connection first.
      return -1;
    default:
      break;
  }
  return 0;
}

void WebsocketsClient::OnConnectionError(const char* text, size_t length) {
  LogPrintOnChange(LOG_INFO, kWebsocketsLogFile, __LINE__, "[hyx]%s LwsCallbackFunc connection error",
                   "LwsCallbackFunc");
  wsi_ = nullptr;  // the library frees the failed connection
  // A collected reply body takes the place of the library's text; when the result is empty, the
  // library's text is used.
  const std::string json = rejected_reply_.TakeJson();
  if (!json.empty())
    CallListener(kWebsocketEventConnectionError, json.data(), json.size());
  else
    CallListener(kWebsocketEventConnectionError, text, length);
}

void WebsocketsClient::OnEstablished(lws* wsi) {
  LogPrintOnChange(LOG_INFO, kWebsocketsLogFile, __LINE__, "[hyx]%s LwsCallbackFunc connecting",
                   "LwsCallbackFunc");
  // Silence counts from the handshake, so a server that closes or goes quiet
  // before its first message is reported by the receive time-out.
  last_receive_ms_ = NowMs();
  // An interval of 0 disables pings; otherwise the timer raises LWS_CALLBACK_TIMER, and
  // OnPingTimer rearms it.
  if (options_.ping_interval_s > 0)
    lws_set_timer_usecs(wsi, SecondsToUs(options_.ping_interval_s));
}

void WebsocketsClient::OnClosed(int reason) {
  // No lock: this also runs inside the context destruction, which holds it.
  wsi_ = nullptr;
  connected_ = false;
  LogPrintOnChange(LOG_INFO, kWebsocketsLogFile, __LINE__, "[hyx]%s LwsCallbackFunc  closed %d",
                   "LwsCallbackFunc", reason);
}

int WebsocketsClient::OnReceive(lws* wsi, const void* in, size_t length) {
  // Every chunk, even a partial one, resets the receive time-out.
  last_receive_ms_ = NowMs();
  if (!incoming_started_) {
    incoming_started_ = true;
    // The first chunk's frame decides whether the whole message is text.
    incoming_is_text_ = !lws_frame_is_binary(wsi);
    incoming_.clear();
  }
  // The limit is checked as the room that is left, so nothing can overflow. Example: with a limit
  // of 600 and 500 bytes buffered, the room is 100, so a chunk of 101 fails. With 1200 bytes
  // buffered, min caps the buffered count at 600 and the room is 0.
  if (length > options_.max_message_bytes - std::min<size_t>(incoming_.size(),
                                                             options_.max_message_bytes)) {
    return FailConnection(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, "message too large");
  }
  // Empty chunks add nothing to the buffer but can still end a message.
  if (length > 0)
    incoming_.append(static_cast<const char*>(in), length);
  // The last chunk of the last frame of the message.
  if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0)
    return 0;
  // Reset before validation, so the next chunk starts a new message whether this one is delivered
  // or fails.
  incoming_started_ = false;
  // UTF-8 is checked on the whole message, so a three-byte character split across frames is still
  // valid.
  if (incoming_is_text_ && !base::IsValidUtf8(incoming_))
    return FailConnection(wsi, LWS_CLOSE_STATUS_INVALID_PAYLOAD, "text is not UTF-8");
  // Holding the lock orders connected_ and the Connected event against Send and DestroyContext.
  std::lock_guard<std::mutex> lock(state_mutex_);
  // The first whole message marks the link connected and raises event 0 before the message itself.
  if (!connected_) {
    connected_ = true;
    CallListener(kWebsocketEventConnected, nullptr, 0);
  }
  CallListener(kWebsocketEventMessage, incoming_.data(), incoming_.size());
  // A large message's memory is not kept for the small ones that follow.
  if (incoming_.capacity() > kProtocolBufferBytes)
    std::string().swap(incoming_);
  return 0;
}

int WebsocketsClient::FailConnection(lws* wsi, int status, const char* reason) {
  LogPrintOnChange(LOG_ERROR, kWebsocketsLogFile, __LINE__, "[hyx]%s closing the connection: %s",
                   "LwsCallbackFunc", reason);
  // Drops the partial message and releases its memory.
  incoming_started_ = false;
  std::string().swap(incoming_);
  // Records the status and text for the close frame that the library sends once the callback
  // returns -1.
  lws_close_reason(wsi, static_cast<lws_close_status>(status),
                   reinterpret_cast<unsigned char*>(const_cast<char*>(reason)), strlen(reason));
  return -1;
}

void WebsocketsClient::OnHandshakeReply(lws* wsi) {
  // 101 means the upgrade succeeded, so there is no refused-reply body to read.
  if (lws_http_client_http_response(wsi) == 101)
    return;
  // Captured by value, so the stop check refers to this task's number.
  const uint64_t generation = running_generation_;
  // The wait is lws_timeout_s in milliseconds (30 gives 30000), and the predicate reports whether
  // this task has been stopped.
  rejected_reply_.Read(wsi, static_cast<int64_t>(options_.lws_timeout_s) * 1000,
                       [this, generation] { return StopRequested(generation); });
}

void WebsocketsClient::OnAppendHandshakeHeaders(lws* wsi, unsigned char** position,
                                                size_t length) {
  // Returns when there is nothing to add or the library gave no write position.
  if (headers_.empty() || !position || !*position)
    return;
  // end bounds every header; lws_add_http_header_by_name advances *position as it writes.
  unsigned char* const end = *position + length;
  for (const auto& [name, value] : headers_) {
    // The name goes with its colon, e.g. "X-App-Id:".
    const std::string field = name + ":";
    if (lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(field.c_str()),
                                    reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), position, end) != 0) {
      // A header that fails is logged, and the rest are still tried.
      LogPrintOnChange(LOG_ERROR, kWebsocketsLogFile, __LINE__,
                       "[hyx]%s Failed to add header: %s", "LwsCallbackFunc", name.c_str());
    }
  }
  // Emptied once written, so the headers are added at most once per connection.
  headers_.clear();
}

void WebsocketsClient::OnPingTimer(lws* wsi) {
  // Pings run from the handshake, like the receive time-out: a live server
  // that is slow with its first message answers them and is kept.
  unsigned char frame[LWS_PRE + sizeof(kPingPayload)];
  memcpy(frame + LWS_PRE, kPingPayload, sizeof(kPingPayload));
  // Sent as a ping control frame; the server's pong arrives as LWS_CALLBACK_CLIENT_RECEIVE_PONG.
  lws_write(wsi, frame + LWS_PRE, sizeof(kPingPayload), LWS_WRITE_PING);
  // Rearmed on each firing, so pings repeat every ping_interval_s seconds.
  if (options_.ping_interval_s > 0)
    lws_set_timer_usecs(wsi, SecondsToUs(options_.ping_interval_s));
}

void WebsocketsClient::OnWaitCancelled() {
  lws* wsi = wsi_.load();
  // Runs on the client's thread after lws_cancel_service, and asks for the writable callback only
  // when connected with something queued.
  if (wsi && connected_ && !send_queue_.empty())
    lws_callback_on_writable(wsi);
}

void WebsocketsClient::FlushSendQueue(lws* wsi) {
  // Takes the whole batch at once; messages pushed during the writes wait for the next wake.
  std::deque<WebsocketSendQueue::Message> batch = send_queue_.TakeAll();
  std::vector<unsigned char> buffer;
  for (const WebsocketSendQueue::Message& message : batch) {
    // Each message is copied behind LWS_PRE bytes of headroom; the buffer is reused and grows to
    // the largest message in the batch.
    buffer.resize(LWS_PRE + message.bytes.size());
    if (!message.bytes.empty())
      memcpy(buffer.data() + LWS_PRE, message.bytes.data(), message.bytes.size());
    // The kinds 0 and 1 are passed through as LWS_WRITE_TEXT and LWS_WRITE_BINARY.
    const int written = lws_write(wsi, buffer.data() + LWS_PRE, message.bytes.size(),
                                  static_cast<lws_write_protocol>(message.kind));
    if (written < 0) {
      // The rest of the batch is dropped.
      LogPrintOnChange(LOG_ERROR, kWebsocketsLogFile, __LINE__,
                       "[hyx]%s FlushSendQueue lws_write error, ret=%d", "FlushSendQueue", written);
      return;
    }
  }
}

void WebsocketsClient::CallListener(uint32_t code, const void* payload, size_t length) {
  // Nothing follows Close or Uninit.
  if (StopRequested(running_generation_))
    return;
  // The lock is held during OnEvent, so SetListener waits until the event has been delivered.
  std::lock_guard<std::mutex> lock(listener_mutex_);
  // The listener is held weakly; once it is gone, events are dropped.
  std::shared_ptr<WebsocketsClientListener> listener = listener_.lock();
  if (!listener)
    return;
  std::string text;
  // A null or empty payload becomes an empty string, as for the Connected event.
  if (payload && length > 0)
    text.assign(static_cast<const char*>(payload), length);
  listener->OnEvent(code, std::move(text));
}

}  // namespace tamrel
