// The CDN configuration's downloads over the HTTP client: a new client for
// every download, with 5 s time-outs and the process's SOCKS5 proxy when its
// HTTP flag is set. Destroying the fetcher destroys the client, which cancels
// the request without a callback.
#ifndef TAMREL_BASE_CDN_CONFIG_HTTP_CDN_CONFIG_FETCHER_H_
#define TAMREL_BASE_CDN_CONFIG_HTTP_CDN_CONFIG_FETCHER_H_

#include <memory>

#include "tamrel_base/cdn_config/cdn_config_fetcher.h"

namespace tamrel {

// Never null.
std::unique_ptr<CdnConfigFetcher> CreateHttpCdnConfigFetcher();

}  // namespace tamrel

#endif  // TAMREL_BASE_CDN_CONFIG_HTTP_CDN_CONFIG_FETCHER_H_
