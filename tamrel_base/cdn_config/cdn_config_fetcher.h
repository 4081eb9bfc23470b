// CdnConfigFetcher: the one HTTP exchange the CDN configuration needs, a GET
// with headers whose end comes back once with the transfer state and the
// whole response. The HTTP client sits behind it; tests script it.
//
// The configuration makes a new fetcher for every download and destroys it
// when the download has been handled. Destroying a fetcher cancels its
// request: `done` then never runs. `done` may run on any thread, at most once,
// and must only hand the result on (it must not destroy the fetcher).
#ifndef TAMREL_BASE_CDN_CONFIG_CDN_CONFIG_FETCHER_H_
#define TAMREL_BASE_CDN_CONFIG_CDN_CONFIG_FETCHER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/base/callback.h"
#include "tamrel_base/core/shared_buffer.h"

namespace tamrel {

class CdnConfigFetcher {
 public:
  // The end states of the HTTP client, by the same numbers.
  enum class State : int32_t { kFailed = 1, kCompleted = 2 };

  struct Response {
    int32_t code = 0;  // the HTTP status
    std::map<std::string, std::string> headers;
    SharedBuffer body;
  };

  // kFailed comes without a response; kCompleted with one, whatever its status.
  using DoneCallback = base::OnceCallback<void(State, std::unique_ptr<Response>)>;

  // The client settings of these downloads.
  static constexpr int32_t kTimeoutMs = 5000;

  virtual ~CdnConfigFetcher() = default;

  // Sends "GET" `url` with exactly `headers`.
  virtual void Get(const std::string& url,
                   const std::map<std::string, std::string>& headers,
                   DoneCallback done) = 0;
};

// Makes the fetcher of one download; may return null when no HTTP client can
// be had, which ends that download at once.
using CdnConfigFetcherFactory = base::RepeatingCallback<std::unique_ptr<CdnConfigFetcher>()>;

}  // namespace tamrel

#endif  // TAMREL_BASE_CDN_CONFIG_CDN_CONFIG_FETCHER_H_
