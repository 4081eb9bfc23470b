// The environment switch document: a JSON object whose optional sections set
// the endpoints of PemzEnvConfig. Read strictly (no trailing commas) with at
// most 200 levels of nesting.
//
// Each section reader fills only what its section holds and returns whether it
// found what it reads; a missing section or a key of the wrong type changes
// nothing. "Integer" means a number the reader keeps as a signed 32-bit
// integer (no fraction, no exponent, in range). Pure functions; any thread.
#ifndef TAMREL_BASE_ENVIRONMENT_IMPL_ENV_JSON_PARSER_H_
#define TAMREL_BASE_ENVIRONMENT_IMPL_ENV_JSON_PARSER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json/values.h"
#include "tamrel_base/environment/pemz_env_config.h"

namespace tamrel {

// The document's top-level object; no value for invalid JSON, too deep a
// nesting or any other top-level value.
std::optional<base::Value::Dict> ParseSwitchDocument(std::string_view text);

// True for "disable_buildin_env" given as true or a non-zero integer.
bool ReadDisableBuildInEnv(const base::Value::Dict& document);

// "pemz_env": the access addresses, ports, host and key.
bool ReadAccessEnv(const base::Value::Dict& document, PemzAccessEnv* access);
// "pemz_env"/"speed_test"/"req_url".
bool ReadSpeedTestUrl(const base::Value::Dict& document, std::string* speed_test_url);
// "pemz_env"/"end_report".
bool ReadEndReportUrl(const base::Value::Dict& document, std::string* end_report);
// "log_env": "sign_url", "wrb_url", "report_url".
bool ReadLogEnv(const base::Value::Dict& document, PemzLogEnv* log);
// "ping_env"/"ip_list": replaces the list only with at least one string.
bool ReadPingIpList(const base::Value::Dict& document, std::vector<std::string>* ip_list);
// "kibana_env"/"domain".
bool ReadKibanaDomain(const base::Value::Dict& document, std::string* kibana_domain);
// "proxy_env": "domain", and the integer "sdk_appid" it requires; false (with
// an error line) when that is missing or not an integer.
bool ReadProxyEnv(const base::Value::Dict& document, PemzProxyEnv* proxy);
// "iot_env"/"domain".
bool ReadIotDomain(const base::Value::Dict& document, std::string* iot_domain);

}  // namespace tamrel

#endif  // TAMREL_BASE_ENVIRONMENT_IMPL_ENV_JSON_PARSER_H_
