// The AI filter creators and the inference engine factory that the DSP
// extension filter hands its processor. A table, so that a filter can be
// built over creators of its own (tests count what is made); the filter the
// system uses takes the process-wide table of the real filters.
#ifndef SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_AI_FILTER_CREATORS_H_
#define SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_AI_FILTER_CREATORS_H_

#include <cstdint>

#include "src/common/ruvo_ai_filter.h"

namespace tamrel {

struct RuvoAiFilterCreators {
  RuvoNnEngineFactory engine_factory = nullptr;
  // AI echo cancellation, by the Ruvo model ids each serves.
  RuvoAiFilterCreator aiec_95m_amdf = nullptr;  // 3
  RuvoAiFilterCreator aiec_95m_mdf = nullptr;   // 5, 7
  RuvoAiFilterCreator aiec_105m_mdf = nullptr;  // 6
  RuvoAiFilterCreator aiec_80m_smdf = nullptr;  // 10
  RuvoAiFilterCreator aiec_80m_mdf = nullptr;   // 11
  RuvoAiFilterCreator aiec_140m_mdf = nullptr;  // 15, 16
  // AI noise suppression.
  RuvoAiFilterCreator ains_dccrn = nullptr;
  RuvoAiFilterCreator ains_df2_meeting = nullptr;
  RuvoAiFilterCreator ains_percepnet = nullptr;
  RuvoAiFilterCreator ains_df2_asr = nullptr;
  RuvoAiFilterCreator music_detect = nullptr;

  // The echo-cancellation creator of a Ruvo model id; null for ids without
  // an AI echo canceller.
  RuvoAiFilterCreator AiecCreatorOf(int32_t ruvo_model_id) const;
};

// The real filters and the ncnn-compatible engine; made once, never
// destroyed.
const RuvoAiFilterCreators& DefaultRuvoAiFilterCreators();

}  // namespace tamrel

#endif  // SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_AI_FILTER_CREATORS_H_
