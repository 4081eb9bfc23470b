/*
 * Takes one hop at a time. It reads the matching unprocessed hop from the history ring and updates
 * a leaky speech level from the processed hop's RMS. It then either passes the unprocessed hop
 * (speech, or within the hold after it) or scales it by the processed-to-unprocessed RMS ratio.
 * Reset clears the level and the hold.
 */
#include "src/ains/df2_asr_post_process.h"

#include <math.h>
#include <string.h>

#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"

namespace {

constexpr int kPostHop = Df2AsrPostProcess::kHopSize;
constexpr float kSpeechLevelDb = -50.0f;
constexpr int kSpeechCountLimit = 200;
// The speech level forgets faster until 199 hops are counted.
constexpr int kFastLeakHops = 199;
constexpr float kFastLeak = 0.995f;
constexpr float kSlowLeak = 0.9995f;
constexpr float kSpeechShare = 0.1f;

float Df2AsrHopRms(const int16_t* hop) {
  return sqrtf(RuvoMath_S16MeanSquare(hop, kPostHop)) / 32768.0f;
}

}  // namespace

void Df2AsrPostProcess::Reset() {
  speech_count_ = 0;
  speech_level_sum_ = 0.0f;
  speech_weight_sum_ = 0.0f;
  speech_level_mean_ = 0.0f;
  pass_hold_ = 0;
}

void Df2AsrPostProcess::ProcessHop(RuvoRingBuffer* history, int16_t* hop) {
  int16_t unprocessed[kPostHop];
  // The read comes first, so the history advances one hop whichever path follows; a short read
  // leaves every state field untouched.
  if (RuvoRingBuffer_ReadAudioData(history, unprocessed, kPostHop) < static_cast<size_t>(kPostHop)) {
    RuvoLog_Print(__FILE__, __LINE__, "lowband_process", RUVO_LOG_ORDINARY,
                  "read post process history buffer failed");
    return;
  }
  const float r_out = Df2AsrHopRms(hop);
  if (RuvoMath_AmplitudeToDb(r_out) > kSpeechLevelDb) {
    const float leak = speech_count_ < kFastLeakHops ? kFastLeak : kSlowLeak;
    ++speech_count_;
    // Example: a first loud hop with r_out 0.2 gives sum 0.2, weight 1 and mean 0.2, so it passes
    // at once because 0.2 >= 0.02.
    speech_level_sum_ = leak * speech_level_sum_ + r_out;
    speech_weight_sum_ = leak * speech_weight_sum_ + 1.0f;
    speech_level_mean_ = speech_level_sum_ / speech_weight_sum_;
    if (speech_count_ > kSpeechCountLimit)
      speech_count_ = kSpeechCountLimit;
  }
  if (speech_count_ > 0 && r_out >= kSpeechShare * speech_level_mean_) {
    pass_hold_ = kPassHoldHops;
    memcpy(hop, unprocessed, sizeof(unprocessed));
    return;
  }
  if (pass_hold_ > 0) {
    --pass_hold_;
    memcpy(hop, unprocessed, sizeof(unprocessed));
    return;
  }
  const float r_in = Df2AsrHopRms(unprocessed);
  // The 1e-10 keeps a silent unprocessed hop from dividing by zero; for example, r_out 0.01 over
  // r_in 0.04 gives gain 0.25.
  float gain = r_out / (r_in + 1e-10f);
  if (gain > 1.0f)
    gain = 1.0f;
  float scaled[kPostHop];
  RuvoMath_S16ToFloat(scaled, unprocessed, kPostHop, 1.0f);
  RuvoMath_FloatToS16(hop, scaled, kPostHop, gain);
}
