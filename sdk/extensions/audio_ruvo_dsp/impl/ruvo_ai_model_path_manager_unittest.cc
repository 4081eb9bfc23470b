/*
 * Tests for the model path manager, which downloads one model file id at a time through the model
 * file manager and, on completion, records the proto and weight paths found in the package
 * directory. The fixture builds packages with the package maker and answers fake HTTP requests.
 * After each step it runs the virtual-time runner until idle, so every posted task has run.
 * Several tests skip HTTP and call OnModelFileCompleted directly, which takes effect only for the
 * id that is currently downloading. A separate mapping group checks the static tables from
 * processor ids and styles to model file ids.
 */
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_ai_model_path_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/files/temp_dir_test.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/test/model_package_test_support.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_model_paths_test_support.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"
#include "tamrel_base/http/test/fake_http_client.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

// How many captured lines contain `text`.
size_t CountCapturedLines(const test::ScopedLogSinkCapture& capture, const std::string& text) {
  size_t count = 0;
  // The comparison's bool adds 1 for each matching line, so a line that holds the text twice still
  // counts once.
  for (const test::ScopedLogSinkCapture::Line& line : capture.lines())
    count += line.text.find(text) != std::string::npos;
  return count;
}

constexpr char kEchoParams[] = "dpgru_model_opt_95m_t128f32_fszero.ncnn.tamrelparams";
constexpr char kEchoWeights[] = "dpgru_model_opt_95m_t128f32_fszero.ncnn.tamrelbin";

// The path manager over a model file manager with fake HTTP clients.
class RuvoAiModelPathManagerTest : public test::RuvoModelPathsTest {
 protected:
  // Running until idle here means any task posted while the manager was being created has run
  // before the test body starts.
  void SetUp() override {
    RuvoModelPathsTest::SetUp();
    paths_ = MakePathManager();
    runner_.RunUntilIdle();
  }

  // The manager is released first, so it is destroyed while the base fixture's members are still
  // alive.
  void TearDown() override {
    paths_.reset();
    RuvoModelPathsTest::TearDown();
  }

  // The version a package must carry is read from entry 0 of the id's model file table row.
  std::string Version(int32_t id) { return defines_.GetModelFileInfo(id, 0).version; }

  // A package of `id` in `dir` with `files`; zipped to `zip` when given.
  void WritePackage(int32_t id, const base::FilePath& dir,
                    const std::vector<test::PackageFile>& files, const base::FilePath& zip = {}) {
    test::PackageOptions options;
    options.zip = zip;
    // An empty result from Make means the package was not written; the assertion marks the test
    // failed and returns from this helper.
    ASSERT_FALSE(maker_.Make(dir, Version(id), files, options).empty());
  }

  // Serves the last request a valid package with `files`.
  void ServeLast(int32_t id, const std::vector<test::PackageFile>& files) {
    // Only the newest request is answered, so a caller must serve an id while its download is the
    // last one started.
    const base::FilePath zip = Path("served" + std::to_string(id) + ".zip");
    WritePackage(id, Path("staging" + std::to_string(id)), files, zip);
    std::string bytes;
    ASSERT_TRUE(base::ReadFileToString(zip, &bytes));
    const int64_t request = http_.requests().back().request.id;
    // The head, one chunk holding the whole zip and the finish are sent in that order; the runner
    // then runs the tasks they post, among them the manager's completion handling.
    ASSERT_TRUE(http_.SendHead(request, 200));
    ASSERT_TRUE(http_.SendChunk(request, bytes));
    ASSERT_TRUE(http_.Finish(request));
    runner_.RunUntilIdle();
  }

  std::vector<std::string> RequestedUrls() {
    std::vector<std::string> urls;
    for (const test::FakeHttpRequest& request : http_.requests())
      urls.push_back(request.request.url);
    return urls;
  }

  std::string UrlOf(int32_t id) { return defines_.GetModelFileInfo(id, 0).url; }

