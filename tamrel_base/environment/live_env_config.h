// The environment of the live-service endpoints and the records built for it.
//
// The process-wide object is made on first use at code 0 (domestic) and never
// destroyed. Its type is a built-in table code (env_type.h): 1 gives the test
// remote configuration, 7 the international data collection, 6 empty records.
// SetEnvType changes it only until a SwitchEnvByAPI text is accepted; from then
// on only further switches do. Any thread: one lock guards the fields, and
// getters hand out copies.
#ifndef TAMREL_BASE_ENVIRONMENT_LIVE_ENV_CONFIG_H_
#define TAMREL_BASE_ENVIRONMENT_LIVE_ENV_CONFIG_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tamrel {

struct RemoteConfigEnv {
  std::string app_id;
  std::string product;
  std::string url;
  std::string public_key;  // base64 of a P-256 SubjectPublicKeyInfo
  std::vector<std::string> urls;
  std::vector<std::string> domain_words;

  bool operator==(const RemoteConfigEnv&) const = default;
};

struct LiveServiceUrls {
  std::string home_url;
  std::string cdn_dns_query_url;
  std::string pull_addr_url;
  std::string pull_addr_ipv6_url;
  std::string room_url_prefix;
  std::vector<std::string> room_url_alternates;
  std::string flv_mock_url;
  std::string hls_mock_url;
  std::string rtmp_mock_url;
  std::vector<std::string> p2p_hosts;
  std::string data_collect_url;

  bool operator==(const LiveServiceUrls&) const = default;
};

struct SchedulerEnv {
  std::string scheduler_host;
  std::vector<std::string> signal_scheduler_hosts;
  std::vector<std::string> signal_scheduler_ips;

  bool operator==(const SchedulerEnv&) const = default;
};

class LiveEnvConfig {
 public:
  static LiveEnvConfig* GetInstance();

  virtual uint32_t GetEnvType() = 0;
  virtual void SetEnvType(uint32_t type) = 0;
  // An environment name or a JSON object (which empties the records); 0 when
  // accepted, -1 for a null, empty or invalid text, which changes nothing.
  virtual int32_t SwitchEnvByAPI(const char* env_config) = 0;
  virtual RemoteConfigEnv GetRemoteConfigEnv() = 0;
  virtual LiveServiceUrls GetLiveServiceUrls() = 0;
  virtual SchedulerEnv GetSchedulerEnv() = 0;
  virtual ~LiveEnvConfig() = default;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_ENVIRONMENT_LIVE_ENV_CONFIG_H_
