// The offline pipeline's two performance lines, written at info level
// through OfflineTtsLog: one per slow slice (rate-limited by the caller with
// RtfStatistics::ShouldLogSlow) and one when the pipeline is released. Every
// "_ms" value is the microsecond value divided by 1000, truncated toward
// zero. Any thread may call them.
#ifndef SDK_KELVORA_TTS_OFFLINE_RTF_PERF_LOG_H_
#define SDK_KELVORA_TTS_OFFLINE_RTF_PERF_LOG_H_

#include <cstdint>
#include <string>

#include "sdk/kelvora/tts/offline/rtf_statistics.h"
#include "sdk/kelvora/tts/offline/tts_synthesis_timing.h"

namespace tamrel::kelvora::tts {

// Where the pipeline runs, as the lines print it.
struct RtfPerfContext {
  std::string platform;
  std::string device;
  std::string os;
  uint32_t background = 0;  // the application's state, 1 = background
  std::string voice;
};

// "[tts-perf] slow ...": the slice's own RTF, audio and times, then the
// totals of `after`, a snapshot taken after the slice was recorded.
void LogSlowSlicePerf(const RtfPerfContext& context, const RtfSliceRecord& slice,
                      const TtsSynthesisTiming& timing, const RtfSnapshot& after);

// "[tts-perf] lifetime ...": the pipeline's totals.
void LogLifetimePerf(const RtfPerfContext& context, const RtfSnapshot& snapshot);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_RTF_PERF_LOG_H_