  std::shared_ptr<RuvoAiModelPathManager> paths_;
};

TEST_F(RuvoAiModelPathManagerTest, DownloadsOneIdAtATimeInRequestOrder) {
  test::ScopedLogSinkCapture capture;
  // The duplicate requests add no work: 10 is already running and 23 already waiting, so one URL
  // is requested and 23 is pushed to the pending list once.
  paths_->RequestModel(10);
  paths_->RequestModel(23);
  paths_->RequestModel(10);  // running
  paths_->RequestModel(23);  // waiting
  runner_.RunUntilIdle();
  EXPECT_EQ(RequestedUrls(), std::vector<std::string>{UrlOf(10)});
  EXPECT_EQ(CountCapturedLines(capture, "downloading model:" + ModelFileIDToString(10)), 1u);
  EXPECT_EQ(CountCapturedLines(capture, "push model:kModelAiNsAsrFriendly = 23 in pending download"),
            1u);
  EXPECT_TRUE(capture.HasLineContaining("[ruvo-dsp]"));
  EXPECT_FALSE(paths_->IsModelReady(10));

  // Serving 10 completes it, which frees the slot and starts 23, the next id in request order.
  ServeLast(10, {{kEchoParams, "graph"}, {kEchoWeights, "weights"}});
  EXPECT_EQ(RequestedUrls(), (std::vector<std::string>{UrlOf(10), UrlOf(23)}));
  ASSERT_TRUE(paths_->IsModelReady(10));
  // Recorded paths are the package file names joined to the directory of the id's local path.
  const std::string dir = defines_.GetModelFileInfo(10, 0).local_path.DirName().value();
  EXPECT_EQ(paths_->GetModelPaths(10),
            RuvoModelPaths(dir + "/" + kEchoParams, dir + "/" + kEchoWeights));
  EXPECT_TRUE(capture.HasLineContaining("download success model: " + ModelFileIDToString(10) +
                                        ", proto path: " + dir + "/" + kEchoParams +
                                        ", model path: " + dir + "/" + kEchoWeights));
  EXPECT_FALSE(paths_->IsModelReady(23));
}

