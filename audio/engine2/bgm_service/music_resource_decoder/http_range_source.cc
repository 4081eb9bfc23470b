/*
 * Reads an HTTP resource by position. While the server honours Range it fetches aligned chunks of
 * kChunkBytes, holds at most two in chunks_ (oldest_ picks the one to replace) and serves reads
 * from whichever covers position_. A 200 answer turns ranged_ off, and no shown code turns it back
 * on; from then on one in-order transfer of the whole body is read, with consumed bytes dropped,
 * the client paused when too much is held, and a restart on any backward seek. Each request's
 * callbacks run on the client's thread and share a Transfer with the reading thread through its
 * mutex and an auto-reset event, and every wait gives up after kWaitSeconds.
 */
#include "audio/engine2/bgm_service/music_resource_decoder/http_range_source.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/strings/string_number_conversions.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/time/time.h"

namespace tamrel::audio {

namespace {

// Allocated once and never freed, so neither depends on static destruction order at exit.
std::mutex& HookMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

HttpRangeSource::RequestHook& Hook() {
  static auto* hook = new HttpRangeSource::RequestHook;
  return *hook;
}

// The value of header `name`, compared without case; empty when absent.
std::string HeaderValue(const std::map<std::string, std::string>& headers, const char* name) {
  // Map keys compare with case, so this scans them all; the first key in map order that matches
  // ignoring case wins.
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name) == 0)
      return value;
  }
  return std::string();
}

struct ContentRange {
  int64_t first = -1;
  int64_t last = -1;
  int64_t total = -1;  // -1 for "*"
};

// "bytes first-last/total", every number 64-bit.
bool ParseContentRange(const std::string& text, ContentRange* range) {
  constexpr char kUnit[] = "bytes ";
  // sizeof(kUnit) - 1 is the 6 characters of "bytes " without the terminator.
  if (strncasecmp(text.c_str(), kUnit, sizeof(kUnit) - 1) != 0)
    return false;
  const std::string rest = text.substr(sizeof(kUnit) - 1);
  const size_t dash = rest.find('-');
  const size_t slash = rest.find('/');
  // The dash must come before the slash: in "bytes 0-1023/5000" dash is 1 and slash is 6.
  if (dash == std::string::npos || slash == std::string::npos || dash > slash)
    return false;
  // For "bytes 0-1023/5000" this gives first 0 and last 1023; a negative first or a last below
  // first is rejected.
  if (!base::StringToInt64(rest.substr(0, dash), &range->first) ||
      !base::StringToInt64(rest.substr(dash + 1, slash - dash - 1), &range->last) ||
      range->first < 0 || range->last < range->first) {
    return false;
  }
  const std::string total = rest.substr(slash + 1);
  if (total == "*") {
    range->total = -1;
    return true;
  }
  // last is zero-based, so total must exceed it: "0-1023/1024" passes, "0-1023/1023" fails.
  return base::StringToInt64(total, &range->total) && range->total > range->last;
}

}  // namespace

// What a request's callbacks share with the reading thread.
struct HttpRangeSource::Transfer {
  std::mutex mutex;
  base::WaitableEvent changed{base::WaitableEvent::ResetPolicy::AUTOMATIC,
                              base::WaitableEvent::InitialState::NOT_SIGNALED};
  // Body bytes a ranged request keeps; beyond it the rest is cut.
  int64_t limit = kChunkBytes;
  // When set, every byte is kept and back-pressure comes from pausing rather than cutting at
  // limit.
  bool ordered = false;
  bool head = false;
  int32_t status = 0;
  std::map<std::string, std::string> headers;
  // Received and not yet consumed; `base` is the body offset of data[consumed].
  std::vector<uint8_t> data;
  size_t consumed = 0;
  int64_t base = 0;
  // The biggest single delivery seen, used to foresee whether the next one could overrun
  // kMaxHeldBytes.
  size_t largest_piece = 0;
  bool full = false;
  bool paused = false;
  bool ended = false;
  bool failed = false;
  std::string failure;

  size_t held() const { return data.size() - consumed; }

