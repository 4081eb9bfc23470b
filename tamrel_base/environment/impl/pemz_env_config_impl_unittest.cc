/*
 * Tests PemzEnvConfigImpl and the built-in pemz tables. Per type, it checks the access lists and
 * which region each endpoint comes from, and that SwitchEnvByAPI and SetSdkAppId choose and apply
 * the expected text. Refused texts must leave both the state and the stored text unchanged, and
 * identical switches for the same id must be skipped. The last test races switches on four threads
 * and checks, between rounds, that the records match the type. RecordsOf rebuilds a whole record
 * set from the getters so it can be compared with BuildInPemzEnvRecords.
 */
#include "tamrel_base/environment/impl/pemz_env_config_impl.h"

#include <arpa/inet.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tamrel_base/environment/env_unittest_util.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using test::EndsWith;

size_t CountAddresses(const std::vector<std::string>& list, int family) {
  size_t count = 0;
  for (const std::string& text : list) {
    unsigned char bytes[16];
    // inet_pton returns 1 only for a well-formed address of that family, so each entry counts
    // toward at most one family.
    count += inet_pton(family, text.c_str(), bytes) == 1 ? 1 : 0;
  }
  return count;
}

size_t CountLines(const test::ScopedLogSinkCapture& capture, const std::string& text) {
  size_t count = 0;
  // Counts every captured line containing the text, not just the last one.
  for (const auto& line : capture.lines())
    count += line.text.find(text) != std::string::npos ? 1 : 0;
  return count;
}

PemzEnvRecords RecordsOf(PemzEnvConfig& config) {
  // Fields are read through separate getters, so the result is consistent only while no switch
  // runs.
  PemzEnvRecords records;
  records.access = config.GetAccessEnv();
  records.log = config.GetLogEnv();
  records.hyx = config.GetHyxEnv();
  records.proxy = config.GetProxyEnv();
  records.ip_list = config.GetPingIpList();
  records.end_report = config.GetEndReportUrl();
  records.speed_test_url = config.GetSpeedTestUrl();
  records.time_domain = config.GetTimeDomain();
  records.cloud_api_url = config.GetCloudApiUrl();
  records.kibana_domain = config.GetKibanaDomain();
  records.iot_domain = config.GetIotDomain();
  return records;
}

PemzEnvRecords BuiltIn(uint32_t type) {
  return BuildInPemzEnvRecords(static_cast<EnvType>(type));
}

