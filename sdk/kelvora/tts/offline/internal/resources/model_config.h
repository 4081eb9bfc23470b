// An offline voice's configuration: the directory with "config.json" and the
// two graphs (encoder with duration predictor, flow decoder), each name with
// the model rate's suffix. Load checks the directory, parses the text with
// the configuration's own JSON grammar, validates every value, builds the
// phoneme map and checks that the four graph files exist; each failure is
// logged once through OfflineTtsLog and returns -1 with config reset and the
// map empty. One thread; the results are read-only afterwards.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_MODEL_CONFIG_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_MODEL_CONFIG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sdk/kelvora/tts/offline/internal/resources/phoneme_id_map.h"

namespace tamrel::kelvora::tts {

// The configuration text and the byte where parsing stands (after a failed
// parse: where it stopped).
struct ConfigCursor {
  std::string_view text;
  size_t position = 0;
};

struct ModelConfig {
  std::string phoneme_type;
  std::unordered_map<std::string, int32_t> speaker_id_map;
  int32_t sample_rate = 0;
  int32_t num_symbols = 0;
  int32_t num_speakers = 0;
  int32_t hidden_channels = 192;
  int32_t hop_length = 0;
  int32_t long_pad_threshold_frames = 0;
  int32_t long_pad_target_frames = 0;
  float noise_scale = -1.0f;
  float length_scale = -1.0f;
  float noise_w = -1.0f;

  // `model_sample_rate` only chooses the file names.
  static int32_t Load(const std::string& model_dir, ModelConfig* config, PhonemeIdMap* id_map,
                      int32_t model_sample_rate);
  // Resets config and raw_map, then fills them from the text at the cursor.
  static int32_t Parse(ConfigCursor* cursor, ModelConfig* config, RawPhonemeIdMap* raw_map);
  static int32_t Validate(const ModelConfig& config, const RawPhonemeIdMap& raw_map);
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_MODEL_CONFIG_H_
