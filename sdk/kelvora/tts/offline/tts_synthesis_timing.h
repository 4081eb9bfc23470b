// The offline engine's timing record of one synthesis call, summed over its
// groups and shared with the offline pipeline and its real-time-factor
// statistics. Times are microseconds of the monotonic clock, each difference
// truncated to whole microseconds.
#ifndef SDK_KELVORA_TTS_OFFLINE_TTS_SYNTHESIS_TIMING_H_
#define SDK_KELVORA_TTS_OFFLINE_TTS_SYNTHESIS_TIMING_H_

#include <cstdint>

namespace tamrel::kelvora::tts {

struct TtsSynthesisTiming {
  int64_t frontend_us = 0;
  // The synthesiser's stages, graph runs included.
  int64_t inference_us = 0;
  // The graph runs alone.
  int64_t ncnn_us = 0;
  int64_t total_us = 0;
  // 16-bit samples produced.
  int64_t sample_count = 0;
  // Groups that contributed audio.
  uint32_t group_count = 0;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_TTS_SYNTHESIS_TIMING_H_
