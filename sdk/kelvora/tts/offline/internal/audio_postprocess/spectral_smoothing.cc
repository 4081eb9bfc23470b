/*
 * Averages half spectra over a band of Hz and folds the part below F0 back in. Smooth pads the
 * spectrum with mirror images at 0 Hz and at Nyquist, turns it into a running integral, and reads
 * each bin's band as the difference of two interpolated points of that integral.
 * LinearSmoothingMargin sets how many bins each mirror holds, so the padding always matches the
 * width.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/spectral_smoothing.h"

#include <algorithm>
#include <cmath>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_math.h"

namespace tamrel::kelvora::tts {

namespace {

// The linear interpolation of u at fractional position p in [0, size − 1].
double At(const std::vector<double>& u, double p) {
  // Needs p ≥ 0 and a nonempty u; b is clamped, so p = size − 1 reads the last value alone.
  const size_t a = static_cast<size_t>(p);
  const size_t b = std::min(a + 1, u.size() - 1);
  return u[a] + (u[b] - u[a]) * (p - static_cast<double>(a));
}

void Smooth(std::span<const double> values, int32_t fs, int32_t fft_size, double width,
            bool floored, std::vector<double>* out) {
  const size_t half = static_cast<size_t>(fft_size / 2);
  const double delta = static_cast<double>(fs) / fft_size;
  const size_t margin = static_cast<size_t>(LinearSmoothingMargin(fs, fft_size, width));
  // With fs 16000, N 1024 and width 133.33 Hz, delta is 15.625 Hz and the margin is 9, giving 512
  // + 18 + 1 = 531 entries; the margin covers more than the whole width, so a half window at 0 Hz
  // or at Nyquist stays inside the padding.
  std::vector<double> cumulative(half + 2 * margin + 1);
  // The mirror at bin 0 leaves bin 0 itself out: entry 0 holds bin margin and entry margin − 1
  // holds bin 1.
  for (size_t k = 0; k < margin; ++k)
    cumulative[k] = values[std::min(margin - k, half)];
  for (size_t k = 0; k < half; ++k)
    cumulative[margin + k] = values[k];
  // The mirror at Nyquist starts from bin N/2 itself, then N/2 − 1 and downward.
  for (size_t k = 0; k <= margin; ++k)
    cumulative[half + margin + k] = values[half - std::min(k, half)];
  double sum = 0.0;
  for (double& value : cumulative) {
    sum += value * delta;
    value = sum;
  }
  // After the sum, entry i integrates up to the upper edge of bin i − margin, which is (i − margin
  // + 0.5)·delta Hz; origin is that frequency for i = 0, and lo and hi below invert the same
  // mapping.
  const double origin = -(static_cast<double>(margin) - 0.5) * delta;
  const double last = static_cast<double>(cumulative.size() - 1);
  out->resize(values.size());
  for (size_t j = 0; j < values.size(); ++j) {
    const double centre = static_cast<double>(j) * delta;
    const double lo = std::clamp((centre - width / 2.0 - origin) / delta, 0.0, last);
    const double hi = std::clamp((centre + width / 2.0 - origin) / delta, 0.0, last);
    const double difference = At(cumulative, hi) - At(cumulative, lo);
    (*out)[j] = (floored ? std::max(kPowerFloor, difference) : difference) / width;
  }
}

}  // namespace

void DcCorrection(int32_t fs, int32_t fft_size, std::vector<double>* values, double f0) {
  // Kept as a copy because bins past x/2 read positions below their own index, and those bins have
  // already been added to.
  const std::vector<double> original = *values;
  const int64_t half = fft_size / 2;
  // x is F0 in bins: f0 200, fs 16000 and N 1024 give x = 12.8, so bins 0 … 12 gain the values at
  // 12.8 … 0.8.
  const double x = f0 * fft_size / fs;
  const int64_t count = std::min(static_cast<int64_t>(x) + 1, half + 1);
  for (int64_t j = 0; j < count; ++j) {
    const double p = std::clamp(x - static_cast<double>(j), 0.0, static_cast<double>(half));
    const int64_t a = static_cast<int64_t>(p);
    const int64_t b = std::min(a + 1, half);
    (*values)[static_cast<size_t>(j)] +=
        original[static_cast<size_t>(a)] +
        (original[static_cast<size_t>(b)] - original[static_cast<size_t>(a)]) *
            (p - static_cast<double>(a));
  }
}

int32_t LinearSmoothingMargin(int32_t fs, int32_t fft_size, double width) {
  return static_cast<int32_t>(width / (static_cast<double>(fs) / fft_size)) + 1;
}

void LinearSmoothing(std::span<const double> power, int32_t fs, int32_t fft_size, double width,
                     std::vector<double>* out) {
  Smooth(power, fs, fft_size, width, true, out);
}

void LinearSmoothingSigned(std::span<const double> values, int32_t fs, int32_t fft_size,
                           double width, std::vector<double>* out) {
  Smooth(values, fs, fft_size, width, false, out);
}

}  // namespace tamrel::kelvora::tts
