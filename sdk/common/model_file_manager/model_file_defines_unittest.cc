/*
 * Tests the model file table on a fresh ModelFileDefines per test, with the path service's model
 * files folder pointed into a temporary folder. It covers how rows, betas and URL overrides shape
 * GetModelFileInfo, how env picks the environment table, the id names, RemoveModelDir's path
 * check, Unzip on a good archive and on refused ones, and concurrent readers and writers. Helpers
 * read the captured log lines and the environment table directly, so expected URLs come from the
 * same sources as the code under test.
 */
#include "sdk/common/model_file_manager/model_file_defines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/files/temp_dir_test.h"
#include "tamrel_base/environment/build_in_env.h"
#include "tamrel_base/environment/env_type.h"
#include "tamrel_base/environment/live_env_config.h"
#include "tamrel_base/environment/pemz_env_config.h"
#include "tamrel_base/file/sdk_paths.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/zip/zip_test_support.h"

namespace tamrel {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// True when any captured line contains `text` as a substring.
bool Logged(const test::ScopedLogSinkCapture& capture, const std::string& text) {
  for (const test::ScopedLogSinkCapture::Line& line : capture.lines()) {
    if (line.text.find(text) != std::string::npos)
      return true;
  }
  return false;
}

// Non-recursive listing of files and folders; Next() returns an empty path when there is no entry,
// so this holds only for an existing folder with nothing in it.
bool IsEmptyFolder(const base::FilePath& folder) {
  base::FileEnumerator entries(folder, false,
                               base::FileEnumerator::FILES | base::FileEnumerator::DIRECTORIES);
  return base::DirectoryExists(folder) && entries.Next().empty();
}

// The same base URL lookup BuildDownloadUrl performs for a code.
std::string ModelBaseUrl(int32_t code) {
  return BuildInEnv::GetInstance()->GetBuildInUrls(code).model_base_url;
}

// Each test has its own table and a model files folder in a fresh folder.
class ModelFileDefinesTest : public base::test::TempDirTest {
 protected:
  // The default folder's path contains "tamrel_model_files", so RemoveModelDir may act on it.
  void SetUp() override {
    TempDirTest::SetUp();
    UseModelFilesDir(Path("res").Append("tamrel_model_files"));
  }

  // The override is process-wide, so each test sets it again in SetUp rather than relying on an
  // earlier test.
  void UseModelFilesDir(const base::FilePath& dir) {
    model_dir_ = dir;
    ASSERT_TRUE(base::PathService::Override(base::DIR_MODEL_FILES, dir));
  }

