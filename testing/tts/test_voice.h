// The made-up offline test voice (make_test_voice.py) for the tests of the
// synthesiser and what runs it: its folder, its numpy cases and its
// configuration.
#ifndef TESTING_TTS_TEST_VOICE_H_
#define TESTING_TTS_TEST_VOICE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/resources/model_config.h"
#include "testing/ncnn/reference_cases.h"

namespace tamrel::kelvora::tts::test_voice {

// The voice folder in the build tree.
std::string Dir();

// The manifest's case `name` (a test failure and an empty case when absent).
const ncnn_test::ReferenceCase& Case(const std::string& name);

// An int32 tensor of a case (token ids, frame counts) as integers.
std::vector<int32_t> Integers(const ncnn_test::ReferenceTensor& tensor);

// The first standard-normal pairs of the synthesiser's noise source as
// Python computes them (cosine, sine).
std::vector<std::pair<float, float>> NoisePairs();

// Writes the enciphered graph `name` (".ncnn.tamrelparams" and an empty
// ".ncnn.tamrelbin") of `param_text` into `dir`, for made-up voices.
bool WriteGraph(const std::string& dir, const std::string& name, const std::string& param_text);

// The configuration of the voice at `rate` (16000 or 22050); false with a
// test failure when it does not load.
bool LoadConfig(int32_t rate, ModelConfig* config);

}  // namespace tamrel::kelvora::tts::test_voice

#endif  // TESTING_TTS_TEST_VOICE_H_
