// The environment of the access, report, proxy and time endpoints, with one
// switch text per application id.
//
// The process-wide object is made on first use at type 0 ("default") for
// application id 0 and never destroyed. SwitchEnvByAPI stores a text for an id
// and applies it; SetSdkAppId applies the text stored for an id (else the one
// for id 0, else a type chosen by the id's range). Stored texts are kept for
// the life of the process. Any thread: one lock guards the fields, switches
// are applied one at a time, and getters hand out copies that always belong
// to one applied environment.
#ifndef TAMREL_BASE_ENVIRONMENT_PEMZ_ENV_CONFIG_H_
#define TAMREL_BASE_ENVIRONMENT_PEMZ_ENV_CONFIG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tamrel_base/environment/env_type.h"

namespace tamrel {

struct PemzAccessEnv {
  std::vector<std::string> access_ip;
  std::vector<uint32_t> access_udp_ports;
  std::vector<uint32_t> access_tcp_ports;
  std::vector<std::string> access_hosts;
  std::vector<std::string> sdk_proxy_hosts;
  std::string access_public_key;
  uint32_t config_udp_port = 0;
  uint32_t config_tcp_port = 0;

  bool operator==(const PemzAccessEnv&) const = default;
};

struct PemzLogEnv {
  std::string sign_url;
  std::string wrb_url;
  std::string report_url;

  bool operator==(const PemzLogEnv&) const = default;
};

struct HyxEnv {
  std::vector<std::string> hyx_hosts_1;
  std::vector<std::string> hyx_hosts_2;
  std::vector<std::string> hyx_hosts_3;

  bool operator==(const HyxEnv&) const = default;
};

struct PemzProxyEnv {
  std::string domain;
  int32_t sdk_appid = 0;  // 0: no proxy application id

  bool operator==(const PemzProxyEnv&) const = default;
};

class PemzEnvConfig {
 public:
  static PemzEnvConfig* GetInstance();

  virtual EnvType GetEnvType() = 0;
  // An environment name or a JSON switch document; 0 when accepted, -1 for a
  // null text or a text that is neither a name nor a JSON object, which
  // changes nothing.
  virtual int32_t SwitchEnvByAPI(uint32_t sdk_app_id, const char* env_config) = 0;
  virtual void SetSdkAppId(uint32_t sdk_app_id) = 0;
  virtual PemzAccessEnv GetAccessEnv() = 0;
  virtual PemzLogEnv GetLogEnv() = 0;
  virtual HyxEnv GetHyxEnv() = 0;
  virtual PemzProxyEnv GetProxyEnv() = 0;
  virtual std::vector<std::string> GetPingIpList() = 0;
  virtual std::string GetSpeedTestUrl() = 0;
  virtual std::string GetEndReportUrl() = 0;
  virtual std::string GetTimeDomain() = 0;
  virtual std::string GetCloudApiUrl() = 0;
  virtual std::string GetKibanaDomain() = 0;
  virtual std::string GetIotDomain() = 0;
  virtual ~PemzEnvConfig() = default;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_ENVIRONMENT_PEMZ_ENV_CONFIG_H_
