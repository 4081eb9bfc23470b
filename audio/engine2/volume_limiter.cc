/*
 * Scales 16-bit mono or stereo audio in place by a gain that rises and falls smoothly. For each
 * sample instant, Process takes the larger channel magnitude and reads its whole-dB level from a
 * shared table. A peak envelope jumps up to that level at once but falls by only a fixed step per
 * instant. The static curve turns the envelope into a gain, which is smoothed before each channel
 * is scaled. Configure derives the step and smoothing coefficients from the sample rate and resets
 * state whenever the format changes.
 */
#include "audio/engine2/volume_limiter.h"

#include <algorithm>
#include <cmath>

namespace tamrel::audio {

namespace {

constexpr float kKneeDb = -2.0f;
constexpr float kKneeSlope = -0.6f;  // gain dB per level dB above the knee
constexpr float kGainAtFullScaleDb = -1.2f;
constexpr float kOutputCeilingFromDb = 3.0f;  // past it the output would pass 0 dB
constexpr float kAttackMs = 1.0f;
constexpr float kReleaseMs = 130.0f;
constexpr float kStepCoverage = 0.05f;  // 95 % of a step within the time constant
constexpr float kEnvelopeFallDb = 80.0f;
constexpr float kEnvelopeFallMs = 250.0f;
constexpr float kInitialEnvelopeDb = -150.0f;
constexpr int kSilenceDb = -200;

// Whole-dB levels of |sample| 0 to 32768; built once, never destroyed.
const int16_t* LevelTable() {
  static const int16_t* const table = [] {
    auto* levels = new int16_t[32769];
    levels[0] = kSilenceDb;
    // Example: magnitude 16384 gives -6.02, truncated to -6.
    for (int magnitude = 1; magnitude <= 32768; ++magnitude) {
      levels[magnitude] =
          static_cast<int16_t>(std::trunc(20.0 * std::log10(magnitude / 32768.0)));
    }
    return levels;
  }();
  return table;
}

float DbToFactor(float db) {
  return std::pow(10.0f, db / 20.0f);
}

}  // namespace

float VolumeLimiter::CurveGainDb(float level_db) {
  // Both branches meet the sloped line: at -2 dB it gives 0, and at 3 dB it gives -3.
  if (level_db <= kKneeDb)
    return 0.0f;
  if (level_db > kOutputCeilingFromDb)
    return -level_db;
  return kKneeSlope * level_db + kGainAtFullScaleDb;
}

int VolumeLimiter::LevelDb(int16_t sample) {
  // Widening to int before abs maps -32768 to 32768, which is why the table has 32769 entries.
  return LevelTable()[std::abs(static_cast<int>(sample))];
}

void VolumeLimiter::Configure(const AudioFormat& format) {
  format_ = format;
  const float rate = static_cast<float>(format.sample_rate);
  // At 48 kHz the attack spans 48 instants, so after 48 instants 0.05 of a gain step remains;
  // release spans 6240 instants.
  attack_ = std::pow(kStepCoverage, 1.0f / (kAttackMs / 1000.0f * rate));
  release_ = std::pow(kStepCoverage, 1.0f / (kReleaseMs / 1000.0f * rate));
  // At 48 kHz the step is 80000 / 12000000, about 0.0067 dB per instant, so 80 dB takes 12000
  // instants.
  envelope_step_db_ = kEnvelopeFallDb * 1000.0f / (rate * kEnvelopeFallMs);
  smoothed_gain_ = 1.0f;
  envelope_db_ = kInitialEnvelopeDb;
  LevelTable();
}

void VolumeLimiter::Process(int16_t* data, size_t samples, const AudioFormat& format) {
  if (!data || (format.channels != 1 && format.channels != 2) || format.sample_rate <= 0)
    return;
  if (!(format == format_))
    Configure(format);
  const int16_t* levels = LevelTable();
  const size_t channels = static_cast<size_t>(format.channels);
  // A trailing odd sample of a stereo block is left untouched.
  const size_t instants = samples / channels;
  for (size_t i = 0; i < instants; ++i) {
    int16_t* instant = data + i * channels;
    int magnitude = std::abs(static_cast<int>(instant[0]));
    if (channels == 2)
      magnitude = std::max(magnitude, std::abs(static_cast<int>(instant[1])));
    envelope_db_ = std::max(static_cast<float>(levels[magnitude]), envelope_db_ - envelope_step_db_);
    const float gain = DbToFactor(CurveGainDb(envelope_db_));
    // A falling gain follows the fast attack, and a rising gain follows the slow release.
    const float coefficient = gain <= smoothed_gain_ ? attack_ : release_;
    // c * y + (1 - c) * gain, written so that a steady gain stays exact.
    smoothed_gain_ = gain + coefficient * (smoothed_gain_ - gain);
    for (size_t c = 0; c < channels; ++c) {
      const float scaled = static_cast<float>(instant[c]) * smoothed_gain_;
      instant[c] = static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    }
  }
}

}  // namespace tamrel::audio
