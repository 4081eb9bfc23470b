/*
 * Builds the endpoint records of an environment type from stored tables whose strings are base64
 * text, decoded here on every call. BuildInAccessEnv fills in the access ports for every type and
 * adds the host lists from one stored access table per listed type. BuildInPemzEnvRecords adds the
 * other records from a domestic, an international or a test region. BuildPemzEnvRecords turns a
 * switch text into a type; for the custom type it also parses the text as a document and lets each
 * section it can read overwrite the built-in record.
 */
#include "tamrel_base/environment/impl/pemz_env_records.h"

#include <optional>

#include "tamrel_base/environment/env_decode.h"
#include "tamrel_base/environment/impl/env_json_parser.h"
#include "tamrel_base/environment/impl/env_stored_tables.h"

namespace tamrel {
namespace {

namespace tables = env_tables;

// Only the two GDPR types count as international; every other type, unlisted ones included, reads
// the domestic tables.
bool IsInternational(EnvType type) {
  return type == kEnvTypeGdpr || type == kEnvTypeNewGdpr;
}

PemzAccessEnv BuildInAccessEnv(EnvType type) {
  PemzAccessEnv access;
  // The port lists and configuration ports are set before the switch, so even a type with no
  // stored access table returns its ports.
  access.access_udp_ports = {8000, 8080, 16285};
  access.access_tcp_ports = {443, 13275, 23275};
  access.config_udp_port = kDefaultConfigUdpPort;
  access.config_tcp_port = kDefaultConfigTcpPort;
  const tables::StoredAccess* stored = nullptr;
  switch (type) {
    case kEnvTypeDefault:
    case kEnvTypeDefaultOld:
    case kEnvTypeCustom:
      stored = &tables::kDefaultAccess;
      break;
    case kEnvTypeDevelopment:
      stored = &tables::kDevelopmentAccess;
      break;
    case kEnvTypeExperience:
      stored = &tables::kExperienceAccess;
      break;
    case kEnvTypePstn:
      stored = &tables::kPstnAccess;
      break;
    case kEnvTypeGdpr:
    case kEnvTypeNewGdpr:
      stored = &tables::kInternationalAccess;
      break;
    case kEnvTypeIot:
      stored = &tables::kIotAccess;
      break;
    // Unlisted types return here with empty address and host lists, because stored is still null
    // and must not be read below.
    default:  // above 8: ports only
      return access;
  }
  access.access_ip = Base64DecodeList(stored->access_ip);
  access.access_hosts = Base64DecodeList(stored->access_hosts);
  access.sdk_proxy_hosts = Base64DecodeList(stored->sdk_proxy_hosts);
  return access;
}

}  // namespace

PemzEnvRecords BuildInPemzEnvRecords(EnvType type) {
  const bool international = IsInternational(type);
  const tables::StoredPemzRegion& region =
      international ? tables::kInternationalPemz : tables::kDomesticPemz;
  // Fields with a test value pick it for their own types only.
  const tables::StoredPemzRegion& end_report_region =
      type == kEnvTypeDevelopment || type == kEnvTypeExperience ? tables::kTestPemz : region;
  // Example: the experience type takes its end report from the test table but its hyx hosts, proxy
  // domain and speed test URL from the domestic region, while the development type takes all four
  // from the test table.
  const tables::StoredPemzRegion& development_region =
      type == kEnvTypeDevelopment ? tables::kTestPemz : region;

  PemzEnvRecords records;
  records.access = BuildInAccessEnv(type);
  records.log.sign_url = Base64DecodeToString(region.log_sign_url);
  records.log.wrb_url = Base64DecodeToString(region.log_wrb_url);
  records.log.report_url = Base64DecodeToString(region.log_report_url);
  records.hyx.hyx_hosts_1 = Base64DecodeList(development_region.hyx_hosts[0]);
  records.hyx.hyx_hosts_2 = Base64DecodeList(development_region.hyx_hosts[1]);
  records.hyx.hyx_hosts_3 = Base64DecodeList(development_region.hyx_hosts[2]);
  records.proxy.domain = Base64DecodeToString(development_region.proxy_domain);
  // The ping list follows only the international flag and never the test table.
  records.ip_list =
      Base64DecodeList(international ? tables::kInternationalPingList : tables::kDomesticPingList);
  records.end_report = Base64DecodeToString(end_report_region.end_report);
  records.speed_test_url = Base64DecodeToString(development_region.speed_test_url);
  records.time_domain = Base64DecodeToString(region.time_domain);
  // The cloud API URL is the same for every type.
  records.cloud_api_url = Base64DecodeToString(tables::kCloudApiUrl);
  records.kibana_domain = UrlForApp(region.kibana_domain.primary, region.kibana_domain.fallback);
  return records;
}

PemzEnvRecords EmptyPemzEnvRecords() {
  PemzEnvRecords records;
  records.access.config_udp_port = kDefaultConfigUdpPort;
  records.access.config_tcp_port = kDefaultConfigTcpPort;
  return records;
}

PemzEnvRecords BuildPemzEnvRecords(std::string_view env_config) {
  const EnvType type = EnvTypeFromName(std::string(env_config));
  PemzEnvRecords records = BuildInPemzEnvRecords(type);
  // Every type other than custom is final here; only a custom text is parsed again as a document.
  if (type != kEnvTypeCustom)
    return records;
  const std::optional<base::Value::Dict> document = ParseSwitchDocument(env_config);
  // A text that fails to parse keeps the custom type's built-in records.
  if (!document)
    return records;
  // Dropping the built-in values must come before the readers, so each readable section lands on
  // empty records and any section the document lacks stays empty, apart from the two configuration
  // ports. The hyx hosts, time domain and cloud API URL have no reader, so they keep whatever this
  // step leaves.
  if (ReadDisableBuildInEnv(*document))
    records = EmptyPemzEnvRecords();
  ReadAccessEnv(*document, &records.access);
  ReadLogEnv(*document, &records.log);
  ReadPingIpList(*document, &records.ip_list);
  ReadKibanaDomain(*document, &records.kibana_domain);
  ReadSpeedTestUrl(*document, &records.speed_test_url);
  ReadEndReportUrl(*document, &records.end_report);
  ReadProxyEnv(*document, &records.proxy);
  ReadIotDomain(*document, &records.iot_domain);
  return records;
}

}  // namespace tamrel
