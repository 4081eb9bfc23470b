/*
 * Builds the window and mel triangles once, on first use, and turns 16-bit samples into log mel
 * rows frame by frame. LogMel cuts frames 160 samples apart, scales them to ±1 and hands each to
 * FrameEnergies. FrameEnergies removes the frame's mean, pre-emphasises, windows, transforms
 * through the object's own buffers and sums each triangle over its non-zero bins only. Compute
 * then subtracts each bin's mean over the call.
 */
#include "sdk/extensions/voiceprint_denoise/impl/speaker_fbank.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "src/common/ruvo_real_fft.h"

namespace tamrel::kelvora {

namespace {

constexpr float kScale = 1.0f / 32768.0f;
constexpr float kPreemphasis = 0.97f;
constexpr float kLogFloor = 1.1920929e-07f;
constexpr double kLowHz = 20.0;
constexpr double kHighHz = SpeakerFbank::kSampleRate / 2.0;
// The transform scales by 1/N; power takes it back squared.
constexpr float kPowerScale =
    static_cast<float>(SpeakerFbank::kFftSize) * static_cast<float>(SpeakerFbank::kFftSize);

// Gives the triangle edges in double; spectrum bins are mapped onto the same scale in float below.
double Mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

struct Tables {
  // The Hann window raised to 0.85, with period n - 1 = 399 so both ends are 0.
  float window[SpeakerFbank::kFrameLength];
  std::vector<float> weights;
  // Each triangle's non-zero run of bins.
  int first[SpeakerFbank::kBins];
  int last[SpeakerFbank::kBins];
};

Tables BuildTables() {
  Tables t;
  constexpr int n = SpeakerFbank::kFrameLength;
  for (int i = 0; i < n; i++) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (n - 1));
    t.window[i] = static_cast<float>(std::pow(hann, 0.85));
  }
  constexpr int bins = SpeakerFbank::kBins;
  constexpr int spectrum = SpeakerFbank::kSpectrumBins;
  t.weights.assign(static_cast<size_t>(bins) * spectrum, 0.0f);
  const double mel_low = Mel(kLowHz);
  // 81 equal mel steps between 20 Hz and 8000 Hz give 80 triangles, each spanning two steps and
  // overlapping its neighbour by one.
  const double delta = (Mel(kHighHz) - mel_low) / (bins + 1);
  // 16000 / 512 = 31.25 Hz per spectrum bin.
  const float bin_hz = static_cast<float>(SpeakerFbank::kSampleRate) / SpeakerFbank::kFftSize;
  for (int m = 0; m < bins; m++) {
    const float left = static_cast<float>(mel_low + m * delta);
    const float centre = static_cast<float>(mel_low + (m + 1) * delta);
    const float right = static_cast<float>(mel_low + (m + 2) * delta);
    // first starts past the end and last before the start. A triangle with no positive weight
    // therefore makes FrameEnergies' sum loop run zero times, and that bin takes the log floor.
    t.first[m] = spectrum;
    t.last[m] = -1;
    for (int k = 0; k < spectrum; k++) {
      const float mel = 1127.0f * std::log(1.0f + static_cast<float>(k) * bin_hz / 700.0f);
      float w = 0.0f;
      // The rising edge includes the centre and the falling edge excludes the right end, so each
      // bin lies on at most one side.
      if (mel > left && mel <= centre)
        w = (mel - left) / (centre - left);
      else if (mel > centre && mel < right)
        w = (right - mel) / (right - centre);
      t.weights[static_cast<size_t>(m) * spectrum + k] = w;
      if (w > 0.0f) {
        t.first[m] = std::min(t.first[m], k);
        t.last[m] = k;
      }
    }
  }
  return t;
}

const Tables& GetTables() {
  // Built under the thread-safe initialisation of function statics and never freed, so it stays
  // valid until process exit.
  static const Tables* tables = new Tables(BuildTables());
  return *tables;
}

}  // namespace

