// Every endpoint record of PemzEnvConfig, and how they are built for an
// environment: from the built-in values of a type, or, for a switch document
// (type 6), from the document laid over the built-in values of type 6.
// Pure functions returning new records; any thread.
#ifndef TAMREL_BASE_ENVIRONMENT_IMPL_PEMZ_ENV_RECORDS_H_
#define TAMREL_BASE_ENVIRONMENT_IMPL_PEMZ_ENV_RECORDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "tamrel_base/environment/env_type.h"
#include "tamrel_base/environment/pemz_env_config.h"

namespace tamrel {

struct PemzEnvRecords {
  PemzAccessEnv access;
  PemzLogEnv log;
  HyxEnv hyx;
  PemzProxyEnv proxy;
  std::vector<std::string> ip_list;
  std::string end_report;
  std::string speed_test_url;
  std::string time_domain;
  std::string cloud_api_url;
  std::string kibana_domain;
  std::string iot_domain;

  bool operator==(const PemzEnvRecords&) const = default;
};

inline constexpr uint32_t kDefaultConfigUdpPort = 9000;
inline constexpr uint32_t kDefaultConfigTcpPort = 37528;

PemzEnvRecords BuildInPemzEnvRecords(EnvType type);
// What a document that drops the built-in values starts from: nothing but
// the two configuration ports.
PemzEnvRecords EmptyPemzEnvRecords();
// The records for a switch text: an environment name, or a switch document
// (any other text), whose unreadable parts leave the built-in values.
PemzEnvRecords BuildPemzEnvRecords(std::string_view env_config);

}  // namespace tamrel

#endif  // TAMREL_BASE_ENVIRONMENT_IMPL_PEMZ_ENV_RECORDS_H_
