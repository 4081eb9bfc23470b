#include "tamrel_base/cdn_config/global_cdn_config.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/files/temp_dir_test.h"
#include "tamrel_base/cdn_config/test/cdn_config_test_support.h"
#include "tamrel_base/environment/build_in_env.h"
#include "tamrel_base/environment/live_env_config.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/child_process.h"
#include "testing/base/run_until_idle.h"

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Fetches = test::ScriptedFetches;

// Names the folder a child process keeps its storage in.
constexpr char kChildFolderVariable[] = "KELVORA_CDN_TEST_FOLDER";
constexpr char kChildTest[] = "GlobalCdnConfigChild.ReadsTheDocumentItsParentStored";
constexpr char kStoredDocument[] = R"({
  "windows.audio.external.soundcard.device.vidpid.whitelist": {"infolist": ["0x1234:0x5678"]},
  "windows.audio.external.soundcard.device.name.whitelist": {"infolist": ["USB Audio", "Dock"]}
})";

void RunLowPriorityQueueUntilIdle() {
  ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
}

// The process-wide state must start empty: each case needs a process where no
// earlier case used the global configuration.
class GlobalCdnConfigTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    test::UseStorageIn(dir_);
    GlobalCdnConfig::Initialize();
    GlobalCdnConfig::SetFetcherFactoryForTesting(fetches_.Factory());
  }
  void TearDown() override {
    RunLowPriorityQueueUntilIdle();
    GlobalCdnConfig::SetFetcherFactoryForTesting(CdnConfigFetcherFactory());
    TempDirTest::TearDown();
  }

  Fetches fetches_;
};

TEST_F(GlobalCdnConfigTest, StoresADownloadThatANewProcessReads) {
  test::CdnArchiveMaker maker;
  fetches_.Add(Fetches::Ok(maker.Enciphered({{"config.json", kStoredDocument}}), "Mon, 07 Dec 2026"));
  GlobalCdnConfig::SetUrls({"https://cdn.kelvora.test/serverconfig_enc.zip"}, maker.key_text());

  // Readers on several threads while the download runs: one download only.
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([] {
      for (int j = 0; j < 50; ++j)
        EXPECT_THAT(GlobalCdnConfig::Get(28), IsEmpty());
    });
  }
  for (std::thread& reader : readers)
    reader.join();
  RunLowPriorityQueueUntilIdle();
  EXPECT_EQ(fetches_.fetchers_made(), 1u);

  base::FilePath cdn;
  ASSERT_TRUE(base::PathService::Get(base::DIR_CDN_CONFIG, &cdn));
  EXPECT_EQ(cdn, dir_.Append("documents/kelvora/tamrel/config/cdn"));
  EXPECT_THAT(test::EntryNames(cdn), ElementsAre(test::OpensslMd5(kStoredDocument)));

  const base::test::ChildResult child =
      base::test::RunChildTest(kChildTest, {{kChildFolderVariable, dir_.value()}});
  EXPECT_TRUE(child.exited_zero) << child.output;
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// Runs only as the child of the test above.
TEST(GlobalCdnConfigChild, ReadsTheDocumentItsParentStored) {
  const char* folder = std::getenv(kChildFolderVariable);
  if (!folder)
    GTEST_SKIP() << "runs as a child process only";
  test::UseStorageIn(base::FilePath(folder));
  Fetches none;  // the next check is a day ahead: nothing may be fetched
  GlobalCdnConfig::SetFetcherFactoryForTesting(none.Factory());
  EXPECT_THAT(GlobalCdnConfig::Get(28), ElementsAre("0x1234:0x5678"));
  EXPECT_THAT(GlobalCdnConfig::Get(29), ElementsAre("USB Audio", "Dock"));
  RunLowPriorityQueueUntilIdle();
  EXPECT_EQ(none.fetchers_made(), 0u);
  GlobalCdnConfig::SetFetcherFactoryForTesting(CdnConfigFetcherFactory());
}

TEST_F(GlobalCdnConfigTest, EmptyOrPlaceholderEnvironmentNeverDownloads) {
  const uint32_t saved_env_type = LiveEnvConfig::GetInstance()->GetEnvType();
  LiveEnvConfig::GetInstance()->SetEnvType(kBuildInEnvCodeEmpty);
  GlobalCdnConfig::SetUrlsFromEnvironment();
  for (int i = 0; i < 3; ++i) {
    EXPECT_THAT(GlobalCdnConfig::Get(28), IsEmpty());
    RunLowPriorityQueueUntilIdle();
  }
  EXPECT_EQ(fetches_.fetchers_made(), 0u);

  // The tables that ship with the sources name placeholder hosts only: their
  // source is never tried, so nothing fails and nothing is logged.
  for (int32_t code : {kBuildInEnvCodeDomestic, kBuildInEnvCodeInternational}) {
    LiveEnvConfig::GetInstance()->SetEnvType(code);
    GlobalCdnConfig::SetUrlsFromEnvironment();
    GlobalCdnConfig::Get(28);
    RunLowPriorityQueueUntilIdle();
  }
  EXPECT_EQ(fetches_.fetchers_made(), 0u);
  LiveEnvConfig::GetInstance()->SetEnvType(saved_env_type);
  GlobalCdnConfig::SetUrlsFromEnvironment();
}

}  // namespace
}  // namespace tamrel