  base::FilePath model_dir_;
  // Not the singleton, so betas and URL overrides set in one test never reach another.
  ModelFileDefines defines_;
};

TEST_F(ModelFileDefinesTest, InfoFollowsTheTableThenItsBeta) {
  // Env 0 reads the default environment, mapped through ToBuildInEnvCode.
  const std::string base =
      ModelBaseUrl(ToBuildInEnvCode(PemzEnvConfig::GetInstance()->GetEnvType()));
  ASSERT_FALSE(base.empty());
  // The built URL is appended directly to the base, so the expectations below rely on this
  // trailing slash.
  ASSERT_EQ(base.back(), '/');

  ModelFileInfo info = defines_.GetModelFileInfo(kModelAiNsPercepnet, 0);
  EXPECT_EQ(info.id, 9);
  EXPECT_EQ(info.version, "1.0");
  EXPECT_THAT(info.md5, MatchesRegex("[0-9a-f]{32}"));
  // Kept to check that a reset brings back the default digest.
  const std::string md5 = info.md5;
  EXPECT_EQ(info.url, base + "9/1.0/" + md5 + ".zip");
  EXPECT_EQ(info.local_path, model_dir_.Append("9").Append("1.0").Append(md5 + ".zip"));

  test::ScopedLogSinkCapture capture;
  // 102 is 1.2, newer than the default 1.0, so it is accepted.
  ASSERT_TRUE(defines_.SetBetaVersion(kModelAiNsPercepnet, 102));
  EXPECT_TRUE(Logged(
      capture, "set model file beta version, id: 9, beta_version: 1.2, current_version: 1.0"));
  info = defines_.GetModelFileInfo(kModelAiNsPercepnet, 0);
  EXPECT_EQ(info.version, "1.2");
  EXPECT_EQ(info.md5, "102");
  EXPECT_EQ(info.beta_version, "1.2");
  EXPECT_EQ(info.url, base + "beta/9/1.2/102.zip");
  EXPECT_EQ(info.local_path, model_dir_.Append("9").Append("1.2").Append("102.zip"));

  // 1.1 is not newer than the beta in force.
  EXPECT_FALSE(defines_.SetBetaVersion(kModelAiNsPercepnet, 101));
  EXPECT_TRUE(Logged(capture,
                     "beta version must be greater than current version, id: 9, beta_version: "
                     "1.1, current_version: 1.2"));
  EXPECT_EQ(defines_.GetModelFileInfo(kModelAiNsPercepnet, 0).version, "1.2");

  // Zero clears both beta fields, and the built URL loses its "beta/" part.
  ASSERT_TRUE(defines_.SetBetaVersion(kModelAiNsPercepnet, 0));
  EXPECT_TRUE(Logged(capture, "reset to default version, id: 9, version: 1.0"));
  info = defines_.GetModelFileInfo(kModelAiNsPercepnet, 0);
  EXPECT_EQ(info.version, "1.0");
  EXPECT_EQ(info.md5, md5);
  EXPECT_EQ(info.url, base + "9/1.0/" + md5 + ".zip");
}

// Each step's SetBetaVersion result and the version GetModelFileInfo reports afterwards.
TEST_F(ModelFileDefinesTest, BetaMustBeNewerThanTheVersionInForce) {
  struct Step {
    int32_t beta;
    bool accepted;
    const char* version;  // in force afterwards
  };
  // Id 4 starts at 12.0; minors are not zero-padded.
  const Step kSteps[] = {
      {1200, false, "12.0"}, {1199, false, "12.0"},  {1201, true, "12.1"}, {1203, true, "12.3"},
      {1210, true, "12.10"}, {1209, false, "12.10"}, {1302, true, "13.2"}, {-5, true, "12.0"},
  };
  // Traced: 1200 equals 12.0 and 1199 is 11.99, both refused; 1201 and 1203 rise; 1210 (minor 10)
  // beats 12.3; 1209 loses to 12.10; 1302 raises the major; -5 resets to 12.0.
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.beta);
    EXPECT_EQ(defines_.SetBetaVersion(kModelAiSuperNoiseReduction, step.beta), step.accepted);
    EXPECT_EQ(defines_.GetModelFileInfo(kModelAiSuperNoiseReduction, 0).version, step.version);
  }
  // Id 12 is in the enum but has no row, and 47 is past the last id; both are refused.
  EXPECT_FALSE(defines_.SetBetaVersion(kModelAiEchoCancellationSmallHiFi, 101));
  EXPECT_FALSE(defines_.SetBetaVersion(47, 101));
}

TEST_F(ModelFileDefinesTest, AnUrlOverrideComesBackUnchanged) {
  // Query and token are stored and returned untouched.
  const std::string url = "https://mirror.example/models/ns.zip?token=abc";
  ASSERT_TRUE(defines_.SetModelUrl(kModelAiNsPercepnet, url));
  ModelFileInfo info = defines_.GetModelFileInfo(kModelAiNsPercepnet, 0);
  EXPECT_EQ(info.url, url);
  EXPECT_EQ(info.local_path, model_dir_.Append("9").Append("1.0").Append(info.md5 + ".zip"));

  // The beta changes version, md5 and archive path, but the override URL stays.
  ASSERT_TRUE(defines_.SetBetaVersion(kModelAiNsPercepnet, 102));
  info = defines_.GetModelFileInfo(kModelAiNsPercepnet, 0);
  EXPECT_EQ(info.url, url);
  EXPECT_EQ(info.local_path, model_dir_.Append("9").Append("1.2").Append("102.zip"));

  // Rowless ids, 12 and 0, cannot take an override.
  EXPECT_FALSE(defines_.SetModelUrl(kModelAiEchoCancellationSmallHiFi, url));
  EXPECT_FALSE(defines_.SetModelUrl(0, url));
}

TEST_F(ModelFileDefinesTest, EnvOneTakesTheLiveEnvironmentTypeUnmapped) {
  // Live type 5 would map to the international tables (7); taken unmapped it
  // reads the domestic ones. Type 7 reads the international ones either way.
  const std::string domestic = ModelBaseUrl(kBuildInEnvCodeDomestic);
  const std::string international = ModelBaseUrl(kBuildInEnvCodeInternational);
  ASSERT_NE(domestic, international);
  LiveEnvConfig* live = LiveEnvConfig::GetInstance();
  // The live configuration is process-wide, so its type is restored at the end.
  const uint32_t saved = live->GetEnvType();
  // Checks the premise of the first case: the mapped code of this type would be the international
  // one.
  ASSERT_EQ(ToBuildInEnvCode(kEnvTypeGdpr), kBuildInEnvCodeInternational);

  live->SetEnvType(kEnvTypeGdpr);
  EXPECT_THAT(defines_.GetModelFileInfo(kModelAiNsPercepnet, 1).url, HasSubstr(domestic));
  // The international code itself used as the live type; the unmapped cast then reads the
  // international table, checked as a URL prefix.
  live->SetEnvType(kBuildInEnvCodeInternational);
  EXPECT_EQ(defines_.GetModelFileInfo(kModelAiNsPercepnet, 1).url.rfind(international, 0), 0u);
  // Any other env value reads the default environment.
  EXPECT_EQ(
      defines_.GetModelFileInfo(kModelAiNsPercepnet, 2)
          .url.rfind(ModelBaseUrl(ToBuildInEnvCode(PemzEnvConfig::GetInstance()->GetEnvType())), 0),
      0u);
  live->SetEnvType(saved);
}

