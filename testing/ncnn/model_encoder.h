// The test-side writer of enciphered model files, the inverse of the
// model-format layer's loaders: plain ncnn parameter text in, layer types
// written as aliases where asked, each parameter list hex-coded and
// scrambled with random filler bytes, enciphered text out; a weight stream
// behind a 32-byte leading block, enciphered. It ciphers with the
// constants in use (the build's, or a test's own).
//
// The same writer serves C++ tests and, through the ncnn_model_encoder
// program, the Python scripts of other tests.
#ifndef TESTING_NCNN_MODEL_ENCODER_H_
#define TESTING_NCNN_MODEL_ENCODER_H_

#include <stdint.h>

#include <string>

namespace ncnn_test {

struct ModelEncoderOptions {
  // Built-in types with an alias are written as "Tamrel_operator_type_N".
  bool use_aliases = true;
  // Seeds the filler bytes (the code is the same for the same seed).
  uint32_t seed = 1;
};

// False when `plain_text` is not a parameter text (no magic or counts) or
// enciphering fails.
bool EncodeParamText(const std::string& plain_text, const ModelEncoderOptions& options, std::string* enciphered);

// The scrambled layer text before enciphering, for tests that look at it.
bool ScrambleParamText(const std::string& plain_text, const ModelEncoderOptions& options, std::string* scrambled);

bool EncodeWeights(const std::string& weights, const ModelEncoderOptions& options, std::string* enciphered);

}  // namespace ncnn_test

#endif  // TESTING_NCNN_MODEL_ENCODER_H_
