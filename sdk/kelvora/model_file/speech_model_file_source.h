// Where the speech services get their model packages: the one seam between
// recognition and synthesis and the model file manager. The production form
// forwards every call to ModelFileManager::GetInstance(); tests install a
// fake of their own. Answers come as ModelFileManager gives them: through the
// owner's ModelFileCallback, held weakly, on the model worker queue
// ("tamrel_common", business id 701); the speech services ignore the
// version.
//
// Every operation is safe from any thread. Get and SetForTesting are too; a
// source installed for a test must outlive every call made through it.
#ifndef SDK_KELVORA_MODEL_FILE_SPEECH_MODEL_FILE_SOURCE_H_
#define SDK_KELVORA_MODEL_FILE_SPEECH_MODEL_FILE_SOURCE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/common/model_file_manager/model_file_manager.h"

namespace tamrel::kelvora {

class SpeechModelFileSource {
 public:
  // The installed source, else the production form (made on first use,
  // never destroyed).
  static SpeechModelFileSource* Get();
  // Null returns to the production form.
  static void SetForTesting(SpeechModelFileSource* source);

  virtual ~SpeechModelFileSource() = default;

  // Before a request: a local directory or zip archive, or an http(s)
  // address, that replaces the id's download.
  virtual void BindExternalModelFile(int32_t id, const std::string& path) = 0;
  // One answer per registration through `callback`, unless cancelled first.
  virtual void RequestModelFile(int32_t id, std::weak_ptr<ModelFileCallback> callback,
                                int32_t env, bool allow_local) = 0;
  virtual void CancelModelFile(int32_t id, std::weak_ptr<ModelFileCallback> callback) = 0;
};

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_MODEL_FILE_SPEECH_MODEL_FILE_SOURCE_H_
