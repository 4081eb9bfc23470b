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
#include "sdk/kelvora/tts/offline/internal/resources/phoneme_id_map.h"
#include "testing/ncnn/reference_cases.h"

namespace tamrel::kelvora::tts::test_voice {

// The voice folder in the build tree.
std::string Dir();
// The same voice with known frames: 16 for the PAD symbol "_", 3 for each
// tone "1"-"5" (others as drawn).
std::string PauseVoiceDir();
// The engine's voice: 45 frames for "_", 3 for each tone, noise scale 0,
// its tables in tables_16k.npz / tables_22k.npz.
std::string EngineVoiceDir();
// The voice of realistic shape at reduced width (make_bench_voice.py
// --small): unsuffixed files (rate 0), its manifest holds torch's outputs.
std::string ShapeVoiceDir();

// The case `name` of the manifest in `dir` (a test failure and an empty
// case when absent).
const ncnn_test::ReferenceCase& Case(const std::string& name, const std::string& dir = Dir());

// An int32 tensor of a case (token ids, frame counts) as integers.
std::vector<int32_t> Integers(const ncnn_test::ReferenceTensor& tensor);

// The first standard-normal pairs of the synthesiser's noise source as
// Python computes them (cosine, sine).
std::vector<std::pair<float, float>> NoisePairs();

// Writes the enciphered graph `name` (".ncnn.tamrelparams" and an empty
// ".ncnn.tamrelbin") of `param_text` into `dir`, for made-up voices.
bool WriteGraph(const std::string& dir, const std::string& name, const std::string& param_text);

// Copies the voice files of `from` at `rate` (16000 or 22050) into the
// existing folder `to` under their names without a rate suffix: a voice
// whose rate its configuration gives. False when a file is missing.
bool CopyWithoutRateSuffix(const std::string& from, int32_t rate, const std::string& to);

// The configuration of the voice in `dir` at `rate` (16000 or 22050), and
// its phoneme map when `id_map` is given; false with a test failure when it
// does not load.
bool LoadConfig(int32_t rate, ModelConfig* config, PhonemeIdMap* id_map = nullptr, const std::string& dir = Dir());

}  // namespace tamrel::kelvora::tts::test_voice

#endif  // TESTING_TTS_TEST_VOICE_H_