TEST(PemzEnvConfigImplTest, AccessTablesByType) {
  struct Case {
    uint32_t type;
    size_t ipv4, ipv6, hosts, proxy_hosts;
  };
  // Columns are the type, its IPv4 and IPv6 access addresses, access hosts and proxy hosts;
  // unknown types yield empty lists.
  const Case kCases[] = {
      {0, 2, 2, 2, 2}, {1, 2, 1, 1, 1}, {2, 1, 1, 1, 0}, {3, 2, 0, 1, 0}, {4, 2, 2, 2, 2},
      {5, 2, 2, 2, 2}, {6, 2, 2, 2, 2}, {7, 2, 2, 2, 2}, {8, 2, 2, 1, 1}, {9, 0, 0, 0, 0},
      {0xFFFFFFFF, 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    const PemzAccessEnv access = BuiltIn(c.type).access;
    EXPECT_EQ(CountAddresses(access.access_ip, AF_INET), c.ipv4);
    EXPECT_EQ(CountAddresses(access.access_ip, AF_INET6), c.ipv6);
    // Every access entry must be an address of one of the two families.
    EXPECT_EQ(access.access_ip.size(), c.ipv4 + c.ipv6);
    EXPECT_EQ(access.access_hosts.size(), c.hosts);
    EXPECT_EQ(access.sdk_proxy_hosts.size(), c.proxy_hosts);
    // Ports and the empty key are the same for every type, including unknown ones.
    EXPECT_EQ(access.access_udp_ports, (std::vector<uint32_t>{8000, 8080, 16285}));
    EXPECT_EQ(access.access_tcp_ports, (std::vector<uint32_t>{443, 13275, 23275}));
    EXPECT_EQ(access.config_udp_port, 9000u);
    EXPECT_EQ(access.config_tcp_port, 37528u);
    EXPECT_EQ(access.access_public_key, "");
  }
  EXPECT_EQ(BuiltIn(4).access, BuiltIn(0).access);
  EXPECT_EQ(BuiltIn(6).access, BuiltIn(0).access);
  // Types 4 and 6 share type 0's access tables and type 7 shares type 5's, while 0 and 5 differ.
  EXPECT_EQ(BuiltIn(7).access, BuiltIn(5).access);
  EXPECT_NE(BuiltIn(5).access, BuiltIn(0).access);
  EXPECT_NE(BuiltIn(8).access.access_hosts, BuiltIn(8).access.sdk_proxy_hosts);
}

// Which region each type takes a field from: D domestic (type 0's value), I
// international (type 5's), T test (type 1's); types 0 to 9.
TEST(PemzEnvConfigImplTest, EndpointRegionsByType) {
  using Getter = std::string (*)(const PemzEnvRecords&);
  // Each region string holds one letter per type from 0 to 9. For example "DTTDDIDIDD" means that
  // type 2 takes the test value.
  struct Case {
    const char* field;
    Getter get;
    const char* regions;
  };
  const Case kCases[] = {
      {"end_report", [](const PemzEnvRecords& r) { return r.end_report; }, "DTTDDIDIDD"},
      {"proxy domain", [](const PemzEnvRecords& r) { return r.proxy.domain; }, "DTDDDIDIDD"},
      {"speed test", [](const PemzEnvRecords& r) { return r.speed_test_url; }, "DTDDDIDIDD"},
      {"hyx",
       [](const PemzEnvRecords& r) { return r.hyx.hyx_hosts_1.at(0) + r.hyx.hyx_hosts_3.back(); },
       "DTDDDIDIDD"},
      {"time domain", [](const PemzEnvRecords& r) { return r.time_domain; }, "DDDDDIDIDD"},
      {"kibana", [](const PemzEnvRecords& r) { return r.kibana_domain; }, "DDDDDIDIDD"},
      {"log",
       [](const PemzEnvRecords& r) { return r.log.sign_url + r.log.wrb_url + r.log.report_url; },
       "DDDDDIDIDD"},
      {"ping", [](const PemzEnvRecords& r) { return r.ip_list.at(0) + r.ip_list.back(); },
       "DDDDDIDIDD"},
  };
  std::vector<PemzEnvRecords> records;
  // Types 0 to 9 are built once and indexed by type in the checks below.
  for (uint32_t type = 0; type <= 9; ++type)
    records.push_back(BuiltIn(type));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    const std::string domestic = c.get(records[0]);
    const std::string international = c.get(records[5]);
    const std::string test = c.get(records[1]);
    EXPECT_FALSE(domestic.empty());
    EXPECT_NE(domestic, international);
    for (uint32_t type = 0; type <= 9; ++type) {
      const char region = c.regions[type];
      const std::string& expected = region == 'D' ? domestic : region == 'I' ? international : test;
      EXPECT_EQ(c.get(records[type]), expected) << type;
    }
    // The test value is checked for distinctness only in fields where type 1 actually uses it.
    if (c.regions[1] == 'T') {
      EXPECT_NE(test, domestic);
      EXPECT_NE(test, international);
    }
  }
  for (const PemzEnvRecords& r : records) {
    EXPECT_EQ(r.proxy.sdk_appid, 0);
    EXPECT_EQ(r.cloud_api_url, records[0].cloud_api_url);
    EXPECT_EQ(r.iot_domain, "");
    // hyx_hosts_2 must have as many entries as hyx_hosts_1 for every type.
    EXPECT_EQ(r.hyx.hyx_hosts_2.size(), r.hyx.hyx_hosts_1.size());
    EXPECT_TRUE(EndsWith(r.kibana_domain, "/tamrel"));
    EXPECT_TRUE(EndsWith(r.log.sign_url, "/log/appsign"));
    EXPECT_TRUE(EndsWith(r.log.report_url, "/log/report"));
    for (const std::string* url : {&r.end_report, &r.speed_test_url, &r.proxy.domain,
                                   &r.log.wrb_url}) {
      EXPECT_TRUE(url->starts_with("https://")) << *url;
      EXPECT_EQ(url->find('/', 8), std::string::npos) << *url;  // scheme and host only
    }
    // The time domain is a bare host without any path.
    EXPECT_EQ(r.time_domain.find('/'), std::string::npos);
  }
  EXPECT_FALSE(records[0].cloud_api_url.empty());
  EXPECT_TRUE(EndsWith(records[1].speed_test_url, ":443"));
  // Domestic has four ping entries and international three, with two IPv4 addresses in each.
  EXPECT_EQ(records[5].ip_list.size(), 3u);
  EXPECT_EQ(records[0].ip_list.size(), 4u);
  EXPECT_EQ(CountAddresses(records[5].ip_list, AF_INET), 2u);
  EXPECT_EQ(CountAddresses(records[0].ip_list, AF_INET), 2u);
}

