/*
 * Decides, frame by frame, whether the model's output spectrum leaves with a per-bin floor or the
 * noisy spectrum replaces it. Each frame's output-to-input amplitude ratio drives a voice
 * hysteresis and also fills a 10-frame window. When the whole window reads as speech, or the whole
 * window as noise, its oldest frame's energy joins a speech or noise list; these lists hold up to
 * 100 entries and age out after 1501 frames. Once both lists are full, their mean dB levels give
 * an SNR that drives a low-SNR hysteresis. A music probability above 0.7 empties the statistics.
 */
#include "src/ains/ains_weak_suppression.h"

#include <math.h>

#include "src/common/ruvo_math.h"

namespace {

// The voice test's ratio threshold and the run lengths that switch it.
constexpr float kVoiceRatio = 0.5f;
// Voice turns on at the tenth high frame in a row and off at the hundredth low one; a frame on the
// other side restarts the count.
constexpr int32_t kVoiceOnFrames = 10;
constexpr int32_t kVoiceOffFrames = 100;
// The low bins carry hum and DC that say nothing about the voice.
constexpr int kVoiceFirstBin = 5;

// A window of recent frames counts as speech when every ratio is above 0.5,
// as noise when every ratio is below 0.2.
constexpr float kSpeechRatio = 0.5f;
constexpr float kNoiseRatio = 0.2f;

// The SNR hysteresis: below 25 dB is low, above 30 dB high, each taking
// effect after 100 evaluations in a row.
constexpr float kLowSnrDb = 25.0f;
constexpr float kHighSnrDb = 30.0f;
constexpr int32_t kSnrSwitchCount = 100;

constexpr float kMusicThreshold = 0.7f;
constexpr float kFloorDb = -17.0f;

// Averages in dB, which is the geometric mean of the powers; the 1e-10 keeps a silent frame's log
// finite. Callers only pass full lists, so the divisor is never 0.
float MeanLevelDb(const FrameStatList<AinsWeakSuppression::kStatFrames>& list) {
  float sum = 0.0f;
  for (int i = 0; i < list.size(); ++i)
    sum += RuvoMath_PowerToDb(list.at(i).energy + 1e-10f);
  return sum / static_cast<float>(list.size());
}

template <int kCapacity>
void DropExpired(FrameStatList<kCapacity>* list, uint32_t frame_index) {
  // The unsigned difference stays right across counter wraparound. Entries arrive in frame order,
  // so the loop can stop at the first young one.
  while (!list->empty() &&
         frame_index - list->front().frame_index >= AinsWeakSuppression::kStatMaxAge)
    list->pop_front();
}

}  // namespace

AinsWeakSuppression::AinsWeakSuppression() {
  Reset();
}

void AinsWeakSuppression::Reset() {
  voice_active_ = true;
  voice_high_count_ = 0;
  voice_low_count_ = 0;
  ResetHistory();
}

void AinsWeakSuppression::ResetHistory() {
  snr_db_ = RUVO_MATH_DB_FLOOR;
  low_snr_count_ = 0;
  high_snr_count_ = 0;
  low_snr_ = false;
  recent_frames_.clear();
  speech_frames_.clear();
  noise_frames_.clear();
}

float AinsWeakSuppression::OutputRatio(const RuvoSplitComplex* processed,
                                       const RuvoSplitComplex* noisy, int bin_count) {
  // With no bin at 5 or above, the ratio is 0, which counts as low.
  if (bin_count <= kVoiceFirstBin)
    return 0.0f;
  float out = 0.0f;
  float in = 0.0f;
  for (int k = kVoiceFirstBin; k < bin_count; ++k) {
    out += processed->re[k] * processed->re[k] + processed->im[k] * processed->im[k];
    in += noisy->re[k] * noisy->re[k] + noisy->im[k] * noisy->im[k];
  }
  return in > 0.0f ? sqrtf(out / in) : 0.0f;
}

void AinsWeakSuppression::UpdateVoiceState(float ratio) {
  if (ratio > kVoiceRatio) {
    // The count is tested before the increment, so the switch happens on the frame that makes the
    // run 10 long.
    if (!voice_active_ && voice_high_count_ >= kVoiceOnFrames - 1)
      voice_active_ = true;
    ++voice_high_count_;
    voice_low_count_ = 0;
  } else {
    if (voice_active_ && voice_low_count_ >= kVoiceOffFrames - 1)
      voice_active_ = false;
    ++voice_low_count_;
    voice_high_count_ = 0;
  }
}

