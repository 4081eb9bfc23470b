/*
 * Builds a model file manager that can only fail to download: its fake HTTP service answers 404 by
 * default, and its config center keeps an in-memory store, all on the caller's queue.
 * ProcessorOptions points a processor at this manager and its defines, so the processor stays on
 * its classic suppressor.
 */
#include "sdk/kelvora/denoise/test/offline_denoise_models.h"

#include <utility>

#include "platform/base/memory/ref_counted.h"
#include "tamrel_base/file/user_defaults_key_value_store.h"

namespace tamrel::test {

OfflineDenoiseModels::OfflineDenoiseModels(std::shared_ptr<DispatchQueue> queue)
    : queue_(std::move(queue)) {
  FakeHttpAnswer not_found;
  not_found.code = 404;
  http_.SetDefaultAnswer(not_found);
  center_ = std::make_unique<ConfigCenter>(
      base::MakeRefCounted<UserDefaultsKeyValueStore>("memory/offline_denoise_models"), queue_,
      queue_);
  ModelFileManager::Options options;
  options.queue = queue_;
  options.http_client_factory = http_.Factory();
  options.defines = &defines_;
  options.config_center = center_.get();
  // Built last because its options point at center_ and defines_; the reverse member order
  // destroys it before both.
  manager_ = std::make_unique<ModelFileManager>(std::move(options));
}

OfflineDenoiseModels::~OfflineDenoiseModels() = default;

QKDenoiseProcessorOptions OfflineDenoiseModels::ProcessorOptions() {
  QKDenoiseProcessorOptions options;
  options.model_file_manager = manager_.get();
  options.path_manager.queue = queue_;
  options.path_manager.defines = &defines_;
  return options;
}

}  // namespace tamrel::test
