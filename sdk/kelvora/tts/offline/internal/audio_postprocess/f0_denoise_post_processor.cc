/*
 * Removes buzz from gated spans of a group's PCM. Process checks its inputs, then asks
 * SelectF0DenoiseRanges for the mask's runs widened by 10 ms. For each range it runs
 * Impl::ProcessSegment on that range's samples and mask. ProcessSegment rejects non-finite samples
 * and flags noise frames. Only when some frame is flagged does it run the vocoder analysis, zero
 * F0 in those frames, resynthesise, and let BlendResynthesis cross-fade the result in. Segments
 * are copied into a private copy of the input, and `output` is replaced only once every range
 * succeeds.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_denoise_post_processor.h"

#include <algorithm>
#include <cmath>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/noise_frame_detector.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_analysis.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_frames.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/waveform_synthesis.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

#define F0_DENOISE_ERROR(...) OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, __VA_ARGS__)

namespace tamrel::kelvora::tts {

namespace {

// 10 ms is 160 samples at 16 kHz.
constexpr double kMarginMs = 10.0;
// Upper bound on each fade, converted to samples through VocoderFramePosition.
constexpr int kFadeCapFrames = 5;

// kNonFinite is kept apart from kFailed so that Process logs its own line for it; other failures
// return -1 without a line.
enum class SegmentResult { kDone, kNonFinite, kFailed };

}  // namespace

// Has no data members; ProcessSegment is const and works only on its arguments and locals.
class F0DenoisePostProcessor::Impl {
 public:
  // The range's samples with its flagged frames resynthesised unvoiced.
  SegmentResult ProcessSegment(std::span<const float> pcm, std::span<const uint8_t> mask,
                               int32_t fs, std::vector<float>* result) const;
};

SegmentResult F0DenoisePostProcessor::Impl::ProcessSegment(std::span<const float> pcm,
                                                           std::span<const uint8_t> mask,
                                                           int32_t fs,
                                                           std::vector<float>* result) const {
  std::vector<double> samples(pcm.size());
  for (size_t k = 0; k < pcm.size(); ++k) {
    if (!std::isfinite(pcm[k]))
      return SegmentResult::kNonFinite;
    samples[k] = pcm[k];
  }
  // The result starts as the input, so returning kDone with no flagged frame gives the range back
  // unchanged.
  result->assign(pcm.begin(), pcm.end());
  const std::vector<uint8_t> mask_bytes(mask.begin(), mask.end());
  std::vector<uint8_t> flags;
  if (DetectNoiseFrames(samples, fs, mask_bytes, &flags) != 0)
    return SegmentResult::kFailed;
  // Without a flagged frame the vocoder analysis and resynthesis are skipped entirely.
  if (std::find(flags.begin(), flags.end(), 1) == flags.end())
    return SegmentResult::kDone;

  const VocoderAnalysisOptions options;
  VocoderAnalysis analysis;
  // Both the detector and the analysis must use the same frame grid: one F0 per flag and a hop of
  // floor(fs · 0.005), at least 1. At 16 kHz that hop is 80 samples.
  if (!AnalyzeVocoderParameters(samples, fs, options, &analysis) ||
      analysis.f0.size() != flags.size() ||
      analysis.hop_samples != std::max(1, static_cast<int32_t>(fs * 0.005)))
    return SegmentResult::kFailed;
  std::vector<double> modified_f0 = analysis.f0;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] == 1)
      modified_f0[i] = 0.0;
  }
  std::vector<double> resynthesis;
  if (!SynthesizeWaveform(analysis, modified_f0, fs, samples.size(), &resynthesis))
    return SegmentResult::kFailed;
  BlendResynthesis(pcm, resynthesis, flags, mask, analysis.frame_period_ms, fs, result);
  return SegmentResult::kDone;
}

F0DenoisePostProcessor::F0DenoisePostProcessor() : impl_(std::make_unique<Impl>()) {}

F0DenoisePostProcessor::~F0DenoisePostProcessor() = default;

int32_t F0DenoisePostProcessor::Process(const std::vector<float>& pcm, int32_t sample_rate,
                                        const std::vector<uint8_t>& mask,
                                        std::vector<float>* output) const {
  if (sample_rate <= 0 || !output) {
    F0_DENOISE_ERROR("F0 denoise input is invalid");
    return -1;
  }
  if (mask.size() != pcm.size()) {
    F0_DENOISE_ERROR("F0 denoise allowed PCM mask size does not match input");
    return -1;
  }
  std::vector<float> result = pcm;
  std::vector<float> segment;
  for (const F0DenoiseRange& range : SelectF0DenoiseRanges(mask, sample_rate)) {
    const size_t length = range.end - range.begin;
    const std::span<const float> samples(pcm.data() + range.begin, length);
    const SegmentResult status = impl_->ProcessSegment(
        samples, std::span<const uint8_t>(mask.data() + range.begin, length), sample_rate,
        &segment);
    // The size check guards the copy below against a segment that does not match its range.
    if (status != SegmentResult::kDone || segment.size() != length) {
      if (status == SegmentResult::kNonFinite)
        F0_DENOISE_ERROR("F0 denoise input contains a non-finite sample");
      // When `output` is `pcm` itself it already holds the input, since nothing was written to it,
      // so the self-copy is skipped.
      if (output != &pcm)
        *output = pcm;
      return -1;
    }
    // Results go into `result`, not `output`, so an in-place call keeps reading the unmodified
    // `pcm` for later ranges.
    std::copy(segment.begin(), segment.end(), result.begin() + static_cast<ptrdiff_t>(range.begin));
  }
  *output = std::move(result);
  return 0;
}

std::vector<F0DenoiseRange> SelectF0DenoiseRanges(std::span<const uint8_t> mask,
                                                  int32_t sample_rate) {
  const uint64_t n = mask.size();
  const double margin_samples = sample_rate * kMarginMs / 1000.0;
  // A margin that reaches the mask length is clamped to n; otherwise it is rounded to the nearest
  // sample.
  const uint64_t m = margin_samples >= static_cast<double>(n)
                         ? n
                         : static_cast<uint64_t>(std::llround(margin_samples));
  std::vector<F0DenoiseRange> ranges;
  uint64_t s = 0;
  while (s < n) {
    if (mask[s] == 0) {
      ++s;
      continue;
    }
    uint64_t e = s;
    while (e < n && mask[e] != 0)
      ++e;
    uint64_t end = 0;
    // The end is clamped to n, including the case where e + m overflows.
    if (__builtin_add_overflow(e, m, &end) || end > n)
      end = n;
    // Begin is clamped at 0. A run [1000, 1100) at 16 kHz becomes [840, 1260), and a run from
    // sample 50 begins at 0.
    const F0DenoiseRange widened{s < m ? 0 : s - m, end};
    // A range merges when its begin is at or before the previous end, so ranges that only touch
    // also merge. Since the scan goes left to right, only the last range needs checking.
    if (!ranges.empty() && widened.begin <= ranges.back().end)
      ranges.back().end = std::max(ranges.back().end, widened.end);
    else
      ranges.push_back(widened);
    // The scan resumes after the run itself, not after its widened end, so the next run is widened
    // on its own.
    s = e;
  }
  return ranges;
}

void BlendResynthesis(std::span<const float> input, std::span<const double> resynthesis,
                      std::span<const uint8_t> noise_flags, std::span<const uint8_t> mask,
                      double frame_period_ms, int32_t fs, std::vector<float>* output) {
  const uint64_t n = input.size();
  output->assign(input.begin(), input.end());
  const uint64_t fade_cap = VocoderFramePosition(kFadeCapFrames, frame_period_ms, fs, n);
  size_t i0 = 0;
  while (i0 < noise_flags.size()) {
    if (noise_flags[i0] == 0) {
      ++i0;
      continue;
    }
    size_t i1 = i0;
    while (i1 < noise_flags.size() && noise_flags[i1] != 0)
      ++i1;
    const uint64_t s = VocoderFramePosition(i0, frame_period_ms, fs, n);
    const uint64_t e = VocoderFramePosition(i1, frame_period_ms, fs, n);
    i0 = i1;
    // A run that maps to no samples is skipped.
    if (e <= s)
      continue;
    const uint64_t length = e - s;
    // Half the run at most, so the rising and falling ramps never overlap: an 80-sample run gets
    // 40, and a long run is capped.
    const uint64_t fade = std::min(length / 2, fade_cap);
    for (uint64_t k = 0; k < length; ++k) {
      const uint64_t j = s + k;
      // Samples whose mask byte is zero, or whose resynthesis is NaN or infinite, keep the input
      // value.
      if (mask[j] == 0 || !std::isfinite(resynthesis[j]))
        continue;
      double w = 1.0;
      // With fade 40 and length 80, k = 0 gives 0, k = 39 and k = 40 give 1, and k = 79 gives 0.
      // The weight is 1 only at those two middle samples.
      if (fade >= 2) {
        if (k < fade)
          w = static_cast<double>(k) / static_cast<double>(fade - 1);
        else if (k >= length - fade)
          w = static_cast<double>(length - 1 - k) / static_cast<double>(fade - 1);
      } else if (fade == 1 && k == 0) {
        // With a fade of one sample, only the first sample keeps the input; a run of one sample
        // (fade 0) takes the resynthesis fully.
        w = 0.0;
      }
      (*output)[j] = static_cast<float>(resynthesis[j] * w + input[j] * (1.0 - w));
    }
  }
}

}  // namespace tamrel::kelvora::tts
