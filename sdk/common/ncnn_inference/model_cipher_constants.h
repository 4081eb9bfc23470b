// The model files' cipher constants: a key and initialisation vector per
// file kind and the scramble start value. Their values are build settings
// (see this folder's CMakeLists.txt) and are never logged. Internal to the
// model-format layer and its tests.
#ifndef SDK_COMMON_NCNN_INFERENCE_MODEL_CIPHER_CONSTANTS_H_
#define SDK_COMMON_NCNN_INFERENCE_MODEL_CIPHER_CONSTANTS_H_

#include <stdint.h>

namespace tamrel {

struct ModelCipherConstants {
  // Indexed by ModelFileKind.
  uint8_t key[2][16];
  uint8_t iv[2][16];
  uint8_t scramble_start;
};

// The constants in use: the build's, unless a test set its own.
const ModelCipherConstants& ActiveModelCipherConstants();

// Tests only: uses `constants` (kept by the caller) from now on; null
// restores the build's. Set while no model is loading.
void SetModelCipherConstantsForTesting(const ModelCipherConstants* constants);

}  // namespace tamrel

#endif  // SDK_COMMON_NCNN_INFERENCE_MODEL_CIPHER_CONSTANTS_H_
