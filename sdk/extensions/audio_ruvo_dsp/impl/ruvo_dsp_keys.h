// Reads of the common audio configuration keys for the DSP extension's
// deciders, which look at them on every frame.
#ifndef SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_KEYS_H_
#define SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio/engine2/audio_config_keys.h"
#include "tamrel_base/config_center/config_center.h"

namespace tamrel {

// The value of the common key at `index`, or `default_value` when no level
// holds one.
inline int64_t ReadRuvoDspKey(ConfigCenter* center, size_t index, int64_t default_value) {
  return center->GetInt(audio::AudioConfigKeys::GetCommonKeys()[index], true, default_value)
      .value.value_or(default_value);
}

// The value of the common key at `index`, if a level holds one.
inline std::optional<int64_t> ReadOptionalRuvoDspKey(ConfigCenter* center, size_t index) {
  return center->GetInt(audio::AudioConfigKeys::GetCommonKeys()[index]).value;
}

}  // namespace tamrel

#endif  // SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_KEYS_H_
