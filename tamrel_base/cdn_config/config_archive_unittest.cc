/*
 * Checks ExtractConfigArchiveEntry against archives built in memory by CdnArchiveMaker. Each
 * archive is written into a working folder two levels below the temporary folder, extracted as
 * config.json into out.json and deleted again. After a success the folder holds only out.json, and
 * after a refusal it holds nothing. The refusal cases also list the parent folders and probe an
 * absolute path to show that no entry escaped.
 */
#include "tamrel_base/cdn_config/config_archive.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "tamrel_base/cdn_config/test/cdn_config_test_support.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr char kConfig[] = R"({"k": {"infolist": ["v"]}})";

// The archive lies two folders down, so that an entry climbing one or two
// levels would land in a folder the test watches.
class ConfigArchiveTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    work_ = Path("a").Append("work");
    ASSERT_TRUE(base::CreateDirectory(work_));
  }

  // Deletes the archive before returning so the folder listings that follow see only what
  // extraction wrote.
  bool Extract(const std::string& zip, const ConfigArchiveLimits& limits = ConfigArchiveLimits()) {
    EXPECT_TRUE(base::WriteFile(work_.Append("archive.zip"), zip));
    const bool ok = ExtractConfigArchiveEntry(work_.Append("archive.zip"), "config.json",
                                              work_.Append("out.json"), limits);
    EXPECT_TRUE(base::DeleteFile(work_.Append("archive.zip")));
    return ok;
  }

  std::string Extracted() {
    std::string text;
    EXPECT_TRUE(base::ReadFileToString(work_.Append("out.json"), &text));
    return text;
  }

  test::CdnArchiveMaker maker_;
  base::FilePath work_;
};

TEST_F(ConfigArchiveTest, TakesOnlyTheConfigEntry) {
  // The 100000-byte entry after config.json is still scanned and counted, yet only out.json
  // appears in the folder.
  const std::string big(100000, 'x');
  ASSERT_TRUE(Extract(maker_.Zip({{"readme.txt", "r"},
                                  {"sub/config.json", "not this"},
                                  {"config.json", kConfig},
                                  {"data.bin", big}})));
  EXPECT_EQ(Extracted(), kConfig);
  EXPECT_THAT(test::EntryNames(work_), ElementsAre("out.json"));

  // An empty stored entry: the first read returns 0 bytes, matching the declared size of 0, so an
  // empty file is written.
  ASSERT_TRUE(Extract(maker_.Zip({{"config.json", std::string()}}, /*stored=*/true)));
  EXPECT_EQ(Extracted(), "");
}

TEST_F(ConfigArchiveTest, RefusesWholeArchivesWithUnsafeOrExcessiveEntries) {
  struct Case {
    const char* name;
    std::vector<test::ArchiveEntry> entries;
    ConfigArchiveLimits limits;
    const char* log;
  };
  const ConfigArchiveLimits kDefault;
  // Entry order varies. An unsafe entry before config.json is refused before the match is found,
  // and one after it is refused though the match was already found. The link named x has a safe
  // name, so only the link test can refuse it. In the too-large case, 26 bytes of config plus 5000
  // exceed 4096.
  const Case kCases[] = {
      {"parent", {{"config.json", kConfig}, {"../x", "escaped"}}, kDefault, "Unsafe entry ../x"},
      {"deep parent",
       {{"config.json", kConfig}, {"d/../../x", "escaped"}},
       kDefault,
       "Unsafe entry"},
      {"backslash parent",
       {{"..\\x", "escaped"}, {"config.json", kConfig}},
       kDefault,
       "Unsafe entry"},
      {"absolute",
       {{"config.json", kConfig}, {"/tmp/kelvora_cdn_abs", "escaped"}},
       kDefault,
       "Unsafe entry"},
      {"drive letter", {{"config.json", kConfig}, {"C:/x", "escaped"}}, kDefault, "Unsafe entry"},
      {"link", {{"config.json", kConfig}, {"x", "../../x", true}}, kDefault, "Unsafe entry x"},
      {"link named like the config",
       {{"config.json", "/etc/passwd", true}},
       kDefault,
       "Unsafe entry"},
      {"too many entries",
       {{"1", ""}, {"2", ""}, {"config.json", kConfig}},
       {2, 1 << 20},
       "More than 2 entries"},
      {"too large",
       {{"config.json", kConfig}, {"big", std::string(5000, 'b')}},
       {16, 4096},
       "expand beyond 4096 bytes"},
      {"no config", {{"other.json", kConfig}}, kDefault, "No config.json"},
  };
  std::vector<std::vector<test::ArchiveEntry>> tables;
  for (const Case& c : kCases)
    tables.push_back(c.entries);
  // Makes every archive in one call, indexed like kCases.
  const std::vector<std::string> zips = maker_.Zips(tables);
  for (size_t i = 0; i < zips.size(); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.name);
    test::ScopedLogSinkCapture capture;
    EXPECT_FALSE(Extract(zips[i], c.limits));
    EXPECT_TRUE(test::EntryNames(work_).empty());
    // Nothing may appear in the parent folders or at the absolute path named in the "absolute"
    // case.
    EXPECT_THAT(test::EntryNames(Path("a")), ElementsAre("work"));
    EXPECT_THAT(test::EntryNames(dir_), ElementsAre("a"));
    EXPECT_FALSE(base::PathExists(base::FilePath("/tmp/kelvora_cdn_abs")));
    ASSERT_GE(capture.count(), 1u);
    // The last log line must carry the refusal's cause, not just any error.
    EXPECT_THAT(capture.last(), HasSubstr(c.log));
  }
}

TEST_F(ConfigArchiveTest, RefusesWhatIsNotAnIntactZip) {
  std::string damaged = maker_.Zip({{"config.json", kConfig}}, /*stored=*/true);
  const size_t text = damaged.find(kConfig);
  ASSERT_NE(text, std::string::npos);
  // The entry is stored, not deflated, so it keeps its size and only the check at
  // unzCloseCurrentFile can refuse it.
  damaged[text + 3] ^= 0x20;  // the checksum no longer matches

  const std::string whole = maker_.Zip({{"config.json", kConfig}});
  // Besides the damaged entry, the cases are an empty file, a zip signature followed by junk, and
  // the first half of a good archive.
  const std::string kCases[] = {damaged, "", "PK\x03\x04 not a zip",
                                whole.substr(0, whole.size() / 2)};
  test::ScopedLogSinkCapture capture;
  for (const std::string& zip : kCases) {
    EXPECT_FALSE(Extract(zip));
    EXPECT_TRUE(test::EntryNames(work_).empty());
  }
}

}  // namespace
}  // namespace tamrel
