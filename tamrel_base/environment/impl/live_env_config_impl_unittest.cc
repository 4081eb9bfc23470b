/*
 * Tests LiveEnvConfigImpl through fresh instances: the records it starts with, how each code
 * reshapes them, and how SwitchEnvByAPI accepts names or documents. Also covered is the rule that
 * an accepted switch freezes SetEnvType but not later switches. Log lines are captured to check
 * the severity and text of the last message each call writes. AppHostPrefix and NestedObject build
 * expected values from UrlForApp and from generated JSON depth.
 */
#include "tamrel_base/environment/impl/live_env_config_impl.h"

#include <string>

#include <gtest/gtest.h>

#include "tamrel_base/environment/env_decode.h"
#include "tamrel_base/environment/env_unittest_util.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/system/system_info.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using test::EndsWith;

// What UrlForApp puts in front of the host for this process.
std::string AppHostPrefix() {
  const std::string url = UrlForApp("aHR0cHM6Ly9h", "");  // https://a
  // Dropping the last character leaves exactly what UrlForApp placed before the one-character
  // host.
  return url.substr(0, url.size() - 1);
}

// Objects nested `depth` levels deep.
std::string NestedObject(int depth) {
  std::string text;
  // For depth 3 the loop adds the {"a": opener twice, then "{}" and two closing braces, giving
  // {"a":{"a":{}}}.
  for (int i = 0; i < depth - 1; ++i)
    text += "{\"a\":";
  return text + "{}" + std::string(depth - 1, '}');
}

TEST(LiveEnvConfigImplTest, StartsDomesticWithTheProductionRemoteConfig) {
  LiveEnvConfigImpl config;
  EXPECT_EQ(config.GetEnvType(), 0u);

  const RemoteConfigEnv remote = config.GetRemoteConfigEnv();
  EXPECT_EQ(remote.product, "zadizeduz");
  EXPECT_TRUE(remote.url.starts_with(AppHostPrefix())) << remote.url;
  EXPECT_TRUE(EndsWith(remote.url, "/pelliraapi.configs/getdatas"));
  ASSERT_EQ(remote.urls.size(), 1u);
  EXPECT_TRUE(remote.urls[0].starts_with(AppHostPrefix())) << remote.urls[0];
  EXPECT_TRUE(EndsWith(remote.urls[0], "/pelliraapi.configs/getdatas"));
  EXPECT_NE(remote.urls[0], remote.url);
  EXPECT_EQ(remote.domain_words.size(), 6u);

  const LiveServiceUrls urls = config.GetLiveServiceUrls();
  EXPECT_TRUE(EndsWith(urls.cdn_dns_query_url, "/queryip"));
  EXPECT_TRUE(EndsWith(urls.pull_addr_url, "/getpulladdr"));
  EXPECT_TRUE(EndsWith(urls.pull_addr_ipv6_url, "/getpulladdr"));
  EXPECT_NE(urls.pull_addr_url, urls.pull_addr_ipv6_url);
  EXPECT_TRUE(urls.room_url_prefix.starts_with("room://"));
  EXPECT_EQ(urls.room_url_prefix.find('/', 7), std::string::npos);
  ASSERT_EQ(urls.room_url_alternates.size(), 2u);
  for (const std::string& alternate : urls.room_url_alternates)
    EXPECT_TRUE(alternate.starts_with("room://")) << alternate;
  EXPECT_TRUE(urls.flv_mock_url.starts_with("http://"));
  EXPECT_TRUE(urls.hls_mock_url.starts_with("http://"));
  EXPECT_TRUE(urls.rtmp_mock_url.starts_with("rtmp://"));
  ASSERT_EQ(urls.p2p_hosts.size(), 2u);
  EXPECT_EQ(urls.p2p_hosts[1], "127.0.0.1");
  EXPECT_TRUE(urls.data_collect_url.starts_with(AppHostPrefix()));
  EXPECT_TRUE(EndsWith(urls.data_collect_url, "/tamrel"));

  const SchedulerEnv scheduler = config.GetSchedulerEnv();
  EXPECT_FALSE(scheduler.scheduler_host.empty());
  EXPECT_EQ(scheduler.signal_scheduler_hosts.size(), 2u);
  EXPECT_EQ(scheduler.signal_scheduler_ips.size(), 2u);
}

