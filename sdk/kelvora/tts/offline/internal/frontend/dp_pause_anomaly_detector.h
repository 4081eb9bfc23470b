// Finds abnormal pauses the duration predictor put inside dictionary words:
// a tone token and the intra-word PAD token after it lasting together at
// least `pause_anomaly_frames` frames, inside a word of two or more
// characters found whole in the phrase dictionary, which follows a
// word-boundary PAD token after another syllable's tone.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_DP_PAUSE_ANOMALY_DETECTOR_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_DP_PAUSE_ANOMALY_DETECTOR_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/frontend_output.h"

namespace tamrel::kelvora::tts {

class DpPauseAnomalyDetector {
 public:
  // `durations`: first-pass frames, one per token of `group`. `anomalies`
  // receives the first token of each such word, ascending, one per word.
  // 0, or -1 with one error line through OfflineTtsLog.
  static int32_t Detect(const FrontendOutput& group, const std::vector<int32_t>& durations,
                        int32_t pause_anomaly_frames, int32_t pad_id, std::vector<size_t>* anomalies);
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_DP_PAUSE_ANOMALY_DETECTOR_H_
