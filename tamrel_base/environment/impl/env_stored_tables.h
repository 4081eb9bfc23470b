// The built-in endpoint tables in their stored form: every URL, host name and
// address (and the remote-configuration product and domain words) as padded
// standard base64 of its text, decoded into a fresh string on every use. The
// application ids and public keys are stored as they are handed out.
//
// The default definitions name only reserved hosts and documentation address
// blocks. A deployment replaces all of them at once by pointing the CMake
// cache variable KELVORA_ENV_STORED_TABLES at its own definition file.
// Constant data; any thread.
#ifndef TAMREL_BASE_ENVIRONMENT_IMPL_ENV_STORED_TABLES_H_
#define TAMREL_BASE_ENVIRONMENT_IMPL_ENV_STORED_TABLES_H_

#include <span>
#include <string_view>

namespace tamrel::env_tables {

using StoredList = std::span<const std::string_view>;

// A primary and a fallback URL for UrlForApp.
struct StoredAppUrl {
  std::string_view primary;
  std::string_view fallback;
};

// One region of BuildInEnv.
struct StoredBuildInRegion {
  std::string_view config_archive_url;
  std::string_view model_base_url;
  std::string_view audio_plugin_url;
  std::string_view log_sign_url;
  std::string_view dump_url;
  std::string_view log_report_url;
  StoredList extra_model_dirs;  // six, extra_model_dir_1 first
};

extern const StoredBuildInRegion kDomesticBuildIn;
extern const StoredBuildInRegion kInternationalBuildIn;
extern const std::string_view kMusicPlayApiUrl;
// Base64 of a PEM SubjectPublicKeyInfo (RSA-1024); its consumer decodes it.
extern const std::string_view kServerConfigPublicKey;

// The remote-configuration service as seen by LiveEnvConfig.
struct StoredRemoteConfig {
  std::string_view app_id;      // UUID text
  std::string_view public_key;  // base64 of a P-256 SubjectPublicKeyInfo
};

extern const StoredRemoteConfig kTestRemoteConfig;        // code 1
extern const StoredRemoteConfig kProductionRemoteConfig;  // other codes
extern const std::string_view kRemoteConfigTestUrl;
extern const StoredAppUrl kRemoteConfigUrl;
extern const StoredAppUrl kRemoteConfigSecondUrl;
extern const std::string_view kRemoteConfigProduct;
extern const StoredList kRemoteConfigDomainWords;

struct StoredLiveServiceUrls {
  std::string_view home_url;
  std::string_view cdn_dns_query_url;
  std::string_view pull_addr_url;
  std::string_view pull_addr_ipv6_url;
  std::string_view room_url_prefix;
  StoredList room_url_alternates;
  std::string_view flv_mock_url;
  std::string_view hls_mock_url;
  std::string_view rtmp_mock_url;
  StoredList p2p_hosts;
};

extern const StoredLiveServiceUrls kLiveServiceUrls;
extern const StoredAppUrl kDomesticDataCollectUrl;
extern const StoredAppUrl kInternationalDataCollectUrl;

struct StoredScheduler {
  std::string_view scheduler_host;
  StoredList signal_scheduler_hosts;
  StoredList signal_scheduler_ips;
};

extern const StoredScheduler kScheduler;

// The per-region values of PemzEnvConfig. The test region fills only the
// fields that have a test value (end report, proxy, speed test, HYX hosts).
struct StoredPemzRegion {
  std::string_view end_report;
  std::string_view proxy_domain;
  std::string_view speed_test_url;
  std::string_view time_domain;
  StoredAppUrl kibana_domain;
  std::string_view log_sign_url;
  std::string_view log_wrb_url;
  std::string_view log_report_url;
  StoredList hyx_hosts[3];
};

extern const StoredPemzRegion kDomesticPemz;
extern const StoredPemzRegion kInternationalPemz;
extern const StoredPemzRegion kTestPemz;
extern const StoredList kDomesticPingList;
extern const StoredList kInternationalPingList;
extern const std::string_view kCloudApiUrl;

// Access addresses and hosts; the ports are fixed and not stored.
struct StoredAccess {
  StoredList access_ip;
  StoredList access_hosts;
  StoredList sdk_proxy_hosts;
};

extern const StoredAccess kDefaultAccess;        // types 0, 4, 6
extern const StoredAccess kDevelopmentAccess;    // 1
extern const StoredAccess kExperienceAccess;     // 2
extern const StoredAccess kPstnAccess;           // 3
extern const StoredAccess kInternationalAccess;  // 5, 7
extern const StoredAccess kIotAccess;            // 8

}  // namespace tamrel::env_tables

#endif  // TAMREL_BASE_ENVIRONMENT_IMPL_ENV_STORED_TABLES_H_