TEST(LiveEnvConfigImplTest, RecordsFollowTheCode) {
  LiveEnvConfigImpl config;
  const RemoteConfigEnv production = config.GetRemoteConfigEnv();
  const LiveServiceUrls domestic = config.GetLiveServiceUrls();
  const SchedulerEnv scheduler = config.GetSchedulerEnv();

  // Code 1: the test remote configuration, domestic everything else.
  config.SetEnvType(1);
  EXPECT_EQ(config.GetEnvType(), 1u);
  const RemoteConfigEnv test = config.GetRemoteConfigEnv();
  EXPECT_NE(test.app_id, production.app_id);
  EXPECT_NE(test.public_key, production.public_key);
  EXPECT_TRUE(test.url.starts_with("https://"));
  // The test URL is not built through UrlForApp, so it lacks the per-process host prefix.
  EXPECT_FALSE(test.url.starts_with(AppHostPrefix())) << test.url;
  EXPECT_TRUE(EndsWith(test.url, "/pelliraapi.configs/getdatas"));
  EXPECT_EQ(test.urls, production.urls);
  EXPECT_EQ(test.product, production.product);
  // Code 1 changes only the remote configuration; the service URLs and scheduler stay domestic.
  EXPECT_EQ(config.GetLiveServiceUrls(), domestic);
  EXPECT_EQ(config.GetSchedulerEnv(), scheduler);

  // Code 7: only the data collection differs.
  config.SetEnvType(7);
  EXPECT_EQ(config.GetRemoteConfigEnv(), production);
  LiveServiceUrls international = config.GetLiveServiceUrls();
  EXPECT_NE(international.data_collect_url, domestic.data_collect_url);
  EXPECT_TRUE(international.data_collect_url.starts_with(AppHostPrefix()));
  EXPECT_TRUE(EndsWith(international.data_collect_url, "/tamrel"));
  // Overwriting the one differing field and then comparing whole records shows that nothing else
  // differs for code 7.
  international.data_collect_url = domestic.data_collect_url;
  EXPECT_EQ(international, domestic);

  // Code 6 empties everything; any other code is domestic.
  config.SetEnvType(6);
  EXPECT_EQ(config.GetRemoteConfigEnv(), RemoteConfigEnv());
  EXPECT_EQ(config.GetLiveServiceUrls(), LiveServiceUrls());
  EXPECT_EQ(config.GetSchedulerEnv(), SchedulerEnv());
  for (uint32_t code : {2u, 5u, 8u, 0xFFFFFFFFu}) {
    config.SetEnvType(code);
    // GetEnvType reports the raw code even when it falls back to the domestic records.
    EXPECT_EQ(config.GetEnvType(), code);
    EXPECT_EQ(config.GetRemoteConfigEnv(), production) << code;
    EXPECT_EQ(config.GetLiveServiceUrls(), domestic) << code;
  }
}