  // On the client's delivery thread, under its lock: copy and wake only.
  static void OnEvent(const std::shared_ptr<Transfer>& self, HttpClient::State state,
                      const HttpClient::Request& /*request*/,
                      std::unique_ptr<HttpClient::Response> response,
                      HttpClient::CallbackResult* result) {
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      // The first kReceiving event carries the status and headers; every later one carries body
      // bytes.
      switch (state) {
        case HttpClient::kReceiving:
          if (!self->head) {
            self->head = true;
            // Without a response the status stays 0, which ReadHead rejects.
            self->status = response ? response->code : 0;
            // A server that ignores Range sends the whole body: keep it all.
            self->ordered = self->status == 200;
            if (response)
              self->headers = response->headers;
          } else if (response) {
            self->Append(response->body.data(), response->body.size(), result);
          }
          break;
        case HttpClient::kCompleted:
          self->ended = true;
          break;
        case HttpClient::kFailed:
          self->failed = true;
          self->failure = response ? response->message : "transfer failed";
          break;
      }
    }
    // Signalled outside the lock after every event, which wakes WaitForTransfer to recheck its
    // condition.
    self->changed.Signal();
  }

  void Append(const uint8_t* bytes, size_t size, HttpClient::CallbackResult* result) {
    if (full || size == 0)
      return;
    largest_piece = std::max(largest_piece, size);
    if (ordered) {
      data.insert(data.end(), bytes, bytes + size);
      // Pause before the next piece could pass two chunks.
      if (static_cast<int64_t>(held() + largest_piece) > kMaxHeldBytes) {
        paused = true;
        if (result)
          result->pause = true;
      }
      return;
    }
    // data never grows past limit, so room cannot underflow; bytes past it are discarded.
    const size_t room = static_cast<size_t>(limit) - data.size();
    data.insert(data.end(), bytes, bytes + std::min(size, room));
    if (static_cast<int64_t>(data.size()) >= limit) {
      full = true;  // the reading thread cancels the rest
      if (result)
        result->pause = true;
    }
  }
};

void HttpRangeSource::SetRequestHookForTesting(RequestHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

HttpRangeSource::HttpRangeSource(std::string url) : url_(std::move(url)) {
  HttpClientConfig config;
  // The connect timeout matches the limit WaitForTransfer uses for data.
  config.connect_timeout_ms = static_cast<int32_t>(kWaitSeconds * 1000);
  client_ = CreateHttpClient(config);
}

HttpRangeSource::~HttpRangeSource() {
  // Cancels any request still running; the callback's own reference keeps the Transfer alive for
  // events delivered after this.
  StopTransfer();
}

std::unique_ptr<HttpRangeSource> HttpRangeSource::Open(const std::string& url,
                                                       std::string* error) {
  std::unique_ptr<HttpRangeSource> source(new HttpRangeSource(url));
  // The first chunk tells the size and whether the server honours Range.
  if (!source->FetchChunk(0) && !source->error_.empty()) {
    *error = source->error_;
    return nullptr;
  }
  return source;
}

int64_t HttpRangeSource::held_bytes() const {
  int64_t held = 0;
  for (const Chunk& chunk : chunks_)
    held += static_cast<int64_t>(chunk.bytes.size());
  if (transfer_) {
    std::lock_guard<std::mutex> lock(transfer_->mutex);
    held += static_cast<int64_t>(transfer_->held());
  }
  return held;
}

void HttpRangeSource::RunHook() const {
  RequestHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    // Copied under the lock and run outside it, so the hook may itself take the mutex.
    hook = Hook();
  }
  if (hook)
    hook(*this);
}

bool HttpRangeSource::StartTransfer(int64_t from, int64_t to) {
  StopTransfer();
  auto transfer = std::make_shared<Transfer>();
  transfer->ordered = !ranged_;
  // A negative `to` means the whole body, sent with no Range header.
  transfer->limit = to >= 0 ? to - from + 1 : kChunkBytes;
  // A ranged answer fills one chunk: room for it at once, rather than
  // growing (and copying) through every smaller size on the way.
  if (to >= 0)
    transfer->data.reserve(static_cast<size_t>(transfer->limit));
  HttpClient::Request request;
  request.url = url_;
  request.method = "GET";
  if (to >= 0)
    request.headers["Range"] = "bytes=" + std::to_string(from) + "-" + std::to_string(to);
  const int64_t id =
      client_->SendRequest(request, base::BindRepeating(&Transfer::OnEvent, transfer));
  if (id == 0) {
    error_ = "invalid address";
    return false;
  }
  ++requests_;
  transfer_ = std::move(transfer);
  transfer_id_ = id;
  // WaitForTransfer also returns true on end or failure, so the head is checked again below.
  if (!WaitForTransfer([this] { return transfer_->head; }))
    return false;
  std::lock_guard<std::mutex> lock(transfer_->mutex);
  if (!transfer_->head) {
    error_ = transfer_->failed ? transfer_->failure : "no answer";
    return false;
  }
  return true;
}

