/*
 * Parses the switch document and reads each of its sections into caller-owned records.
 * ParseSwitchDocument must succeed first; each reader then takes the resulting object. A reader
 * returns whether its section or key was found. Fields absent from the document leave the target's
 * existing value untouched, so callers can pre-fill defaults.
 */
#include "tamrel_base/environment/impl/env_json_parser.h"

#include <utility>

#include "platform/base/json/json_reader.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {
namespace {

// The nesting limit handed to the JSON reader; deeper documents fail to parse.
constexpr size_t kMaxDepth = 200;

// Non-string items are dropped silently: ["a", 1, "b"] gives {"a", "b"}.
std::vector<std::string> StringsOf(const base::Value::List& list) {
  std::vector<std::string> strings;
  for (const base::Value& item : list) {
    if (item.is_string())
      strings.push_back(item.GetString());
  }
  return strings;
}

// Ports are taken as given: no range check.
std::vector<uint32_t> PortsOf(const base::Value::List& list) {
  // Non-integer items are dropped, and a negative integer wraps on the cast: -1 becomes
  // 4294967295.
  std::vector<uint32_t> ports;
  for (const base::Value& item : list) {
    if (item.is_int())
      ports.push_back(static_cast<uint32_t>(item.GetInt()));
  }
  return ports;
}

// The port is left as it was when the key is missing or is not an integer.
void ReadPort(const base::Value::Dict& section, std::string_view key, uint32_t* port) {
  const base::Value* value = section.Find(key);
  if (value != nullptr && value->is_int())
    *port = static_cast<uint32_t>(value->GetInt());
}

// The string `key` of the object `section`, or null.
const std::string* FindSectionString(const base::Value::Dict& document, std::string_view section,
                                     std::string_view key) {
  // This gives null when the section is missing or is not an object.
  const base::Value::Dict* dict = document.FindDict(section);
  return dict != nullptr ? dict->FindString(key) : nullptr;
}

bool AssignIfFound(const std::string* found, std::string* target) {
  if (found == nullptr)
    return false;
  *target = *found;
  return true;
}

}  // namespace

std::optional<base::Value::Dict> ParseSwitchDocument(std::string_view text) {
  // Parsing is strict RFC JSON; a top level that parses but is not an object, such as an array or
  // a number, also gives nullopt.
  std::optional<base::Value> value = base::JSONReader::Read(text, base::JSON_PARSE_RFC, kMaxDepth);
  if (!value || !value->is_dict())
    return std::nullopt;
  return std::move(value->GetDict());
}

bool ReadDisableBuildInEnv(const base::Value::Dict& document) {
  // Absent gives false. A bool is used as it is, and an integer counts as true when non-zero. Any
  // other type, such as the string "true", gives false.
  const base::Value* value = document.Find("disable_buildin_env");
  if (value == nullptr)
    return false;
  if (value->is_bool())
    return value->GetBool();
  return value->is_int() && value->GetInt() != 0;
}

bool ReadAccessEnv(const base::Value::Dict& document, PemzAccessEnv* access) {
  // This returns true whenever pemz_env is an object, even if none of its keys were read.
  const base::Value::Dict* pemz = document.FindDict("pemz_env");
  if (pemz == nullptr)
    return false;
  if (const base::Value::List* ips = pemz->FindList("access_ip"))
    access->access_ip = StringsOf(*ips);
  if (const base::Value::List* ports = pemz->FindList("access_udp_ports"))
    access->access_udp_ports = PortsOf(*ports);
  if (const base::Value::List* ports = pemz->FindList("access_tcp_ports"))
    access->access_tcp_ports = PortsOf(*ports);
  ReadPort(*pemz, "config_udp_port", &access->config_udp_port);
  ReadPort(*pemz, "config_tcp_port", &access->config_tcp_port);
  // A present access_host clears both lists even when it is empty, leaving no hosts at all.
  if (const std::string* host = pemz->FindString("access_host")) {
    // One host replaces both host lists.
    access->sdk_proxy_hosts.clear();
    access->access_hosts.clear();
    if (!host->empty())
      access->access_hosts.push_back(*host);
  }
  if (const std::string* key = pemz->FindString("access_public_key"))
    access->access_public_key = *key;
  return true;
}

bool ReadSpeedTestUrl(const base::Value::Dict& document, std::string* speed_test_url) {
  const base::Value::Dict* pemz = document.FindDict("pemz_env");
  // The URL must sit at pemz_env.speed_test.req_url as a string; the target changes only on
  // success.
  return pemz != nullptr &&
         AssignIfFound(FindSectionString(*pemz, "speed_test", "req_url"), speed_test_url);
}

bool ReadEndReportUrl(const base::Value::Dict& document, std::string* end_report) {
  return AssignIfFound(FindSectionString(document, "pemz_env", "end_report"), end_report);
}

bool ReadLogEnv(const base::Value::Dict& document, PemzLogEnv* log) {
  const base::Value::Dict* section = document.FindDict("log_env");
  if (section == nullptr)
    return false;
  AssignIfFound(section->FindString("sign_url"), &log->sign_url);
  AssignIfFound(section->FindString("wrb_url"), &log->wrb_url);
  AssignIfFound(section->FindString("report_url"), &log->report_url);
  return true;
}

bool ReadPingIpList(const base::Value::Dict& document, std::vector<std::string>* ip_list) {
  const base::Value::Dict* section = document.FindDict("ping_env");
  // False when the list is missing or has no strings after filtering; ip_list is then left
  // unchanged.
  const base::Value::List* list = section != nullptr ? section->FindList("ip_list") : nullptr;
  if (list == nullptr)
    return false;
  std::vector<std::string> strings = StringsOf(*list);
  if (strings.empty())
    return false;
  *ip_list = std::move(strings);
  return true;
}

bool ReadKibanaDomain(const base::Value::Dict& document, std::string* kibana_domain) {
  return AssignIfFound(FindSectionString(document, "kibana_env", "domain"), kibana_domain);
}

bool ReadProxyEnv(const base::Value::Dict& document, PemzProxyEnv* proxy) {
  const base::Value::Dict* section = document.FindDict("proxy_env");
  if (section == nullptr)
    return false;
  // The domain is assigned before sdk_appid is checked, so a false return may still have changed
  // proxy->domain.
  AssignIfFound(section->FindString("domain"), &proxy->domain);
  const base::Value* sdk_appid = section->Find("sdk_appid");
  if (sdk_appid == nullptr || !sdk_appid->is_int()) {
    // The log call is named LogPrintOnChange, so the same failure is presumably not repeated on
    // every read.
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__,
                     "No valid sdk_appid in proxy_env, which must be int type.");
    return false;
  }
  proxy->sdk_appid = sdk_appid->GetInt();
  return true;
}

bool ReadIotDomain(const base::Value::Dict& document, std::string* iot_domain) {
  // iot_env.domain is read the same way as the kibana domain.
  return AssignIfFound(FindSectionString(document, "iot_env", "domain"), iot_domain);
}

}  // namespace tamrel
