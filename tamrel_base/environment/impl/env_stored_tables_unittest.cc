/*
 * Checks the stored environment tables. The built-in key must be a PEM public key that openssl
 * reads as 1024-bit, and the two live remote configurations must carry different prime256v1 keys
 * and app ids with a fixed dash layout. When KELVORA_ENV_DEFAULT_TABLES is defined, the second
 * test gathers the built-in URLs, the live records for several codes and the pemz records for
 * types 0 to 9 into one vector. It then requires every non-empty entry to be a loopback or
 * documentation address, or a host under a reserved suffix. The key test runs /usr/bin/openssl
 * through a shell, so the machine running it needs that binary.
 */
#include "tamrel_base/environment/impl/env_stored_tables.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tamrel_base/environment/build_in_env.h"
#include "tamrel_base/environment/env_decode.h"
#include "tamrel_base/environment/env_unittest_util.h"
#include "tamrel_base/environment/impl/live_env_config_impl.h"
#include "tamrel_base/environment/impl/pemz_env_records.h"

namespace tamrel {
namespace {

// The text `openssl pkey` prints for a public key in base64 of `form`.
std::string OpensslKeyText(const std::string& base64, const char* form) {
  // The base64 text goes inside single quotes, is decoded by openssl into raw key bytes and piped
  // into pkey. Stderr is merged with stdout, so a parse failure produces an error message instead
  // of the expected fields, and the callers' find then fails.
  return test::CommandOutput("printf %s '" + base64 +
                             "' | /usr/bin/openssl base64 -d -A | /usr/bin/openssl pkey -pubin "
                             "-noout -text -inform " +
                             form + " 2>&1");
}

TEST(EnvStoredTablesTest, KeysAreWellFormedPublicKeys) {
  // The source's key is base64 of a whole PEM text. It is decoded once here to check the header,
  // and openssl decodes the same layer before reading the PEM.
  const std::string rsa = BuildInEnv::GetInstance()->GetServerConfigSource(0).public_key;
  EXPECT_TRUE(Base64DecodeToString(rsa).starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_NE(OpensslKeyText(rsa, "PEM").find("Public-Key: (1024 bit)"), std::string::npos);

  LiveEnvConfigImpl live;
  const RemoteConfigEnv production = live.GetRemoteConfigEnv();
  // This takes effect only because no SwitchEnvByAPI text was accepted on this fresh instance.
  // Code 1 selects the test remote configuration.
  live.SetEnvType(1);
  const RemoteConfigEnv test = live.GetRemoteConfigEnv();
  EXPECT_NE(production.public_key, test.public_key);
  EXPECT_NE(production.app_id, test.app_id);
  for (const RemoteConfigEnv* env : {&production, &test}) {
    // Both live keys are stored as base64 of DER, so openssl is given the DER form, and their
    // encoded length is fixed.
    EXPECT_EQ(env->public_key.size(), 124u);
    EXPECT_NE(OpensslKeyText(env->public_key, "DER").find("prime256v1"), std::string::npos);
    ASSERT_EQ(env->app_id.size(), 36u);
    // Dashes at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12.
    for (size_t dash : {8u, 13u, 18u, 23u})
      EXPECT_EQ(env->app_id[dash], '-') << env->app_id;
  }
}

#if defined(KELVORA_ENV_DEFAULT_TABLES)

// Documentation blocks (RFC 5737, RFC 3849) and loopback.
bool IsReservedAddress(const std::string& text) {
  // Sixteen bytes holds an IPv6 address; for IPv4 only the first four bytes are written and read.
  uint8_t bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    // The IPv4 ranges accepted are the whole 127 block plus the three /24 blocks whose first three
    // octets are 192.0.2, 198.51.100 and 203.0.113.
    return bytes[0] == 127 || (bytes[0] == 192 && bytes[1] == 0 && bytes[2] == 2) ||
           (bytes[0] == 198 && bytes[1] == 51 && bytes[2] == 100) ||
           (bytes[0] == 203 && bytes[1] == 0 && bytes[2] == 113);
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    const uint8_t documentation[] = {0x20, 0x01, 0x0d, 0xb8};
    // Only the first four bytes (2001:0db8) are compared, so any address under that /32 prefix
    // counts.
    return std::memcmp(bytes, documentation, sizeof(documentation)) == 0;
  }
  return false;
}

// An address, a host name or a URL naming only reserved places (RFC 6761).
bool IsReserved(const std::string& endpoint) {
  // The whole endpoint is tried as an address first because a bare IPv6 address contains ':' and
  // would be cut apart by the host extraction below.
  if (IsReservedAddress(endpoint))
    return true;
  std::string host = endpoint;
  const size_t scheme = host.find("://");
  if (scheme != std::string::npos)
    host = host.substr(scheme + 3);
  host = host.substr(0, host.find_first_of("/:?"));
  if (IsReservedAddress(host))
    return true;
  // Each suffix starts with a dot, so "x.test" matches while a host that only ends in the letters
  // "test" does not.
  for (const char* domain : {".example", ".test", ".invalid"}) {
    if (test::EndsWith(host, domain))
      return true;
  }
  return false;
}

void Add(std::vector<std::string>* all, const std::vector<std::string>& more) {
  all->insert(all->end(), more.begin(), more.end());
}

TEST(EnvStoredTablesTest, DefaultEndpointsNameOnlyReservedPlaces) {
  std::vector<std::string> endpoints;
  // The built-in URL tables are read for codes 0 and 7 only.
  for (int32_t code : {0, 7}) {
    const BuildInEnvUrls urls = BuildInEnv::GetInstance()->GetBuildInUrls(code);
    Add(&endpoints, BuildInEnv::GetInstance()->GetServerConfigSource(code).urls);
    Add(&endpoints, {urls.model_base_url, urls.extra_model_dir_1, urls.extra_model_dir_2,
                     urls.audio_plugin_url, urls.extra_model_dir_3, urls.music_play_api_url,
                     urls.extra_model_dir_4, urls.log_sign_url, urls.dump_url,
                     urls.log_report_url, urls.extra_model_dir_5, urls.extra_model_dir_6});
  }
  LiveEnvConfigImpl live;
  // Codes 0, 1 and 7 cover the domestic and test remote configurations and the international data
  // collection URL.
  for (uint32_t code : {0u, 1u, 7u}) {
    live.SetEnvType(code);
    const RemoteConfigEnv remote = live.GetRemoteConfigEnv();
    const LiveServiceUrls urls = live.GetLiveServiceUrls();
    const SchedulerEnv scheduler = live.GetSchedulerEnv();
    Add(&endpoints, remote.urls);
    Add(&endpoints, urls.room_url_alternates);
    Add(&endpoints, urls.p2p_hosts);
    Add(&endpoints, scheduler.signal_scheduler_hosts);
    Add(&endpoints, scheduler.signal_scheduler_ips);
    Add(&endpoints, {remote.url, urls.home_url, urls.cdn_dns_query_url, urls.pull_addr_url,
                     urls.pull_addr_ipv6_url, urls.room_url_prefix, urls.flv_mock_url,
                     urls.hls_mock_url, urls.rtmp_mock_url, urls.data_collect_url,
                     scheduler.scheduler_host});
  }
  // Types 0 to 9 are every type the pemz table tests index; type 9 yields empty access lists
  // there, so it adds only the scalar fields.
  for (uint32_t type = 0; type <= 9; ++type) {
    const PemzEnvRecords records = BuildInPemzEnvRecords(static_cast<EnvType>(type));
    Add(&endpoints, records.access.access_ip);
    Add(&endpoints, records.access.access_hosts);
    Add(&endpoints, records.access.sdk_proxy_hosts);
    Add(&endpoints, records.hyx.hyx_hosts_1);
    Add(&endpoints, records.hyx.hyx_hosts_2);
    Add(&endpoints, records.hyx.hyx_hosts_3);
    Add(&endpoints, records.ip_list);
    Add(&endpoints, {records.log.sign_url, records.log.wrb_url, records.log.report_url,
                     records.proxy.domain, records.end_report, records.speed_test_url,
                     records.time_domain, records.cloud_api_url, records.kibana_domain});
  }
  size_t checked = 0;
  for (const std::string& endpoint : endpoints) {
    // Fields a table leaves empty are skipped rather than failed, so only entries with text are
    // checked.
    if (endpoint.empty())
      continue;
    ++checked;
    EXPECT_TRUE(IsReserved(endpoint)) << endpoint;
  }
  // The lower bound keeps the test from passing when the tables or the collection code yield
  // almost nothing.
  EXPECT_GT(checked, 200u);
}

#endif  // defined(KELVORA_ENV_DEFAULT_TABLES)

}  // namespace
}  // namespace tamrel