TEST(PemzEnvConfigImplTest, StartsAtDefaultAndGettersShowTheAppliedRecords) {
  PemzEnvConfigImpl config;
  EXPECT_EQ(config.GetEnvType(), kEnvTypeDefault);
  EXPECT_EQ(RecordsOf(config), BuiltIn(0));
  // "Experience" is type 2, so the records must equal built-in type 2.
  ASSERT_EQ(config.SwitchEnvByAPI(1, "Experience"), 0);
  EXPECT_EQ(config.GetEnvType(), kEnvTypeExperience);
  EXPECT_EQ(RecordsOf(config), BuiltIn(2));
  // A document maps to the custom type and gets exactly what building from the same text gives.
  const char kDocument[] = R"({"iot_env": {"domain": "iot.kelvora.example"}})";
  ASSERT_EQ(config.SwitchEnvByAPI(1, kDocument), 0);
  EXPECT_EQ(config.GetEnvType(), kEnvTypeCustom);
  EXPECT_EQ(RecordsOf(config), BuildPemzEnvRecords(kDocument));
  EXPECT_EQ(config.GetIotDomain(), "iot.kelvora.example");
}

TEST(PemzEnvConfigImplTest, RefusedTextsChangeAndStoreNothing) {
  std::string too_deep;
  // 200 openers plus the inner {} make 201 levels, one past the deepest accepted.
  for (int i = 0; i < 200; ++i)
    too_deep += "{\"a\":";
  too_deep += "{}" + std::string(200, '}');
  struct Case {
    const char* text;
    int severity;
    const char* line;
  };
  const Case kCases[] = {
      {nullptr, LOG_WARNING, "SwitchEnv failed: env_config is null"},
      {"", LOG_ERROR, "SwitchEnvByAPI failed, env_config is invalid."},
      {"Custom", LOG_ERROR, "SwitchEnvByAPI failed, env_config is invalid."},
      {"[{}]", LOG_ERROR, "SwitchEnvByAPI failed, env_config is invalid."},
      {"{\"pemz_env\": {},}", LOG_ERROR, "SwitchEnvByAPI failed, env_config is invalid."},
      {too_deep.c_str(), LOG_ERROR, "SwitchEnvByAPI failed, env_config is invalid."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text ? std::string(c.text).substr(0, 20) : "null");
    PemzEnvConfigImpl config;
    // PSTN is type 3, so the refused texts must leave BuiltIn(3) in place.
    ASSERT_EQ(config.SwitchEnvByAPI(1500000000, "PSTN"), 0);
    test::ScopedLogSinkCapture capture;
    EXPECT_EQ(config.SwitchEnvByAPI(1500000000, c.text), -1);
    ASSERT_GE(capture.count(), 1u);
    EXPECT_EQ(capture.lines().back().severity, c.severity);
    EXPECT_NE(capture.last().find(c.line), std::string::npos) << capture.last();
    EXPECT_EQ(config.GetEnvType(), kEnvTypePstn);
    EXPECT_EQ(RecordsOf(config), BuiltIn(3));
    // The earlier text is still the one stored for the id.
    config.SetSdkAppId(1);
    config.SetSdkAppId(1500000000);
    EXPECT_EQ(config.GetEnvType(), kEnvTypePstn);
  }
}

TEST(PemzEnvConfigImplTest, AppliesEachTextOncePerIdAndNewDocumentsAgain) {
  test::ScopedLogSinkCapture capture;
  PemzEnvConfigImpl config;
  EXPECT_EQ(config.SwitchEnvByAPI(5, "GDPR"), 0);
  EXPECT_EQ(config.SwitchEnvByAPI(5, "GDPR"), 0);
  // The repeated switch has the same id and text as the applied one, so ApplyEnv returns before
  // logging.
  EXPECT_EQ(CountLines(capture, "PemzEnvType Switch from default to GDPR"), 1u);
  EXPECT_EQ(CountLines(capture, "PemzEnvType Switch"), 1u);

  // The same name for another id is applied (for that id).
  EXPECT_EQ(config.SwitchEnvByAPI(6, "GDPR"), 0);
  EXPECT_EQ(CountLines(capture, "PemzEnvType Switch from GDPR to GDPR"), 1u);

  // A different document for the same id replaces the applied one.
  const char kFirst[] = R"({"kibana_env": {"domain": "https://k1.kelvora.example"}})";
  const char kSecond[] = R"({"kibana_env": {"domain": "https://k2.kelvora.example"}})";
  EXPECT_EQ(config.SwitchEnvByAPI(6, kFirst), 0);
  EXPECT_EQ(config.GetKibanaDomain(), "https://k1.kelvora.example");
  EXPECT_EQ(config.SwitchEnvByAPI(6, kSecond), 0);
  EXPECT_EQ(config.GetKibanaDomain(), "https://k2.kelvora.example");
  // kFirst logs GDPR to Custom and kSecond Custom to Custom, because the texts differ.
  EXPECT_EQ(CountLines(capture, "PemzEnvType Switch from Custom to Custom"), 1u);
  EXPECT_EQ(config.SwitchEnvByAPI(6, kSecond), 0);
  // Both the repeated kSecond and this call find id 6 with kSecond already applied, so the total
  // stays at four switches.
  config.SetSdkAppId(6);
  EXPECT_EQ(CountLines(capture, "PemzEnvType Switch"), 4u);
  EXPECT_EQ(config.GetKibanaDomain(), "https://k2.kelvora.example");
}