TEST_F(ModelFileDefinesTest, IdsTheirNamesAndTheRows) {
  // 0, 12, 47 and -1 have no row.
  for (int32_t id : {0, 12, 47, -1})
    EXPECT_FALSE(defines_.IsValidModelId(id)) << id;
  // Every id from 1 to 46 except 12 has a row with a version of the form major.minor and a
  // 32-digit lowercase hex digest.
  for (int32_t id = 1; id <= 46; ++id) {
    if (id == 12)
      continue;
    SCOPED_TRACE(id);
    EXPECT_TRUE(defines_.IsValidModelId(id));
    const ModelFileInfo info = defines_.GetModelFileInfo(id, 0);
    EXPECT_EQ(info.id, id);
    EXPECT_THAT(info.version, MatchesRegex("[0-9]+\\.[0-9]+"));
    EXPECT_THAT(info.md5, MatchesRegex("[0-9a-f]{32}"));
  }
  // A rowless id gives a default record: id 0 and every text and path field empty.
  const ModelFileInfo none = defines_.GetModelFileInfo(kModelAiEchoCancellationSmallHiFi, 0);
  EXPECT_EQ(none.id, 0);
  EXPECT_TRUE(none.version.empty() && none.md5.empty() && none.url.empty() &&
              none.local_path.empty());

  EXPECT_EQ(ModelFileIDToString(0), "kModelUnknown = 0");
  EXPECT_EQ(ModelFileIDToString(9), "kModelAiNsPercepnet = 9");
  EXPECT_EQ(ModelFileIDToString(46), "kModelOfflineTtsVoiceShixiong16K = 46");
  EXPECT_EQ(ModelFileIDToString(47), "ModelFileID::UN_DEF(47)");
  EXPECT_EQ(ModelFileIDToString(-1), "ModelFileID::UN_DEF(-1)");
}

TEST_F(ModelFileDefinesTest, RemovesAnIdsTreeOnlyUnderTheModelFilesFolder) {
  // Builds 9/1.0/model.bin and a sibling folder 10, so the test can show that removing id 9 leaves
  // other ids alone.
  const auto make_tree = [](const base::FilePath& root) {
    ASSERT_TRUE(base::CreateDirectory(root.Append("9").Append("1.0")));
    ASSERT_TRUE(base::WriteFile(root.Append("9").Append("1.0").Append("model.bin"), "m"));
    ASSERT_TRUE(base::CreateDirectory(root.Append("10")));
  };
  // This folder's path lacks "tamrel_model_files", so RemoveModelDir leaves the tree in place.
  UseModelFilesDir(Path("other_models"));
  make_tree(model_dir_);
  defines_.RemoveModelDir(kModelAiNsPercepnet);
  EXPECT_TRUE(base::PathExists(model_dir_.Append("9").Append("1.0").Append("model.bin")));

  UseModelFilesDir(Path("res").Append("tamrel_model_files"));
  make_tree(model_dir_);
  // A link inside the tree goes; what it points to stays.
  ASSERT_TRUE(base::WriteFile(Path("outside.txt"), "kept"));
  ASSERT_EQ(symlink(Path("outside.txt").value().c_str(),
                    model_dir_.Append("9").Append("link").value().c_str()),
            0);
  defines_.RemoveModelDir(kModelAiNsPercepnet);
  // The whole tree of id 9 is gone, including the link.
  EXPECT_FALSE(base::PathExists(model_dir_.Append("9")));
  EXPECT_TRUE(base::DirectoryExists(model_dir_.Append("10")));
  EXPECT_TRUE(base::PathExists(Path("outside.txt")));
  // The second call finds no folder, so it deletes nothing and does not fail.
  defines_.RemoveModelDir(kModelAiNsPercepnet);  // nothing there: nothing happens
}