TEST_F(RuvoAiModelPathManagerTest, RecordsPathsOnlyForListedFilesThatExist) {
  struct Case {
    const char* name;
    int32_t id;
    std::vector<test::PackageFile> files;
    bool success;
    bool backslashes;  // the directory handed over with backslashes
    bool expect_paths;
    const char* params;  // the expected proto path after the directory
    const char* weights;
  };
  // The id 9 package has no parameter file, so its expected proto path is the directory followed
  // by a lone slash; a file marked unlisted is on disk but absent from the package signature, and
  // the manager treats the package as missing a file.
  const Case kCases[] = {
      {"both files", 10, {{kEchoParams, "g"}, {kEchoWeights, "w"}}, true, false, true,
       kEchoParams, kEchoWeights},
      {"no weight file", 10, {{kEchoParams, "g"}}, true, false, false, "", ""},
      {"a failed download", 10, {{kEchoParams, "g"}, {kEchoWeights, "w"}}, false, false, false, "",
       ""},
      {"backslashes", 10, {{kEchoParams, "g"}, {kEchoWeights, "w"}}, true, true, true, kEchoParams,
       kEchoWeights},
      {"no parameter file", 9, {{"ruvo_audio_enhance_model.zorvel", "w"}}, true, false, true, "",
       "ruvo_audio_enhance_model.zorvel"},
      {"a weight file the signature does not list", 10,
       {{kEchoParams, "g"}, {kEchoWeights, "unverified", /*listed=*/false}}, true, false, false, "",
       ""},
      {"a parameter file the signature does not list", 10,
       {{kEchoParams, "unverified", /*listed=*/false}, {kEchoWeights, "w"}}, true, false, false, "",
       ""},
  };
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const base::FilePath dir = Path("package" + std::to_string(index++));
    WritePackage(c.id, dir, c.files);
    std::string given = dir.value();
    if (c.backslashes)
      std::replace(given.begin(), given.end(), '/', '\\');
    // Each case gets its own manager, so an entry recorded by an earlier case cannot answer for
    // this one.
    auto paths = MakePathManager();
    paths->RequestModel(c.id);
    runner_.RunUntilIdle();
    test::ScopedLogSinkCapture capture;
    // The completion is delivered by hand with the directory as given, with forward slashes or
    // backslashes, after the request has taken the download slot.
    paths->OnModelFileCompleted(c.id, c.success, false, base::FilePath(given), Version(c.id));
    runner_.RunUntilIdle();
    // A failed or incomplete package also makes an entry, so the id reads as ready with an empty
    // pair.
    ASSERT_TRUE(paths->IsModelReady(c.id));
    if (c.expect_paths) {
      // The expected paths use the forward-slash directory, so backslashes in the directory handed
      // over are turned into slashes.
      EXPECT_EQ(paths->GetModelPaths(c.id),
                RuvoModelPaths(dir.value() + "/" + c.params, dir.value() + "/" + c.weights));
    } else {
      EXPECT_EQ(paths->GetModelPaths(c.id), RuvoModelPaths());
      EXPECT_TRUE(capture.HasLineContaining("model file not exist, id: " +
                                            ModelFileIDToString(c.id)));
    }
    // An entry once made stays: the download slot is free again, and a later
    // completion changes nothing.
    paths->RequestModel(c.id);
    runner_.RunUntilIdle();
    paths->OnModelFileCompleted(c.id, !c.success, false, base::FilePath(given), Version(c.id));
    runner_.RunUntilIdle();
    // Only the weight path is compared, because it is non-empty in exactly the cases that recorded
    // paths.
    EXPECT_EQ(paths->GetModelPaths(c.id).second.empty(), !c.expect_paths);
  }
}

TEST_F(RuvoAiModelPathManagerTest, ACompletionWhileNothingDownloadsIsIgnored) {
  const base::FilePath dir = Path("package");
  WritePackage(10, dir, {{kEchoParams, "g"}, {kEchoWeights, "w"}});
  // No RequestModel came first, so the completion finds no running download and makes no entry,
  // even for a valid package.
  paths_->OnModelFileCompleted(10, true, false, dir, Version(10));
  runner_.RunUntilIdle();
  EXPECT_FALSE(paths_->IsModelReady(10));
  EXPECT_EQ(paths_->GetModelPaths(10), RuvoModelPaths());
}

TEST_F(RuvoAiModelPathManagerTest, AnIdWithoutAPackageTakesNoSlot) {
  test::ScopedLogSinkCapture capture;
  // Ids with no package in the model file table, here kModelUnknown and 12, are refused with a log
  // line and leave the slot to 23.
  paths_->RequestModel(kModelUnknown);
  paths_->RequestModel(12);
  paths_->RequestModel(23);
  runner_.RunUntilIdle();
  EXPECT_EQ(RequestedUrls(), std::vector<std::string>{UrlOf(23)});
  EXPECT_TRUE(capture.HasLineContaining("refuse model without package:kModelUnknown = 0"));
  EXPECT_TRUE(capture.HasLineContaining("downloading model:kModelAiNsAsrFriendly = 23"));
}