int SpeakerFbank::FrameCount(int samples) {
  // For 16000 samples: (16000 - 400) / 160 + 1 = 98.
  return samples < kFrameLength ? 0 : (samples - kFrameLength) / kFrameShift + 1;
}

const std::vector<float>& SpeakerFbank::MelWeights() { return GetTables().weights; }

// padded_ starts as 512 zeros. FrameEnergies writes only its first 400 entries, so the padding to
// 512 relies on the rest keeping these zeros.
SpeakerFbank::SpeakerFbank()
    : fft_(RuvoRealFft_Create(kFftSize, 0, 0)),
      padded_(kFftSize, 0.0f),
      re_(kSpectrumBins),
      im_(kSpectrumBins),
      power_(kSpectrumBins) {}

SpeakerFbank::~SpeakerFbank() { RuvoRealFft_Free(fft_); }

std::vector<float> SpeakerFbank::Compute(const int16_t* samples, int count) {
  std::vector<float> features = LogMel(samples, count);
  RemoveMean(&features);
  return features;
}

std::vector<float> SpeakerFbank::LogMel(const int16_t* samples, int count) {
  // A null input, or a transform that could not be created, gives no frames and so an empty
  // result.
  const int frames = samples && fft_ ? FrameCount(count) : 0;
  if (frames == 0)
    return {};
  std::vector<float> features(static_cast<size_t>(frames) * kBins);
  float frame[kFrameLength];
  for (int f = 0; f < frames; f++) {
    // Frame f starts at sample f * 160, and the last frame ends at or before count.
    const int16_t* in = samples + static_cast<ptrdiff_t>(f) * kFrameShift;
    for (int i = 0; i < kFrameLength; i++)
      frame[i] = static_cast<float>(in[i]) * kScale;
    FrameEnergies(frame, &features[static_cast<size_t>(f) * kBins]);
  }
  return features;
}

void SpeakerFbank::RemoveMean(std::vector<float>* features_in) {
  std::vector<float>& features = *features_in;
  const size_t frames = features.size() / kBins;
  if (frames == 0)
    return;
  // Sums in double so long inputs keep precision. An input with no whole row is left untouched.
  double sum[kBins] = {};
  for (size_t f = 0; f < frames; f++) {
    for (int m = 0; m < kBins; m++)
      sum[m] += features[f * kBins + m];
  }
  float mean[kBins];
  for (int m = 0; m < kBins; m++)
    mean[m] = static_cast<float>(sum[m] / static_cast<double>(frames));
  for (size_t f = 0; f < frames; f++) {
    for (int m = 0; m < kBins; m++)
      features[f * kBins + m] -= mean[m];
  }
}

void SpeakerFbank::FrameEnergies(const float* frame, float* features) {
  const Tables& t = GetTables();
  float sum = 0.0f;
  for (int i = 0; i < kFrameLength; i++)
    sum += frame[i];
  const float dc = sum / kFrameLength;
  float* x = padded_.data();
  for (int i = 0; i < kFrameLength; i++)
    x[i] = frame[i] - dc;
  // From the last sample down, so each step still sees its unfiltered
  // predecessor; the first sample is its own predecessor.
  for (int i = kFrameLength - 1; i > 0; i--)
    x[i] -= kPreemphasis * x[i - 1];
  x[0] -= kPreemphasis * x[0];
  for (int i = 0; i < kFrameLength; i++)
    x[i] *= t.window[i];
  RuvoRealFft_Forward(fft_, x, re_.data(), im_.data(), kFftSize);
  for (int k = 0; k < kSpectrumBins; k++)
    power_[k] = (re_[k] * re_[k] + im_[k] * im_[k]) * kPowerScale;
  for (int m = 0; m < kBins; m++) {
    const float* w = &t.weights[static_cast<size_t>(m) * kSpectrumBins];
    float energy = 0.0f;
    for (int k = t.first[m]; k <= t.last[m]; k++)
      energy += w[k] * power_[k];
    // The floor keeps the log finite for silent frames.
    features[m] = std::log(std::max(energy, kLogFloor));
  }
}

}  // namespace tamrel::kelvora
