// The denoise processor's options for tests and benchmarks that must not
// fetch a model: its model file manager downloads through a fake HTTP
// service answering every request with 404, so the processor keeps to its
// classic suppressor. Everything runs on the given queue.
#ifndef SDK_KELVORA_DENOISE_TEST_OFFLINE_DENOISE_MODELS_H_
#define SDK_KELVORA_DENOISE_TEST_OFFLINE_DENOISE_MODELS_H_

#include <memory>

#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/model_file_manager.h"
#include "sdk/kelvora/denoise/qk_denoise_processor.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/http/test/fake_http_client.h"

namespace tamrel::test {

class OfflineDenoiseModels {
 public:
  explicit OfflineDenoiseModels(std::shared_ptr<DispatchQueue> queue);
  ~OfflineDenoiseModels();
  OfflineDenoiseModels(const OfflineDenoiseModels&) = delete;
  OfflineDenoiseModels& operator=(const OfflineDenoiseModels&) = delete;

  // Options of a processor over this manager; valid while this lives.
  QKDenoiseProcessorOptions ProcessorOptions();
  // Answers the downloads asked for so far (404); returns how many.
  size_t AnswerAll() { return http_.AnswerAll(); }

 private:
  std::shared_ptr<DispatchQueue> queue_;
  FakeHttpService http_;
  ModelFileDefines defines_;
  std::unique_ptr<ConfigCenter> center_;
  std::unique_ptr<ModelFileManager> manager_;
};

}  // namespace tamrel::test

#endif  // SDK_KELVORA_DENOISE_TEST_OFFLINE_DENOISE_MODELS_H_
