// A test fixture for code that fetches AI models through a model path
// manager: the model file manager downloads through fake HTTP clients, and
// its worker queue and queue 101 both run on the test thread in virtual
// time. Model files live in a fresh folder.
#ifndef SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_MODEL_PATHS_TEST_SUPPORT_H_
#define SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_MODEL_PATHS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/base/files/path_service.h"
#include "platform/base/files/temp_dir_test.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/model_file_downloader.h"
#include "sdk/common/model_file_manager/model_file_manager.h"
#include "sdk/common/model_file_manager/test/model_package_test_support.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_ai_model_path_manager.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"
#include "tamrel_base/http/test/fake_http_client.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel::test {

class RuvoModelPathsTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The built-in table's addresses are served by the fake HTTP service.
    ModelFileDownloader::SetPlaceholderAddressesRequestedForTesting(true);
    ASSERT_TRUE(base::PathService::Override(base::DIR_MODEL_FILES,
                                            Path("res").Append("tamrel_model_files")));
    ModelFileManager::Options options;
    options.queue = queue_;
    options.http_client_factory = http_.Factory();
    options.defines = &defines_;
    options.verify_key = maker_.public_point();
    options.config_center = &center_;
    files_ = std::make_unique<ModelFileManager>(std::move(options));
  }

  void TearDown() override {
    files_.reset();
    runner_.RunUntilIdle();
    ModelFileDownloader::SetPlaceholderAddressesRequestedForTesting(false);
    TempDirTest::TearDown();
  }

  std::shared_ptr<RuvoAiModelPathManager> MakePathManager() {
    RuvoAiModelPathManager::Options options;
    options.model_file_manager = files_.get();
    options.queue = queue_;
    options.defines = &defines_;
    return RuvoAiModelPathManager::Create(std::move(options));
  }

  base::test::VirtualTimeTaskRunner runner_;
  std::shared_ptr<DispatchQueue> queue_ = std::make_shared<VirtualTimeDispatchQueue>(runner_);
  FakeHttpService http_;
  ModelFileDefines defines_;
  ConfigCenter center_{base::MakeRefCounted<UserDefaultsKeyValueStore>("memory/ruvo_paths"),
                       queue_, queue_};
  ModelPackageMaker maker_;
  std::unique_ptr<ModelFileManager> files_;
};

}  // namespace tamrel::test

#endif  // SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_MODEL_PATHS_TEST_SUPPORT_H_