TEST(LiveEnvConfigImplTest, SwitchByNameOrDocument) {
  // 200 levels is the deepest document accepted and 201 is refused, pinning the parser's depth
  // limit.
  const std::string deepest = NestedObject(200);
  const std::string too_deep = NestedObject(201);
  struct Case {
    const char* text;
    int32_t result;
    uint32_t code;  // after the switch; refusals leave the 5 set before
    int severity;   // of the last line
    const char* line;
  };
  const Case kCases[] = {
      {nullptr, -1, 5, LOG_WARNING, "SwitchEnv failed: env_config is null"},
      {"", -1, 5, LOG_WARNING, "SwitchEnv failed: env_config is null"},
      {"Custom", -1, 5, LOG_ERROR, "SwitchEnvByAPI failed, env_config is invalid."},
      {"[]", -1, 5, LOG_ERROR, "SwitchEnvByAPI failed, env_config is invalid."},
      {"{\"a\":1,}", -1, 5, LOG_ERROR, "SwitchEnvByAPI failed, env_config is invalid."},
      {"{} {}", -1, 5, LOG_ERROR, "SwitchEnvByAPI failed, env_config is invalid."},
      {too_deep.c_str(), -1, 5, LOG_ERROR, "SwitchEnvByAPI failed, env_config is invalid."},
      {deepest.c_str(), 0, 6, LOG_INFO, "SwitchEnvByAPI env_config:{\"a\":{\"a\":"},
      {"default", 0, 0, LOG_INFO, "SwitchEnvByAPI env_config:default"},
      {"Development", 0, 1, LOG_INFO, "SwitchEnvByAPI env_config:Development"},
      {"IoT", 0, 0, LOG_INFO, "SwitchEnvByAPI env_config:IoT"},
      {"PSTN", 0, 0, LOG_INFO, "SwitchEnvByAPI env_config:PSTN"},
      {"GDPR", 0, 7, LOG_INFO, "SwitchEnvByAPI env_config:GDPR"},
      {"NewGDPR", 0, 7, LOG_INFO, "SwitchEnvByAPI env_config:NewGDPR"},
      {"{}", 0, 6, LOG_INFO, "SwitchEnvByAPI env_config:{}"},
      {"{\"pemz_env\":{\"end_report\":\"https://r.example\"}}", 0, 6, LOG_INFO,
       "SwitchEnvByAPI env_config:{\"pemz_env\""},
  };
  for (const Case& c : kCases) {
    // The trace shows at most 40 characters so the long nested documents stay readable.
    SCOPED_TRACE(c.text ? std::string(c.text).substr(0, 40) : "null");
    LiveEnvConfigImpl config;
    // This works only because the instance is fresh, which gives every case the same starting code
    // 5.
    config.SetEnvType(5);
    // The capture starts after setup, so the last line checked comes from the switch itself.
    test::ScopedLogSinkCapture capture;
    EXPECT_EQ(config.SwitchEnvByAPI(c.text), c.result);
    EXPECT_EQ(config.GetEnvType(), c.code);
    ASSERT_GE(capture.count(), 1u);
    EXPECT_EQ(capture.lines().back().severity, c.severity);
    // For long documents only a prefix of the logged text is matched.
    EXPECT_NE(capture.last().find(c.line), std::string::npos) << capture.last();
    if (c.code == 6) {
      EXPECT_EQ(config.GetRemoteConfigEnv(), RemoteConfigEnv());
      EXPECT_EQ(config.GetLiveServiceUrls(), LiveServiceUrls());
      EXPECT_EQ(config.GetSchedulerEnv(), SchedulerEnv());
    }
    // SetEnvType works again only while nothing was accepted.
    config.SetEnvType(2);
    // A refused switch stores nothing, so SetEnvType(2) still applies; an accepted one keeps its
    // code.
    EXPECT_EQ(config.GetEnvType(), c.result == 0 ? c.code : 2u);
  }
}

TEST(LiveEnvConfigImplTest, LaterSwitchesStillApplyAfterOneWasAccepted) {
  LiveEnvConfigImpl config;
  const RemoteConfigEnv production = config.GetRemoteConfigEnv();
  // Accepting a name stores it, so the SetEnvType(1) that follows is ignored and the code stays 7.
  ASSERT_EQ(config.SwitchEnvByAPI("GDPR"), 0);
  config.SetEnvType(1);
  EXPECT_EQ(config.GetEnvType(), 7u);
  EXPECT_EQ(config.GetRemoteConfigEnv(), production);
  ASSERT_EQ(config.SwitchEnvByAPI("Development"), 0);
  EXPECT_EQ(config.GetEnvType(), 1u);
  EXPECT_NE(config.GetRemoteConfigEnv(), production);
  // A refused text changes neither the code nor the stored switch.
  EXPECT_EQ(config.SwitchEnvByAPI("Custom"), -1);
  EXPECT_EQ(config.GetEnvType(), 1u);
}

}  // namespace
}  // namespace tamrel
