/*
 * Validates an offline voice's parsed configuration and loads it from a model directory. Load
 * resets both outputs, checks that the directory exists, reads the rate-suffixed config.json, then
 * runs Parse, Validate and PhonemeIdMap::Build in that order, stopping at the first failure. Last
 * it checks that each of the four rate-suffixed graph files is a regular file. Every failure after
 * parsing starts goes through the failed lambda, so a caller never sees a partly filled config or
 * map.
 */
#include "sdk/kelvora/tts/offline/internal/resources/model_config.h"

#include <cmath>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/resources/offline_file_util.h"

namespace tamrel::kelvora::tts {

namespace {

constexpr int32_t kMaxSampleRate = 384000;
constexpr int32_t kMaxHopLength = 8192;

struct GraphFile {
  const char* name;
  const char* description;
};
constexpr GraphFile kGraphFiles[] = {
    {"encdp.ncnn.tamrelparams", "encoder-duration-predictor param"},
    {"encdp.ncnn.tamrelbin", "encoder-duration-predictor bin"},
    {"flowdec.ncnn.tamrelparams", "flow-decoder param"},
    {"flowdec.ncnn.tamrelbin", "flow-decoder bin"},
};

int32_t ConfigFailed(int line, const char* reason) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, line, "%s", reason);
  return -1;
}

// Both zero is accepted; otherwise both must be at least 1 and target may not exceed threshold, so
// (10, 4) passes while (4, 10) and (0, 5) fail.
bool LongPadTrimValid(int32_t threshold, int32_t target) {
  if (threshold == 0 && target == 0)
    return true;
  return threshold >= 1 && target >= 1 && target <= threshold;
}

}  // namespace

int32_t ModelConfig::Validate(const ModelConfig& config, const RawPhonemeIdMap& raw_map) {
  if (config.phoneme_type != "mixed")
    return ConfigFailed(__LINE__, "phoneme_type must be 'mixed'");
  // sample_rate, hop_length, num_symbols and num_speakers default to 0, and the three inference
  // values default to -1, so each must appear in config.json; hidden_channels defaults to 192 and
  // may be left out.
  if (config.sample_rate < 1 || config.sample_rate > kMaxSampleRate)
    return ConfigFailed(__LINE__, "sample_rate is invalid");
  if (config.hop_length < 1 || config.hop_length > kMaxHopLength)
    return ConfigFailed(__LINE__, "hop_length is invalid");
  if (config.num_symbols < 1)
    return ConfigFailed(__LINE__, "symbol count must be positive");
  if (config.hidden_channels < 1)
    return ConfigFailed(__LINE__, "hidden channel count must be positive");
  if (!LongPadTrimValid(config.long_pad_threshold_frames, config.long_pad_target_frames))
    return ConfigFailed(__LINE__, "long PAD trim configuration is invalid");
  if (config.num_speakers != 1)
    return ConfigFailed(__LINE__, "offline mixed model requires num_speakers=1");
  if (config.speaker_id_map.empty())
    return ConfigFailed(__LINE__, "speaker_id_map must not be empty");
  // Negated comparisons so that NaN fails too.
  if (!std::isfinite(config.noise_scale) || !(config.noise_scale >= 0))
    return ConfigFailed(__LINE__, "inference.noise_scale is invalid");
  if (!std::isfinite(config.length_scale) || !(config.length_scale > 0))
    return ConfigFailed(__LINE__, "inference.length_scale is invalid");
  if (!std::isfinite(config.noise_w) || !(config.noise_w >= 0))
    return ConfigFailed(__LINE__, "inference.noise_w is invalid");
  if (raw_map.empty())
    return ConfigFailed(__LINE__, "phoneme_id_map must not be empty");
  return 0;
}

int32_t ModelConfig::Load(const std::string& model_dir, ModelConfig* config,
                          PhonemeIdMap* id_map, int32_t model_sample_rate) {
  if (!config || !id_map)
    return ConfigFailed(__LINE__, "model config output must not be null");
  *config = ModelConfig();
  // Both outputs are reset before any check, so even the early returns below leave defaults
  // behind.
  id_map->Reset();
  if (!IsExistingDirectory(model_dir)) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "model directory does not exist: %s",
                  model_dir.c_str());
    return -1;
  }
  std::string text;
  if (ReadTextFile(model_dir, AddSampleRateSuffix("config.json", model_sample_rate), &text) != 0)
    return -1;
  ConfigCursor cursor{text, 0};
  RawPhonemeIdMap raw_map;
  // Whatever failed, the caller gets the defaults back, never half a parse.
  auto failed = [&] {
    *config = ModelConfig();
    id_map->Reset();
    return -1;
  };
  // Build runs only after Validate has accepted num_symbols and a non-empty raw map.
  if (Parse(&cursor, config, &raw_map) != 0 || Validate(*config, raw_map) != 0 ||
      id_map->Build(raw_map, config->num_symbols) != 0) {
    return failed();
  }
  // Reached only with a fully valid config; the first missing graph file is logged and both
  // outputs are reset.
  for (const GraphFile& graph : kGraphFiles) {
    const std::string path =
        JoinPath(model_dir, AddSampleRateSuffix(graph.name, model_sample_rate));
    if (!IsRegularFile(path)) {
      OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "missing %s: %s", graph.description,
                    path.c_str());
      return failed();
    }
  }
  return 0;
}

}  // namespace tamrel::kelvora::tts
