/*
 * Locates the test voices in the build tree and loads what the tests compare against: reference
 * cases read once per folder, raw int32 tensor data, the noise pairs and each voice's
 * configuration. It also writes encoded graphs for made-up voices and copies rate-suffixed files
 * under plain names. Problems surface as gtest failures.
 */
#include "testing/tts/test_voice.h"

#include <cstring>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/resources/offline_file_util.h"
#include "testing/base/source_paths.h"
#include "testing/ncnn/model_encoder.h"

namespace tamrel::kelvora::tts::test_voice {

std::string Dir() {
  return base::test::BuildPath(TTS_TEST_VOICE_DIR);
}

std::string PauseVoiceDir() {
  return base::test::BuildPath(TTS_PAUSE_VOICE_DIR);
}

std::string EngineVoiceDir() {
  return base::test::BuildPath(TTS_ENGINE_VOICE_DIR);
}

std::string ShapeVoiceDir() {
  return base::test::BuildPath(TTS_SHAPE_VOICE_DIR);
}

const ncnn_test::ReferenceCase& Case(const std::string& name, const std::string& dir) {
  // Allocated and never freed, so the cache has no destructor at exit; each folder's manifest is
  // read only once.
  static auto* voices = new std::map<std::string, std::vector<ncnn_test::ReferenceCase>>;
  auto voice = voices->find(dir);
  if (voice == voices->end()) {
    std::string error;
    voice = voices->emplace(dir, ncnn_test::LoadReferenceCases(dir, &error)).first;
    // An empty list stays cached as well, so a folder that fails to load is reported once.
    EXPECT_FALSE(voice->second.empty()) << error;
  }
  for (const ncnn_test::ReferenceCase& c : voice->second) {
    if (c.name == name)
      return c;
  }
  ADD_FAILURE() << "no case " << name << " in " << dir;
  static const auto* none = new ncnn_test::ReferenceCase;
  return *none;
}

std::vector<int32_t> Integers(const ncnn_test::ReferenceTensor& tensor) {
  std::vector<int32_t> values(tensor.values.size());
  // Copies as many bytes as `values.size()` int32s take, so each tensor element must be four
  // bytes.
  memcpy(values.data(), tensor.values.data(), values.size() * sizeof(int32_t));
  return values;
}

std::vector<std::pair<float, float>> NoisePairs() {
  std::ifstream in(Dir() + "/noise_pairs.txt");
  std::vector<std::pair<float, float>> pairs;
  float cosine = 0, sine = 0;
  // Reads whitespace-separated pairs until a read fails; a missing file gives no pairs.
  while (in >> cosine >> sine)
    pairs.emplace_back(cosine, sine);
  return pairs;
}

bool WriteGraph(const std::string& dir, const std::string& name, const std::string& param_text) {
  std::string param, weights;
  if (!ncnn_test::EncodeParamText(param_text, {}, &param) || !ncnn_test::EncodeWeights("", {}, &weights))
    return false;
  std::ofstream(dir + "/" + name + ".ncnn.tamrelparams", std::ios::binary) << param;
  std::ofstream(dir + "/" + name + ".ncnn.tamrelbin", std::ios::binary) << weights;
  return true;
}

bool CopyWithoutRateSuffix(const std::string& from, int32_t rate, const std::string& to) {
  for (const char* name : {"config.json", "encdp.ncnn.tamrelparams", "encdp.ncnn.tamrelbin",
                           "flowdec.ncnn.tamrelparams", "flowdec.ncnn.tamrelbin"}) {
    std::ifstream in(JoinPath(from, AddSampleRateSuffix(name, rate)), std::ios::binary);
    std::ofstream out(JoinPath(to, name), std::ios::binary);
    // Stops at the first file that cannot be opened or copied; files copied before it stay in
    // `to`.
    if (!in || !out || !(out << in.rdbuf()))
      return false;
  }
  return true;
}

bool LoadConfig(int32_t rate, ModelConfig* config, PhonemeIdMap* id_map, const std::string& dir) {
  PhonemeIdMap own_map;
  // Uses a local map when the caller passes none, since Load needs somewhere to put it.
  const bool loaded = ModelConfig::Load(dir, config, id_map ? id_map : &own_map, rate) == 0;
  EXPECT_TRUE(loaded) << dir << " at " << rate;
  return loaded;
}

}  // namespace tamrel::kelvora::tts::test_voice
