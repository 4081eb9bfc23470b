/*
 * Flags noise-dominated 5 ms frames of one sample range. Only the leading frames whose 25 ms
 * window fits inside the range are analysed: each is Hann-windowed, its RMS is kept, and its DFT
 * magnitudes are reduced to mid- and high-band shares. Flags are set only after every analysable
 * frame is measured, because the loudness bar is a share of the loudest frame's RMS. A frame is
 * flagged only if its own stretch of samples has an allowed mask byte.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/noise_frame_detector.h"

#include <algorithm>
#include <cmath>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/bluestein_dft.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_frames.h"

namespace tamrel::kelvora::tts {

namespace {

constexpr double kFramePeriodMs = 5.0;
constexpr double kWindowSeconds = 0.025;
constexpr double kMidBandLowHz = 1000.0;
constexpr double kHighBandLowHz = 3000.0;
// Frames quieter than this share of the loudest frame's RMS are left alone.
constexpr double kLoudnessShare = 0.05;

// Symmetric Hann with zero ends. Length 1 returns a single 1.0 because length - 1 would be a zero
// divisor; length 0 gives an empty window.
std::vector<double> HannWindow(int32_t length) {
  std::vector<double> window(static_cast<size_t>(length), 1.0);
  if (length == 1)
    return window;
  for (int32_t k = 0; k < length; ++k)
    window[k] = 0.5 - 0.5 * std::cos(2.0 * M_PI * k / (length - 1));
  return window;
}

// True when any byte in [begin, end) is non-zero. Both ends are clamped to the mask first, so an
// empty or out-of-mask range gives false.
bool AnyAllowed(const std::vector<uint8_t>& mask, uint64_t begin, uint64_t end) {
  begin = std::min<uint64_t>(begin, mask.size());
  end = std::min<uint64_t>(end, mask.size());
  return begin < end && std::any_of(mask.begin() + static_cast<std::ptrdiff_t>(begin),
                                    mask.begin() + static_cast<std::ptrdiff_t>(end),
                                    [](uint8_t byte) { return byte != 0; });
}

}  // namespace

// Truncates: 16000 Hz gives 400, 22050 Hz gives 551 and 39 Hz gives 0.
int32_t NoiseWindowLength(int32_t fs) { return static_cast<int32_t>(kWindowSeconds * fs); }

NoiseBandRatios MeasureNoiseBands(std::span<const double> magnitudes, int32_t fs,
                                  int32_t window_length) {
  double high = 0.0;
  double mid = 0.0;
  // Starts just above zero so a silent frame gives shares of 0 rather than 0/0.
  double total = 1e-12;
  for (size_t k = 0; k < magnitudes.size(); ++k) {
    // Bin k lies at k·fs/N. At 16 kHz over 400 points bins are 40 Hz apart, so bins 25 to 75 (1000
    // to 3000 Hz) are mid and bins from 76 (3040 Hz) are high. Lower bins count only in the total.
    const double frequency = static_cast<double>(k) * fs / window_length;
    if (frequency > kHighBandLowHz)
      high += magnitudes[k];
    else if (frequency >= kMidBandLowHz)
      mid += magnitudes[k];
    total += magnitudes[k];
  }
  return {high / total, mid / total};
}

bool IsNoiseDominated(const NoiseBandRatios& ratios) {
  // A mid share from 0.15 up to, but not including, 0.3 is never noisy, whatever the high share.
  return (ratios.high > 0.6 && ratios.mid < 0.15) || (ratios.high > 0.55 && ratios.mid >= 0.3);
}

int32_t DetectNoiseFrames(const std::vector<double>& samples, int32_t fs,
                          const std::vector<uint8_t>& mask, std::vector<uint8_t>* noise_flags) {
  if (!noise_flags)
    return -1;
  if (fs <= 0) {
    noise_flags->clear();
    return -1;
  }
  const uint64_t n = samples.size();
  const uint64_t frame_count = VocoderFrameCount(n, fs, kFramePeriodMs);
  // Zeroed before any analysis, and only the final loop sets flags, so every later return, -1
  // included, leaves them all zero.
  noise_flags->assign(frame_count, 0);
  const int32_t window_length = NoiseWindowLength(fs);
  if (window_length < 1 || n < static_cast<uint64_t>(window_length) || frame_count == 0)
    return 0;
  const auto position = [&](uint64_t i) {
    return VocoderFramePosition(i, kFramePeriodMs, fs, n);
  };
  const uint64_t last_start = n - static_cast<uint64_t>(window_length);
  uint64_t analysable = 0;
  while (analysable < frame_count && position(analysable) <= last_start)
    ++analysable;
  if (analysable == 0)
    return 0;

  const std::vector<double> window = HannWindow(window_length);
  BluesteinDft dft(window_length);
  if (!dft.IsValid())
    return -1;
  std::vector<double> frame(static_cast<size_t>(window_length));
  std::vector<double> magnitudes;
  std::vector<double> rms(analysable);
  std::vector<NoiseBandRatios> ratios(analysable);
  for (uint64_t i = 0; i < analysable; ++i) {
    const double* x = samples.data() + position(i);
    double energy = 0.0;
    for (int32_t k = 0; k < window_length; ++k) {
      frame[k] = x[k] * window[k];
      energy += frame[k] * frame[k];
    }
    rms[i] = std::sqrt(energy / window_length);
    if (!dft.Magnitudes(frame, &magnitudes))
      return -1;
    ratios[i] = MeasureNoiseBands(magnitudes, fs, window_length);
  }

  // The loudest analysable frame sets the bar. In an all-silent range the bar is 0 and no RMS
  // exceeds it.
  const double threshold = kLoudnessShare * *std::max_element(rms.begin(), rms.end());
  for (uint64_t i = 0; i < analysable; ++i) {
    // The mask is checked over the frame's own span, from its start to the next frame's start, not
    // over its whole window.
    if (AnyAllowed(mask, position(i), position(i + 1)) && rms[i] > threshold &&
        IsNoiseDominated(ratios[i]))
      (*noise_flags)[i] = 1;
  }
  return 0;
}

}  // namespace tamrel::kelvora::tts
