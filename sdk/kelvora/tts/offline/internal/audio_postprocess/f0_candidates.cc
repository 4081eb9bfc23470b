/*
 * Turns a range of samples into per-frame F0 candidates. ExtractF0Candidates decimates the range,
 * removes the mean and transforms it once. For each channel boundary it then multiplies by that
 * channel's band-pass spectrum, transforms back and reads the zero crossings of the filtered
 * signal and of its slope into four event sets. ChannelRawCandidates averages those sets into one
 * value per 1 ms frame, and GroupF0Candidates merges runs of agreeing channels. The padded buffer
 * is zeroed after the signal's transform and lent to BandFilterSpectrum as tap scratch, so each
 * channel must hand it back all zeros.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_candidates.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_band_filter_cache.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_decimation.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/real_fft_plan.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_math.h"

namespace tamrel::kelvora::tts {

namespace {

// Sets both the spacing of the channel boundaries and how many channels there are.
constexpr double kChannelsPerOctave = 40.0;
// The fewest consecutive positive channels that make one candidate in GroupF0Candidates.
constexpr size_t kMinRun = 10;

// Half length of a channel's band-pass filter.
int32_t FilterHalfLength(double decimated_rate, double boundary) {
  // Example: at 8000 Hz and a 100 Hz boundary, h = round(160) = 160, so the filter has 321 taps;
  // lower boundaries give longer filters.
  return static_cast<int32_t>(RoundHalfAway(2.0 * decimated_rate / boundary));
}

// The Nuttall-windowed cosine at the boundary frequency, 2h + 1 taps,
// zero-padded and transformed; from the thread's cache when it is there.
// `zeros` holds n zeros and is handed back so: the channels of one analysis
// share it rather than each allocating and clearing n values for its taps.
const std::vector<std::complex<double>>* BandFilterSpectrum(RealFftPlan* plan,
                                                            double decimated_rate,
                                                            double boundary,
                                                            std::vector<double>* zeros) {
  // The key is the plan size, the decimated rate and the boundary, all compared exactly, so a
  // different range length that still maps to the same transform size reuses the entry.
  F0BandFilterCache& cache = F0BandFilterCache::ForThisThread();
  const int32_t n = plan->Size();
  if (const auto* found = cache.Find(n, decimated_rate, boundary))
    return found;
  // The taps fit in n because F0ChannelFftSize sizes n for the lowest boundary, whose filter is
  // the longest.
  const int32_t h = FilterHalfLength(decimated_rate, boundary);
  std::vector<double>& taps = *zeros;
  for (int32_t k = 0; k <= 2 * h; ++k) {
    // u runs from 0 to 1 across the 2h + 1 taps; h is 0 only when 2·rate/boundary rounds to 0, and
    // the test keeps that case from dividing by zero.
    const double u = h == 0 ? 0.0 : static_cast<double>(k) / (2.0 * h);
    // The cosine is centred on tap h, so the filter is symmetric about its middle tap.
    taps[k] = NuttallWindow(u) * std::cos(2.0 * M_PI * boundary * (k - h) / decimated_rate);
  }
  std::vector<std::complex<double>> spectrum;
  const bool transformed = plan->Forward(taps, &spectrum);
  // The taps are cleared before the result is checked, so the shared buffer is all zeros again
  // even when the transform fails.
  std::fill(taps.begin(), taps.begin() + 2 * h + 1, 0.0);
  if (!transformed)
    return nullptr;
  // The caller uses this pointer within the same channel, before the next Insert can evict the
  // entry.
  return &cache.Insert(n, decimated_rate, boundary, std::move(spectrum));
}

}  // namespace

std::vector<double> F0ChannelBoundaries(double f0_floor, double f0_ceil) {
  // Example: floor 71 and ceiling 800 give low 63.9 and high 880; log2(13.77) · 40 ≈ 151.3, so
  // there are 152 channels.
  const double low = 0.9 * f0_floor;
  const double high = 1.1 * f0_ceil;
  const size_t count =
      1 + static_cast<size_t>(std::log2(high / low) * kChannelsPerOctave);
  std::vector<double> boundaries(count);
  for (size_t c = 0; c < count; ++c)
    boundaries[c] = low * std::pow(2.0, static_cast<double>(c + 1) / kChannelsPerOctave);
  return boundaries;
}

int32_t F0ChannelFftSize(uint64_t decimated_length, double decimated_rate,
                         double lowest_boundary) {
  // Example: 2000 decimated samples at 8000 Hz with a lowest boundary near 65.02 Hz give 2000 + 5
  // + 2·246 = 2497, and the transform size is 4096; the slack covers the signal, the longest
  // filter and the h + 1 delay.
  const double needed = static_cast<double>(decimated_length) + 5.0 +
                        2.0 * std::trunc(2.0 * decimated_rate / lowest_boundary);
  return VocoderFftSizeFor(needed);
}

void ChannelRawCandidates(const std::array<F0EventSet, 4>& events, uint64_t basic_frames,
                          double f0_floor, double f0_ceil, double boundary,
                          std::vector<double>* raw) {
  // The vector is filled with zeros first, so an early return leaves every frame unvoiced.
  raw->assign(basic_frames, 0.0);
  for (const F0EventSet& set : events) {
    if (set.intervals.size() < 3)
      return;
  }
  for (uint64_t i = 0; i < basic_frames; ++i) {
    // Frame i sits at i ms, expressed in seconds for InterpolateEvents.
    const double t = static_cast<double>(i) / 1000.0;
    double sum = 0.0;
    for (const F0EventSet& set : events)
      sum += InterpolateEvents(set, t);
    const double candidate = sum / 4.0;
    // Comparisons are false for NaN, which leaves 0.
    if (candidate >= f0_floor && candidate <= f0_ceil && candidate >= 0.9 * boundary &&
        candidate <= 1.1 * boundary)
      (*raw)[i] = candidate;
  }
}

std::vector<std::vector<double>> GroupF0Candidates(const std::vector<std::vector<double>>& raw,
                                                   uint64_t basic_frames) {
  std::vector<std::vector<double>> per_frame(basic_frames);
  const size_t channels = raw.size();
  // With fewer than three channels there is no interior channel, and channels − 2 would wrap
  // around below.
  if (channels < 3)
    return per_frame;
  // Example: 152 channels allow round(15.2) = 15 candidates per frame; 30 channels allow 3.
  const size_t limit = static_cast<size_t>(RoundHalfAway(static_cast<double>(channels) / 10.0));
  for (uint64_t i = 0; i < basic_frames; ++i) {
    std::vector<double>& candidates = per_frame[i];
    size_t c = 1;
    while (c <= channels - 2) {
      // The negated test also treats NaN as not positive.
      if (!(raw[c][i] > 0.0)) {
        ++c;
        continue;
      }
      const size_t start = c;
      double sum = 0.0;
      // Adjacent positive channels form one run however long it is, so two touching runs give a
      // single mean.
      while (c <= channels - 2 && raw[c][i] > 0.0)
        sum += raw[c++][i];
      if (c - start >= kMinRun) {
        // Once a frame holds `limit` candidates, a further qualifying run is dropped and the scan
        // of that frame stops.
        if (candidates.size() >= limit)
          break;
        candidates.push_back(sum / static_cast<double>(c - start));
      }
    }
  }
  return per_frame;
}

bool ExtractF0Candidates(std::span<const double> samples, int32_t fs, double f0_floor,
                         double f0_ceil, F0Candidates* out) {
  // The negated comparisons also reject NaN floors and ceilings; `result` is built locally and
  // moved into `out` only at the end.
  if (!out || fs <= 0 || samples.empty() || !(f0_floor > 0.0) || !(f0_ceil > f0_floor))
    return false;
  const int32_t ratio = F0DecimationRatio(fs);
  F0Candidates result;
  if (!DecimateForF0(samples, ratio, &result.decimated))
    return false;
  // Example: 16000 Hz with a ratio of 2 gives 8000 Hz, and 22050 Hz with a ratio of 3 gives 7350
  // Hz.
  result.decimated_rate = static_cast<double>(fs) / ratio;
  const double fa = result.decimated_rate;
  const std::vector<double>& y = result.decimated;
  const size_t y_length = y.size();

  const std::vector<double> boundaries = F0ChannelBoundaries(f0_floor, f0_ceil);
  const int32_t fft_size = F0ChannelFftSize(y_length, fa, boundaries.front());
  RealFftPlan forward(fft_size);
  RealFftPlan inverse(fft_size);
  if (!forward.IsValid() || !inverse.IsValid())
    return false;
  // Only the padded copy is centred; result.decimated keeps the mean.
  const double mean = std::accumulate(y.begin(), y.end(), 0.0) / static_cast<double>(y_length);
  std::vector<double> padded(static_cast<size_t>(fft_size), 0.0);
  for (size_t k = 0; k < y_length; ++k)
    padded[k] = y[k] - mean;
  std::vector<std::complex<double>> spectrum;
  if (!forward.Forward(padded, &spectrum))
    return false;
  // From here on the channels' filter taps, written over zeros.
  std::fill(padded.begin(), padded.end(), 0.0);

  // Example: 480 samples at 16000 Hz give trunc(30) + 1 = 31 frames.
  result.basic_frames =
      static_cast<uint64_t>(static_cast<double>(samples.size()) * 1000.0 / fs) + 1;
  std::vector<std::vector<double>> raw(boundaries.size());
  std::vector<std::complex<double>> product(spectrum.size());
  std::vector<double> filtered;
  // The slope has one fewer value than the channel.
  std::vector<double> slope(y_length > 0 ? y_length - 1 : 0);
  std::array<F0EventSet, 4> events;
  for (size_t c = 0; c < boundaries.size(); ++c) {
    const double boundary = boundaries[c];
    // The inverse plan has the same size as the forward plan, so its Size() gives the same cache
    // key.
    const auto* band = BandFilterSpectrum(&inverse, fa, boundary, &padded);
    if (!band)
      return false;
    // A product of spectra is a convolution in time; the transform size leaves room for the signal
    // plus the taps, so the convolution does not wrap.
    for (size_t k = 0; k < spectrum.size(); ++k)
      product[k] = spectrum[k] * (*band)[k];
    if (!inverse.Inverse(product, &filtered))
      return false;
    // The filter's delay is h + 1 samples.
    const std::span<const double> channel(
        filtered.data() + FilterHalfLength(fa, boundary) + 1, y_length);
    for (size_t k = 0; k + 1 < y_length; ++k)
      slope[k] = channel[k + 1] - channel[k];
    // The four sets are only averaged, so their order does not change the raw candidates.
    FindZeroCrossingEvents(channel, fa, 1.0, &events[0]);
    FindZeroCrossingEvents(channel, fa, -1.0, &events[1]);
    FindZeroCrossingEvents(slope, fa, 1.0, &events[2]);
    FindZeroCrossingEvents(slope, fa, -1.0, &events[3]);
    ChannelRawCandidates(events, result.basic_frames, f0_floor, f0_ceil, boundary, &raw[c]);
  }
  // Grouping runs after every channel is filled, because each frame compares values across
  // channels.
  result.per_frame = GroupF0Candidates(raw, result.basic_frames);
  *out = std::move(result);
  return true;
}

}  // namespace tamrel::kelvora::tts