// ready() runs under the transfer's mutex. Returns false only on a timeout, which also cancels the
// request; a Signal arriving between the check and the wait stays set for TimedWait, so it is not
// lost.
bool HttpRangeSource::WaitForTransfer(const std::function<bool()>& ready) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(transfer_->mutex);
      if (ready() || transfer_->ended || transfer_->failed)
        return true;
    }
    if (!transfer_->changed.TimedWait(base::TimeDelta::FromSeconds(kWaitSeconds))) {
      error_ = "no data for " + std::to_string(kWaitSeconds) + " s";
      StopTransfer();
      return false;
    }
  }
}

void HttpRangeSource::StopTransfer() {
  if (transfer_id_ != 0)
    client_->Cancel(transfer_id_);
  transfer_id_ = 0;
  transfer_.reset();
}

// Checks the head of the transfer that asked for bytes from `from`: a 206
// must place them there, a 200 turns the source to reading in order.
bool HttpRangeSource::ReadHead(int64_t from) {
  std::lock_guard<std::mutex> lock(transfer_->mutex);
  const int32_t status = transfer_->status;
  // A 206 must start at the requested offset; a total of "*" leaves size_ as it was.
  if (status == 206) {
    ContentRange range;
    if (!ParseContentRange(HeaderValue(transfer_->headers, "Content-Range"), &range) ||
        range.first != from) {
      error_ = "unexpected Content-Range";
      return false;
    }
    if (range.total >= 0)
      size_ = range.total;
    return true;
  }
  // Without a usable Content-Length the size stays unknown and reads run until the transfer ends.
  if (status == 200) {
    ranged_ = false;
    int64_t length = -1;
    if (base::StringToInt64(HeaderValue(transfer_->headers, "Content-Length"), &length) &&
        length >= 0) {
      size_ = length;
    }
    return true;
  }
  error_ = "HTTP status " + std::to_string(status);
  return false;
}

const HttpRangeSource::Chunk* HttpRangeSource::FetchChunk(int64_t start) {
  // Capped at the last byte when the size is known: with size_ 1000 and a chunk reaching past it,
  // last is 999.
  int64_t last = start + kChunkBytes - 1;
  if (size_ >= 0)
    last = std::min(last, size_ - 1);
  // The older chunk goes first: a chunk and the one arriving are all we hold.
  Chunk& slot = chunks_[oldest_];
  // Emptied before the request so that a failure leaves no stale bytes in it.
  slot = Chunk();
  // Cleared so that a null return with no error means the source has turned to reading in order.
  error_.clear();
  if (!StartTransfer(start, last) || !ReadHead(start))
    return nullptr;
  if (!ranged_) {
    // The transfer is the whole body in order; ReadOrdered takes it on.
    RunHook();
    return nullptr;
  }
  if (!WaitForTransfer([this] { return transfer_->full; }))
    return nullptr;
  RunHook();
  bool complete = false;
  {
    std::lock_guard<std::mutex> lock(transfer_->mutex);
    slot.start = start;
    slot.bytes = std::move(transfer_->data);
    const int64_t end = start + static_cast<int64_t>(slot.bytes.size());
    // A chunk is whole when it filled its limit, or when the transfer ended at the end of the
    // resource.
    complete = transfer_->full || (transfer_->ended && (size_ < 0 || end >= size_));
    if (!complete)
      error_ = transfer_->failed ? transfer_->failure : "connection closed early";
  }
  // For a full transfer this cancels the body past the chunk.
  StopTransfer();
  // A chunk that broke off is kept for the bytes it has; error_ tells why it
  // ends early.
  if (!complete && slot.bytes.empty()) {
    slot = Chunk();
    return nullptr;
  }
  // The slot just filled becomes the newest, so the next fetch replaces the other one.
  oldest_ = 1 - oldest_;
  return &slot;
}

