// The speaker model's package for the voiceprint tests: the two campplus
// files in a fresh temporary folder, signed by the package tool, deleted
// with the object. One thread.
#ifndef SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_TEST_SPEAKER_MODEL_PACKAGE_H_
#define SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_TEST_SPEAKER_MODEL_PACKAGE_H_

#include <string>

#include "platform/base/files/file_path.h"

namespace tamrel::kelvora::voiceprint_test {

class SpeakerModelPackage {
 public:
  // The files of `graph_dir`, or placeholders when it is empty, in a folder
  // whose name starts with `folder_prefix`. Without `weights_listed` the
  // weight file is copied in after signing, so sign.dat does not list it. A
  // failure fails the test.
  explicit SpeakerModelPackage(const std::string& graph_dir = std::string(),
                               bool weights_listed = true,
                               const std::string& folder_prefix = "speaker_model_");
  ~SpeakerModelPackage();
  SpeakerModelPackage(const SpeakerModelPackage&) = delete;
  SpeakerModelPackage& operator=(const SpeakerModelPackage&) = delete;

  const base::FilePath& dir() const { return dir_; }

 private:
  base::FilePath dir_;
};

}  // namespace tamrel::kelvora::voiceprint_test

#endif  // SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_TEST_SPEAKER_MODEL_PACKAGE_H_