void AinsWeakSuppression::UpdateStatistics(const RuvoSplitComplex* noisy, int bin_count,
                                           float ratio, uint32_t frame_index) {
  float energy = 0.0f;
  for (int k = 0; k < bin_count; ++k)
    energy += noisy->re[k] * noisy->re[k] + noisy->im[k] * noisy->im[k];
  recent_frames_.push_back({energy, ratio, frame_index});

  // The oldest frame joins a list only once the full window agrees, so entries lag by nine frames:
  // a run of frames 1 to 10 adds frame 1 at frame 10.
  if (recent_frames_.size() == kRecentFrames) {
    int high = 0;
    int low = 0;
    for (int i = 0; i < recent_frames_.size(); ++i) {
      high += recent_frames_.at(i).ratio > kSpeechRatio;
      low += recent_frames_.at(i).ratio < kNoiseRatio;
    }
    if (high == kRecentFrames)
      speech_frames_.push_back(recent_frames_.front());
    else if (low == kRecentFrames)
      noise_frames_.push_back(recent_frames_.front());
  }
  DropExpired(&speech_frames_, frame_index);
  DropExpired(&noise_frames_, frame_index);
}

void AinsWeakSuppression::UpdateSnrState() {
  // A skipped estimate leaves the floor value here but keeps low_snr_ and both counters.
  snr_db_ = RUVO_MATH_DB_FLOOR;
  if (speech_frames_.size() < kStatFrames || noise_frames_.size() < kStatFrames)
    return;
  const float speech_power = RuvoMath_DbToPower(MeanLevelDb(speech_frames_));
  const float noise_power = RuvoMath_DbToPower(MeanLevelDb(noise_frames_));
  // The negation also rejects NaN powers.
  if (!(speech_power - noise_power > 0.0f && noise_power > 0.0f))
    return;
  // For example, speech power 10 and noise power 1 give (10 − 1) / 1 = 9, which is 9.5 dB.
  snr_db_ = RuvoMath_PowerToDb((speech_power - noise_power) / noise_power);

  // From 25 to 30 dB neither branch runs, and both counters hold.
  if (snr_db_ > RUVO_MATH_DB_FLOOR && snr_db_ < kLowSnrDb) {
    if (!low_snr_ && low_snr_count_ >= kSnrSwitchCount - 1)
      low_snr_ = true;
    ++low_snr_count_;
    high_snr_count_ = 0;
  } else if (snr_db_ > kHighSnrDb) {
    if (low_snr_ && high_snr_count_ >= kSnrSwitchCount - 1)
      low_snr_ = false;
    ++high_snr_count_;
    low_snr_count_ = 0;
  }
}

void AinsWeakSuppression::Process(RuvoSplitComplex* processed, const RuvoSplitComplex* noisy,
                                  int bin_count, uint32_t frame_index, float music_probability) {
  const float ratio = OutputRatio(processed, noisy, bin_count);
  UpdateVoiceState(ratio);
  // Exactly 0.7 still updates the statistics, but the frame leaves unprocessed because flooring
  // needs a value below 0.7.
  if (music_probability > kMusicThreshold) {
    ResetHistory();
  } else {
    UpdateStatistics(noisy, bin_count, ratio, frame_index);
    UpdateSnrState();
  }

  if ((low_snr_ || !voice_active_) && music_probability < kMusicThreshold) {
    // No bin leaves more than 17 dB below its input; a bin the model
    // silenced has no phase to keep and stays silent.
    const float g = RuvoMath_DbToAmplitude(kFloorDb);
    // Powers are compared, so a square root is only taken for raised bins. The scale lifts |Y| to
    // g·|X| and keeps the phase: |X| = 5 and |Y| = 0.3 become about 0.707.
    const float g2 = g * g;
    for (int k = 0; k < bin_count; ++k) {
      const float out = processed->re[k] * processed->re[k] + processed->im[k] * processed->im[k];
      const float floor =
          g2 * (noisy->re[k] * noisy->re[k] + noisy->im[k] * noisy->im[k]);
      if (out > 0.0f && out < floor) {
        const float scale = sqrtf(floor / out);
        processed->re[k] *= scale;
        processed->im[k] *= scale;
      }
    }
    return;
  }
  memcpy(processed->re, noisy->re, sizeof(float) * bin_count);
  memcpy(processed->im, noisy->im, sizeof(float) * bin_count);
}