bool HttpRangeSource::Seek(int64_t offset) {
  // Only moves the position; offset equal to the size is allowed, and the next Read then returns
  // 0.
  if (offset < 0 || (size_ >= 0 && offset > size_))
    return false;
  position_ = offset;
  return true;
}

int64_t HttpRangeSource::Read(uint8_t* buffer, int64_t size) {
  if (size <= 0 || (size_ >= 0 && position_ >= size_))
    return 0;
  // Clamps the request to the bytes left when the size is known.
  if (size_ >= 0)
    size = std::min(size, size_ - position_);
  return ranged_ ? ReadRanged(buffer, size) : ReadOrdered(buffer, size);
}

int64_t HttpRangeSource::ReadRanged(uint8_t* buffer, int64_t size) {
  const Chunk* found = nullptr;
  for (const Chunk& chunk : chunks_) {
    if (chunk.start >= 0 && position_ >= chunk.start &&
        position_ < chunk.start + static_cast<int64_t>(chunk.bytes.size())) {
      found = &chunk;
    }
  }
  if (!found) {
    // Rounds down to a chunk boundary: with 4096-byte chunks, position 5000 fetches from 4096.
    found = FetchChunk(position_ / kChunkBytes * kChunkBytes);
    // The fetch may have found a 200 answer; its transfer is then already running for ReadOrdered.
    if (!ranged_)
      return ReadOrdered(buffer, size);
    if (!found)
      return -1;
    // A chunk that broke off before position_ gives 0 without an error and -1 with one.
    if (position_ >= found->start + static_cast<int64_t>(found->bytes.size()))
      return error_.empty() ? 0 : -1;
  }
  const int64_t offset = position_ - found->start;
  // May return fewer bytes than asked at a chunk's end; the next Read continues from there.
  const int64_t count =
      std::min(size, static_cast<int64_t>(found->bytes.size()) - offset);
  std::memcpy(buffer, found->bytes.data() + offset, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t HttpRangeSource::ReadOrdered(uint8_t* buffer, int64_t size) {
  bool restart = !transfer_;
  if (transfer_) {
    std::lock_guard<std::mutex> lock(transfer_->mutex);
    // Bytes before base are gone, so any earlier position needs a new transfer.
    restart = position_ < transfer_->base;
  }
  // A backward seek: the body again from its beginning.
  if (restart) {
    if (!StartTransfer(0, -1) || !ReadHead(0))
      return -1;
    RunHook();
  }
  for (;;) {
    bool resume = false;
    int64_t count = 0;
    size_t received = 0;
    {
      std::lock_guard<std::mutex> lock(transfer_->mutex);
      Transfer& t = *transfer_;
      // Bytes before the position are done with.
      const auto drop = static_cast<size_t>(
          std::min<int64_t>(position_ - t.base, static_cast<int64_t>(t.held())));
      t.consumed += drop;
      t.base += static_cast<int64_t>(drop);
      // Compacts only after a full chunk's worth is consumed rather than on every read.
      if (t.consumed >= static_cast<size_t>(kChunkBytes)) {
        t.data.erase(t.data.begin(), t.data.begin() + static_cast<ptrdiff_t>(t.consumed));
        t.consumed = 0;
      }
      // Resumes once the next piece can no longer overrun kMaxHeldBytes.
      if (t.paused && static_cast<int64_t>(t.held() + t.largest_piece) <= kMaxHeldBytes) {
        t.paused = false;
        resume = true;
      }
      if (position_ == t.base && t.held() > 0) {
        count = std::min(size, static_cast<int64_t>(t.held()));
        std::memcpy(buffer, t.data.data() + t.consumed, static_cast<size_t>(count));
      } else if (t.failed) {
        error_ = t.failure;
        count = -1;
      } else if (t.ended) {
        return 0;
      }
      // The snapshot taken here lets the wait below return as soon as any new byte arrives.
      received = t.data.size();
    }
    // Never under the transfer's lock: the client's callbacks take it
    // under the client's.
    if (resume)
      client_->ResumeRepeatDownloading(transfer_id_);
    if (count != 0) {
      if (count > 0)
        position_ += count;
      return count;
    }
    if (!WaitForTransfer([this, received] { return transfer_->data.size() > received; }))
      return -1;
    RunHook();
  }
}

}  // namespace tamrel::audio