TEST_F(ModelFileDefinesTest, UnzipMakesTheFolderAndRefusesUnsafeArchives) {
  std::string weights;
  // 50000 bytes of varied, non-text content, stored uncompressed, to check that extraction is
  // byte-exact.
  for (int i = 0; i < 50000; ++i)
    weights.push_back(static_cast<char>(i * 31 % 256));
  std::vector<zip::test::TestZipEntry> too_many;
  // 4097 entries, one more than kModelPackageMaxEntries.
  for (int i = 0; i <= 4096; ++i)
    too_many.push_back({"f" + std::to_string(i), ""});
  // Each of these archives must be refused: an entry climbing out with "..", an entry with an
  // absolute path, a link entry whose target climbs out, and too many entries.
  const std::vector<zip::test::TestZipEntry> kRefused[] = {
      {{"model.bin", "m"}, {"../x", "escaped"}},
      {{"/tmp/kelvora_model_abs", "escaped"}},
      {{"x", "../../x", false, /*link=*/true}},
      too_many,
  };
  // The sound package first, then the refused ones, made in one run.
  std::vector<zip::test::TestZip> zips = {{{{"sign.dat", "signature"},
                                            {"model.tamrelbin", weights, /*stored=*/true},
                                            {"graphs/model.tamrelparams", "7767517\n"}},
                                           Path("package.zip")}};
  // Each refused archive gets its own file, named by its index in zips (1 to 4).
  for (const auto& entries : kRefused)
    zips.push_back({entries, Path("refused" + std::to_string(zips.size()) + ".zip")});
  ASSERT_TRUE(zip::test::MakeTestZips(zips));
  const base::FilePath& archive = zips.front().out;
  // The target does not exist yet, so Unzip must create it with its parents.
  const base::FilePath target = model_dir_.Append("9").Append("1.0");
  ASSERT_TRUE(defines_.Unzip(archive, target));
  std::string read;
  ASSERT_TRUE(base::ReadFileToString(target.Append("model.tamrelbin"), &read));
  EXPECT_EQ(read, weights);
  ASSERT_TRUE(base::ReadFileToString(target.Append("graphs").Append("model.tamrelparams"), &read));
  EXPECT_EQ(read, "7767517\n");

  // Every refused archive goes to the same 2.0 folder, which Unzip creates before reading the
  // archive.
  for (size_t i = 1; i < zips.size(); ++i) {
    const base::FilePath& refused = zips[i].out;
    const base::FilePath destination = model_dir_.Append("9").Append("2.0");
    test::ScopedLogSinkCapture capture;
    EXPECT_FALSE(defines_.Unzip(refused, destination));
    EXPECT_TRUE(
        Logged(capture, "unzip failed, from: " + refused.value() + ", to: " + destination.value()));
    // The folder exists but holds nothing, so no entry of a refused archive is left in it.
    EXPECT_TRUE(IsEmptyFolder(destination));
    // Nothing landed beside the destination or at the absolute path.
    EXPECT_FALSE(base::PathExists(model_dir_.Append("9").Append("x")));
    EXPECT_FALSE(base::PathExists(base::FilePath("/tmp/kelvora_model_abs")));
  }

  // A file where the destination folder should be.
  ASSERT_TRUE(base::WriteFile(Path("blocked"), ""));
  test::ScopedLogSinkCapture capture;
  EXPECT_FALSE(defines_.Unzip(archive, Path("blocked").Append("dir")));
  EXPECT_TRUE(Logged(capture, "create directory failed: " + Path("blocked").Append("dir").value()));
}

TEST_F(ModelFileDefinesTest, ReadersAndBetaWritersShareTheTable) {
  // Absorbs the log lines of the writers so they do not reach the normal log output.
  test::ScopedLogSinkCapture quiet;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // Readers see only the default 1.0 or the 1.2 beta.
    threads.emplace_back([this] {
      for (int i = 0; i < 200; ++i) {
        const ModelFileInfo info = defines_.GetModelFileInfo(kModelAiNsPercepnet, 0);
        EXPECT_TRUE(info.version == "1.0" || info.version == "1.2") << info.version;
      }
    });
    // Writers alternate a reset (even i) and beta 102; a 102 made while 1.2 is already in force is
    // refused and ignored. The empty URL keeps the built URL in use.
    threads.emplace_back([this] {
      for (int i = 0; i < 200; ++i) {
        defines_.SetBetaVersion(kModelAiNsPercepnet, i % 2 ? 102 : 0);
        defines_.SetModelUrl(kModelAiNsPercepnet, "");
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
}

}  // namespace
}  // namespace tamrel