TEST(PemzEnvConfigImplTest, AppIdRangesChooseTheEnvironmentWithoutAText) {
  struct Case {
    uint32_t id;
    EnvType type;
  };
  // The boundary values sit on both sides of kDomesticAppIdFirst, kIotAppIdFirst and
  // kIotAppIdLast.
  const Case kCases[] = {
      {0, kEnvTypeNewGdpr},          {1, kEnvTypeNewGdpr},
      {1399999999, kEnvTypeNewGdpr}, {1400000000, kEnvTypeDefault},
      {1589999999, kEnvTypeDefault}, {1590000000, kEnvTypeIot},
      {1599999999, kEnvTypeIot},     {1600000000, kEnvTypeDefault},
      {0xFFFFFFFF, kEnvTypeDefault},
  };
  for (const Case& c : kCases) {
    PemzEnvConfigImpl config;
    // Even id 0 is applied: its range name NewGDPR differs from the initial "default".
    config.SetSdkAppId(c.id);
    EXPECT_EQ(config.GetEnvType(), c.type) << c.id;
    EXPECT_EQ(RecordsOf(config), BuiltIn(c.type)) << c.id;
  }
}

TEST(PemzEnvConfigImplTest, TextForIdZeroServesIdsWithoutTheirOwn) {
  PemzEnvConfigImpl config;
  ASSERT_EQ(config.SwitchEnvByAPI(0, "PSTN"), 0);
  ASSERT_EQ(config.SwitchEnvByAPI(1590000001, "GDPR"), 0);
  // The id-0 text takes precedence over the IoT range default.
  config.SetSdkAppId(1590000000);  // would be IoT by its range
  EXPECT_EQ(config.GetEnvType(), kEnvTypePstn);
  config.SetSdkAppId(1590000001);
  EXPECT_EQ(config.GetEnvType(), kEnvTypeGdpr);
  // Id 1 has no text of its own and takes id 0's PSTN instead of its NewGDPR range default.
  config.SetSdkAppId(1);
  EXPECT_EQ(config.GetEnvType(), kEnvTypePstn);
  // A later text for an id replaces its earlier one.
  ASSERT_EQ(config.SwitchEnvByAPI(0, "Experience"), 0);
  config.SetSdkAppId(7);
  EXPECT_EQ(config.GetEnvType(), kEnvTypeExperience);
  EXPECT_EQ(RecordsOf(config), BuiltIn(2));
}

// Switches racing on several threads, round after round: once a round's
// switches are done, the records belong to the type applied last.
TEST(PemzEnvConfigImplTest, ConcurrentSwitchesLeaveMatchingTypeAndRecords) {
  test::ScopedLogSinkCapture quiet;
  PemzEnvConfigImpl config;
  const char* const kNames[] = {"GDPR", "PSTN", "IoT", "Development"};
  constexpr uint32_t kRounds = 200;
  int mismatches = 0;  // written only by the barrier's completion step
  // std::barrier requires a completion step that cannot throw. It runs on one thread after all
  // four have arrived, while the rest are still blocked, so no switch is running during the check.
  auto check = [&]() noexcept {
    if (RecordsOf(config) != BuiltIn(config.GetEnvType()))
      ++mismatches;
  };
  // Four participants, one per thread; the check runs once per round.
  std::barrier round_done(static_cast<std::ptrdiff_t>(std::size(kNames)), check);
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < std::size(kNames); ++i) {
    threads.emplace_back([&, i] {
      for (uint32_t round = 0; round < kRounds; ++round) {
        // Ids alternate so that every switch is applied.
        config.SwitchEnvByAPI(i + 1 + 100 * (round % 2), kNames[i]);
        round_done.arrive_and_wait();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Any round where the records differ from the built-in set for the reported type counts as a
  // mismatch.
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tamrel
