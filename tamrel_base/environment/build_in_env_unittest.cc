/*
 * Tests BuildInEnv's records for each table code and the reduction of the two configuration types
 * to a download edition. The record tests check URL shapes by prefix and suffix rather than by
 * full text. They also check that every code other than 6 and 7 gives exactly the domestic record.
 * A table test covers DownloadEditionFor, and one test drives the real process-wide configurations
 * through GetDownloadEdition.
 */
#include "tamrel_base/environment/build_in_env.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tamrel_base/environment/env_unittest_util.h"
#include "tamrel_base/environment/live_env_config.h"
#include "tamrel_base/environment/pemz_env_config.h"

namespace tamrel {
namespace {

using test::EndsWith;

// Scheme and host only: nothing after the host.
bool IsSchemeAndHost(const std::string& url) {
  // This rejects "://" at position 0 and requires at least one character after it.
  const size_t host = url.find("://");
  return host != std::string::npos && host > 0 && url.size() > host + 3 &&
         url.find('/', host + 3) == std::string::npos;
}

TEST(BuildInEnvTest, ServerConfigSourceByCode) {
  BuildInEnv* env = BuildInEnv::GetInstance();
  const ServerConfigSource domestic = env->GetServerConfigSource(0);
  ASSERT_EQ(domestic.urls.size(), 1u);
  EXPECT_TRUE(domestic.urls[0].starts_with("https://"));
  EXPECT_TRUE(EndsWith(domestic.urls[0], "/sdkres/config/v2/serverconfig_enc.zip"));
  // 364 is the length of the base64 text itself; the key is not decoded.
  EXPECT_EQ(domestic.public_key.size(), 364u);  // base64 of the PEM text, not decoded

  const ServerConfigSource international = env->GetServerConfigSource(7);
  ASSERT_EQ(international.urls.size(), 1u);
  EXPECT_TRUE(EndsWith(international.urls[0], "/tamrelsvrcfg/v3/serverconfig_enc.zip"));
  EXPECT_EQ(international.public_key, domestic.public_key);

  // These codes are all neither 6 nor 7, including test code 1 and negative codes, so each must
  // compare equal to the domestic record.
  for (int32_t code : {1, 2, 5, 8, -1, 1000})
    EXPECT_EQ(env->GetServerConfigSource(code), domestic) << code;
  EXPECT_EQ(env->GetServerConfigSource(6), ServerConfigSource());
}

TEST(BuildInEnvTest, BuildInUrlsByCode) {
  BuildInEnv* env = BuildInEnv::GetInstance();
  const BuildInEnvUrls domestic = env->GetBuildInUrls(0);
  const BuildInEnvUrls international = env->GetBuildInUrls(7);
  for (const BuildInEnvUrls* urls : {&domestic, &international}) {
    SCOPED_TRACE(urls == &domestic ? "domestic" : "international");
    // All twelve fields, so that any field left empty or malformed fails the https check.
    const std::string* const fields[] = {
        &urls->model_base_url,    &urls->extra_model_dir_1, &urls->extra_model_dir_2,
        &urls->audio_plugin_url,  &urls->extra_model_dir_3, &urls->music_play_api_url,
        &urls->extra_model_dir_4, &urls->log_sign_url,      &urls->dump_url,
        &urls->log_report_url,    &urls->extra_model_dir_5, &urls->extra_model_dir_6,
    };
    for (const std::string* field : fields)
      EXPECT_TRUE(field->starts_with("https://")) << *field;
    EXPECT_TRUE(EndsWith(urls->model_base_url, "/sdkres/models/"));
    EXPECT_TRUE(EndsWith(urls->music_play_api_url, "/v1/playapi"));
    EXPECT_TRUE(EndsWith(urls->log_sign_url, "/log/appsign"));
    EXPECT_TRUE(EndsWith(urls->log_report_url, "/log/report"));
    EXPECT_TRUE(IsSchemeAndHost(urls->dump_url)) << urls->dump_url;
    const std::vector<std::string> extra_dirs = {
        urls->extra_model_dir_1, urls->extra_model_dir_2, urls->extra_model_dir_3,
        urls->extra_model_dir_4, urls->extra_model_dir_5, urls->extra_model_dir_6};
    // Every pair of the six extra directories must differ, which catches two fields filled from
    // the same table entry.
    for (size_t i = 0; i < extra_dirs.size(); ++i) {
      for (size_t j = i + 1; j < extra_dirs.size(); ++j)
        EXPECT_NE(extra_dirs[i], extra_dirs[j]) << i << " " << j;
    }
  }
  EXPECT_TRUE(EndsWith(domestic.audio_plugin_url, "/sdkres/pemz/Plugins/PEMZAudioPlugin_1_0.zip"));
  EXPECT_TRUE(EndsWith(international.audio_plugin_url, "/plugins/PEMZAudioPlugin_1_0.zip"));
  EXPECT_NE(domestic.model_base_url, international.model_base_url);
  // Both regions read the one shared music play entry, so the two URLs match.
  EXPECT_EQ(domestic.music_play_api_url, international.music_play_api_url);

  for (int32_t code : {1, 2, 5, 8, -1, 1000})
    EXPECT_EQ(env->GetBuildInUrls(code), domestic) << code;
  // Code 6 empties all twelve, the music play URL too.
  EXPECT_EQ(env->GetBuildInUrls(6), BuildInEnvUrls());
}

TEST(BuildInEnvTest, DownloadEditionFollowsBothConfigurations) {
  struct Case {
    uint32_t pemz_type;
    uint32_t live_type;
    int32_t edition;
  };
  // Reading the table: {6,7,6} shows custom beating international, and {5,0,7} and {0,7,7} show
  // international from either side. {1,1,0} shows that Development stays domestic. {9,0,0} shows
  // that pemz 9 is not 6 and so reads domestic.
  const Case kCases[] = {
      {0, 0, 0}, {6, 0, 6}, {0, 6, 6}, {6, 7, 6}, {5, 6, 6}, {7, 6, 6}, {5, 0, 7},
      {7, 0, 7}, {0, 7, 7}, {8, 7, 7}, {1, 1, 0}, {2, 0, 0}, {0, 5, 0}, {9, 0, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(DownloadEditionFor(static_cast<EnvType>(c.pemz_type), c.live_type), c.edition)
        << c.pemz_type << " " << c.live_type;
  }
}

// The only test that touches the process-wide configurations; it puts them
// back to "default" when done.
TEST(BuildInEnvTest, GetDownloadEditionReadsTheProcessConfigurations) {
  LiveEnvConfig* live = LiveEnvConfig::GetInstance();
  PemzEnvConfig* pemz = PemzEnvConfig::GetInstance();
  // Both configurations are switched to "default" first, so the result does not depend on what
  // earlier tests left behind.
  ASSERT_EQ(live->SwitchEnvByAPI("default"), 0);
  ASSERT_EQ(pemz->SwitchEnvByAPI(0, "default"), 0);
  EXPECT_EQ(GetDownloadEdition(), 0);
  // Only the live side changes; the edition becomes international while pemz stays default.
  ASSERT_EQ(live->SwitchEnvByAPI("NewGDPR"), 0);
  EXPECT_EQ(GetDownloadEdition(), 7);
  // "{}" is not an environment name, so pemz becomes Custom and the edition is 6 even though live
  // is international.
  ASSERT_EQ(pemz->SwitchEnvByAPI(0, "{}"), 0);
  EXPECT_EQ(GetDownloadEdition(), 6);
  // EXPECT is used rather than ASSERT so that a failed restore of one configuration still lets the
  // other be restored.
  EXPECT_EQ(live->SwitchEnvByAPI("default"), 0);
  EXPECT_EQ(pemz->SwitchEnvByAPI(0, "default"), 0);
}

}  // namespace
}  // namespace tamrel
