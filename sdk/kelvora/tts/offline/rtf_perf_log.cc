/*
 * Formats the two performance lines from a context, a slice record, stage timings and a statistics
 * snapshot, and writes each through a single info-level OfflineTtsLog call. Two local helpers
 * adapt the fields to the printf-style conversions: microseconds become whole milliseconds for
 * %lld, and 64-bit counts become unsigned long long for %llu. Nothing is stored between calls, and
 * everything printed comes from the arguments.
 */
#include "sdk/kelvora/tts/offline/rtf_perf_log.h"

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

namespace {

// Integer division truncates toward zero, so 999 us prints 0 and 1999 us prints 1.
long long Ms(int64_t us) {
  return static_cast<long long>(us / 1000);
}

// Makes the argument match %llu even where uint64_t is a different unsigned type.
unsigned long long Count(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

}  // namespace

void LogSlowSlicePerf(const RtfPerfContext& context, const RtfSliceRecord& slice,
                      const TtsSynthesisTiming& timing, const RtfSnapshot& after) {
  // The arguments must follow the format's conversions one for one, so a field added to the text
  // needs its argument at the same position.
  OfflineTtsLog(kOfflineTtsInfo, __FILE__, __LINE__,
                "[tts-perf] slow platform=%s device=%s os=%s background=%u voice=%s rtf=%.4f "
                "audio_ms=%lld frontend_ms=%lld ncnn_ms=%lld inference_ms=%lld total_ms=%lld "
                "slices=%llu rtf_over_1.0=%llu avg_rtf=%.4f p99_rtf=%.4f max_rtf=%.4f",
                context.platform.c_str(), context.device.c_str(), context.os.c_str(),
                context.background, context.voice.c_str(), slice.rtf, Ms(slice.audio_us),
                Ms(timing.frontend_us), Ms(timing.ncnn_us), Ms(timing.inference_us),
                Ms(timing.total_us), Count(after.slices), Count(after.rtf_over_1_0),
                after.avg_rtf, after.p99_rtf, after.max_rtf);
}

void LogLifetimePerf(const RtfPerfContext& context, const RtfSnapshot& snapshot) {
  // The share of audio made at an RTF above 1.0, for example 1000 ms of 4000 ms gives 0.2500. With
  // no recorded audio the division is skipped and the ratio prints 0.0000.
  const double over_ratio = snapshot.audio_us < 1
                                ? 0.0
                                : static_cast<double>(snapshot.rtf_over_1_0_audio_us) /
                                      static_cast<double>(snapshot.audio_us);
  // The levels are printed through RtfLevelName, so a snapshot taken before any audio shows
  // "unknown" for both.
  OfflineTtsLog(kOfflineTtsInfo, __FILE__, __LINE__,
                "[tts-perf] lifetime platform=%s device=%s os=%s background=%u voice=%s "
                "requests=%llu slices=%llu failed=%llu rtf_over_1.0=%llu "
                "rtf_over_1.0_audio_ms=%lld rtf_over_1.0_audio_ratio=%.4f avg_rtf=%.4f "
                "avg_level=%s p99_rtf=%.4f p99_level=%s max_rtf=%.4f audio_ms=%lld "
                "frontend_ms=%lld ncnn_ms=%lld inference_ms=%lld",
                context.platform.c_str(), context.device.c_str(), context.os.c_str(),
                context.background, context.voice.c_str(), Count(snapshot.requests),
                Count(snapshot.slices), Count(snapshot.failed), Count(snapshot.rtf_over_1_0),
                Ms(snapshot.rtf_over_1_0_audio_us), over_ratio, snapshot.avg_rtf,
                RtfLevelName(snapshot.avg_level), snapshot.p99_rtf,
                RtfLevelName(snapshot.p99_level), snapshot.max_rtf, Ms(snapshot.audio_us),
                Ms(snapshot.frontend_us), Ms(snapshot.ncnn_us), Ms(snapshot.inference_us));
}

}  // namespace tamrel::kelvora::tts