TEST_F(RuvoAiModelPathManagerTest, OwnersReadWhileQueueRecords) {
  const int32_t kIds[] = {4, 5, 10, 13, 14, 19, 23, 29};
  const base::FilePath echo_dir = Path("package");
  WritePackage(10, echo_dir, {{kEchoParams, "g"}, {kEchoWeights, "w"}});
  std::atomic<bool> requested{false};
  std::atomic<bool> done{false};
  // The owner thread requests every id and then polls readiness and paths with no synchronisation
  // of its own, so the manager's reads run at the same time as the main thread records
  // completions.
  std::thread owner([&] {
    for (int32_t id : kIds)
      paths_->RequestModel(id);
    requested.store(true);
    while (!done.load()) {
      for (int32_t id : kIds) {
        if (paths_->IsModelReady(id)) {
          // Among ready ids, only 10 has a non-empty proto path.
          EXPECT_EQ(paths_->GetModelPaths(id).first.empty(), id != 10);
        }
      }
    }
  });
  // Tasks run until the owner has issued every request, so all ids are queued before the first
  // completion.
  while (!requested.load())
    runner_.RunUntilIdle();
  // The ids download in request order; each completion records one.
  for (int32_t id : kIds) {
    // Only 10 gets a real package; every other id completes as a failure with an empty directory
    // and is recorded with empty paths.
    paths_->OnModelFileCompleted(id, id == 10, false, id == 10 ? echo_dir : base::FilePath(),
                                 Version(id));
    runner_.RunUntilIdle();
  }
  done.store(true);
  owner.join();
  for (int32_t id : kIds)
    EXPECT_TRUE(paths_->IsModelReady(id)) << id;
  EXPECT_EQ(paths_->GetModelPaths(10).second, echo_dir.value() + "/" + kEchoWeights);
}

TEST(RuvoAiModelIdMappingTest, OwnersIdsMapToModelFiles) {
  // Processor ids without an entry of their own, here 0 and 99, fall back to model file 10.
  const std::pair<int32_t, int32_t> kAiec[] = {{3, 10},  {5, 13},  {7, 13},  {6, 14}, {10, 24},
                                               {11, 26}, {15, 37}, {16, 43}, {0, 10}, {99, 10}};
  for (const auto& [ruvo, file] : kAiec)
    EXPECT_EQ(RuvoAiModelPathManager::AiecModelFileId(ruvo), file) << ruvo;
  const int32_t kAinsByStyle[] = {9, 4, 5, 4, 4, 23, 29, 4};
  for (int32_t style = 0; style < 8; ++style)
    EXPECT_EQ(RuvoAiModelPathManager::AinsModelFileId(style), kAinsByStyle[style]) << style;
  // A style outside the table falls back to 4.
  EXPECT_EQ(RuvoAiModelPathManager::AinsModelFileId(-1), 4);
  EXPECT_EQ(RuvoAiModelPathManager::MusicDetectModelFileId(), 19);
  EXPECT_EQ(RuvoAiModelPathManager::KwsModelFileId(13), 31);
  EXPECT_EQ(RuvoAiModelPathManager::KwsModelFileId(14), 32);
  // A keyword id with no model gives 0.
  EXPECT_EQ(RuvoAiModelPathManager::KwsModelFileId(12), 0);
  // A file id with no processor model, here 10, maps to -1.
  const std::pair<int32_t, int32_t> kRuvoByFile[] = {{4, 0},  {5, 1},   {9, 2},
                                                     {23, 9}, {29, 12}, {10, -1}};
  for (const auto& [file, ruvo] : kRuvoByFile)
    EXPECT_EQ(RuvoAiModelPathManager::AinsRuvoModelId(file), ruvo) << file;
}

TEST(RuvoAiModelIdMappingTest, FileNamesComeFromTheModelFileTable) {
  EXPECT_EQ(RuvoAiModelPathManager::ModelFileNames(5),
            RuvoModelPaths("ruvo_ains_model.tamrelparams", "ruvo_ains_model.tamrelbin"));
  // A model without a parameter file has an empty first name; an id with no package, here 12,
  // gives an empty pair.
  EXPECT_EQ(RuvoAiModelPathManager::ModelFileNames(9),
            RuvoModelPaths("", "ruvo_audio_enhance_model.zorvel"));
  EXPECT_EQ(RuvoAiModelPathManager::ModelFileNames(12), RuvoModelPaths());
}

}  // namespace
}  // namespace tamrel
