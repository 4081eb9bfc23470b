// GlobalCdnConfig: the process's CDN configuration, a JSON document of device
// lists that the service side publishes as an enciphered zip archive.
//
// The state is made by Initialize or by the first other call and never
// destroyed. It keeps its document in the global key/value store and the CDN
// configuration folder (base::DIR_CDN_CONFIG) and does all its work but Get
// on the low-priority queue (CdnConfigState tells the rules). Downloads go
// through the HTTP client (http_cdn_config_fetcher.h); while the URL list or
// the key is empty, nothing is downloaded. Every call is safe from any thread.
#ifndef TAMREL_BASE_CDN_CONFIG_GLOBAL_CDN_CONFIG_H_
#define TAMREL_BASE_CDN_CONFIG_GLOBAL_CDN_CONFIG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tamrel_base/cdn_config/cdn_config_fetcher.h"

namespace tamrel {

class GlobalCdnConfig {
 public:
  static void Initialize();
  // `key_text`: base64 of a PEM RSA public key. Posted to the low-priority
  // queue (run there at once when called on it).
  static void SetUrls(const std::vector<std::string>& urls, const std::string& key_text);
  // The server-configuration source of the built-in environment table for
  // LiveEnvConfig's current type, handed to SetUrls; run once the library is
  // initialised.
  static void SetUrlsFromEnvironment();
  static std::vector<std::string> Get(uint32_t key_id);

  // Replaces the HTTP client in later downloads; a null factory restores it.
  static void SetFetcherFactoryForTesting(CdnConfigFetcherFactory factory);

  GlobalCdnConfig() = delete;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_CDN_CONFIG_GLOBAL_CDN_CONFIG_H_
