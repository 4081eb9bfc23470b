/*
 * Repairs and smooths an F0 contour on the 1 ms basic grid, then samples it at the analysis frame
 * period. F0VoicedRuns defines the runs that every other step works on: maximal positive stretches
 * that never include the first or last frame. The repair steps are separate functions that share
 * no state. Each step takes runs from its own input, so the values a step writes do not change the
 * runs it walks in that call. ExtendF0Runs follows the refined candidate lists outward from each
 * run, and SmoothF0Runs low-passes each run on its own.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_contour.h"

#include <algorithm>
#include <cmath>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_frames.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_math.h"

namespace tamrel::kelvora::tts {

namespace {

// The largest relative change, 0.8 %, that RemoveF0Jumps accepts from a frame's prediction or from
// its predecessor.
constexpr double kJumpLimit = 0.008;
constexpr size_t kShortRun = 6;  // end − start below this is removed
constexpr double kExtensionLimit = 0.18;
constexpr size_t kExtensionReach = 100;
constexpr int kAllowedMisses = 3;
constexpr size_t kLongestGap = 8;
constexpr size_t kSmoothingPad = 300;
// The smoothing low-pass: w_t = z_t + a1·w_(t−1) + a2·w_(t−2),
// out_t = b0·(w_t + w_(t−2)) + b1·w_(t−1).
constexpr double kSmoothA1 = 1.7347257688092754;
constexpr double kSmoothA2 = -0.7660066009432641;
constexpr double kSmoothB0 = 0.007820208033497172;
constexpr double kSmoothB1 = 0.015640416066994345;

// The positive entry of `list` closest to ref, within the extension limit;
// a later entry with an equal error wins.
bool ClosestCandidate(const std::vector<F0Score>& list, double ref, double* found) {
  // Entries that are zero, negative or NaN are skipped; the error is relative to ref, which the
  // caller has already checked is positive.
  bool any = false;
  double best = 0.0;
  for (const F0Score& entry : list) {
    if (!(entry.f0 > 0.0))
      continue;
    const double error = std::fabs(ref - entry.f0) / ref;
    if (error <= kExtensionLimit && (!any || error <= best)) {
      any = true;
      best = error;
      *found = entry.f0;
    }
  }
  return any;
}

// Follows candidates from `ref` over frames first, first + step, … up to
// and including `last`.
void Follow(double ref, int64_t first, int64_t last, int64_t step, const F0RefinedLists& lists,
            std::vector<double>* out) {
  // Counts consecutive frames without a match; frames that miss keep whatever `out` already holds.
  int misses = 0;
  for (int64_t j = first; step > 0 ? j <= last : j >= last; j += step) {
    const std::vector<F0Score>& list = lists[static_cast<size_t>(j)];
    double found = 0.0;
    if (ref > 0.0 && !list.empty() && ClosestCandidate(list, ref, &found)) {
      (*out)[static_cast<size_t>(j)] = found;
      // The reference moves to each match, so the search can follow a slowly drifting F0 beyond 18
      // % of the run's own value.
      ref = found;
      misses = 0;
      continue;
    }
    // Three misses in a row are allowed, and the fourth ends the search in this direction.
    if (misses >= kAllowedMisses)
      return;
    ++misses;
  }
}

// w_t = z_t + a1·w_(t−1) + a2·w_(t−2) from zero state, written over z.
void FilterForward(std::vector<double>::iterator begin, std::vector<double>::iterator end) {
  // The two earlier intermediate values; each output is computed from the input sample before that
  // sample is overwritten.
  double w1 = 0.0;
  double w2 = 0.0;
  for (auto it = begin; it != end; ++it) {
    const double w0 = *it + kSmoothA1 * w1 + kSmoothA2 * w2;
    *it = kSmoothB0 * (w0 + w2) + kSmoothB1 * w1;
    w2 = w1;
    w1 = w0;
  }
}

}  // namespace

std::vector<F0Run> F0VoicedRuns(std::span<const double> contour) {
  std::vector<F0Run> runs;
  // With fewer than three frames there is no interior frame to hold a run.
  if (contour.size() < 3)
    return runs;
  size_t i = 1;
  while (i + 1 < contour.size()) {
    if (!(contour[i] > 0.0)) {
      ++i;
      continue;
    }
    F0Run run{i, i};
    // Example: [5, 5, 5, 0, 5, 5] gives the runs {1, 2} and {4, 4}; frames 0 and 5 are never
    // included.
    while (i + 1 < contour.size() && contour[i] > 0.0)
      run.end = i++;
    runs.push_back(run);
  }
  return runs;
}

std::vector<double> RemoveF0Jumps(std::span<const double> base) {
  // Frames 0 and 1 have no two predecessors, so they are always 0.
  std::vector<double> out(base.size(), 0.0);
  for (size_t i = 2; i < base.size(); ++i) {
    if (!(base[i] > 0.0 && base[i - 1] > 0.0 && base[i - 2] > 0.0))
      continue;
    const double ref = 2.0 * base[i - 1] - base[i - 2];
    // Example: 100, 101, 103 predicts 102, which is 0.98 % off, and 103 is 1.98 % above 101, so
    // the frame is removed; 100, 101, 101.5 is kept.
    const bool off_prediction = std::fabs(base[i] - ref) / ref > kJumpLimit;
    const bool off_predecessor = std::fabs(base[i] - base[i - 1]) / base[i - 1] > kJumpLimit;
    if (!(off_prediction && off_predecessor))
      out[i] = base[i];
  }
  return out;
}

void RemoveShortF0Runs(std::vector<double>* contour) {
  for (const F0Run& run : F0VoicedRuns(*contour)) {
    // Example: the run {10, 15} has end − start = 5 and covers six frames, so it is removed.
    if (run.end - run.start < kShortRun)
      std::fill(contour->begin() + static_cast<std::ptrdiff_t>(run.start),
                contour->begin() + static_cast<std::ptrdiff_t>(run.end) + 1, 0.0);
  }
}

std::vector<double> ExtendF0Runs(std::span<const double> contour, const F0RefinedLists& lists) {
  std::vector<double> out(contour.begin(), contour.end());
  // The forward search stops at frames − 2 and the backward search at 1, so the first and last
  // frames are never filled.
  const int64_t frames = static_cast<int64_t>(std::min(contour.size(), lists.size()));
  for (const F0Run& run : F0VoicedRuns(contour)) {
    const int64_t start = static_cast<int64_t>(run.start);
    const int64_t end = static_cast<int64_t>(run.end);
    // The search starts from the value at the end of the run in `contour`, not from values already
    // written into `out`.
    Follow(contour[run.end], end + 1,
           std::min<int64_t>(end + static_cast<int64_t>(kExtensionReach), frames - 2), 1, lists,
           &out);
    // Example: a run starting at 150 is searched back to frame 50; a run starting at 60 is
    // searched back to frame 1.
    const int64_t lower =
        start < static_cast<int64_t>(kExtensionReach) + 1 ? 1
                                                          : start - static_cast<int64_t>(kExtensionReach);
    if (start > lower)
      Follow(contour[run.start], start - 1, lower, -1, lists, &out);
  }
  return out;
}

void BridgeF0Gaps(std::vector<double>* contour) {
  const std::vector<F0Run> runs = F0VoicedRuns(*contour);
  std::vector<double>& s = *contour;
  for (size_t r = 0; r + 1 < runs.size(); ++r) {
    const size_t e = runs[r].end;
    const size_t gap = runs[r + 1].start - e - 1;
    if (gap == 0 || gap > kLongestGap)
      continue;
    // Example: a run ending at 100 Hz and the next starting at 110 Hz with a three-frame gap give
    // 101 + 8·m/4, which is 103, 105 and 107.
    const double lo = s[e] + 1.0;
    const double hi = s[runs[r + 1].start] - 1.0;
    for (size_t m = 1; m <= gap; ++m)
      s[e + m] = lo + (hi - lo) * static_cast<double>(m) / static_cast<double>(gap + 1);
  }
}

void FilterF0ZeroPhase(std::vector<double>* buffer) {
  // Running the filter forward, then over the reversed buffer, cancels its phase delay; the second
  // reverse puts the frames back in order.
  FilterForward(buffer->begin(), buffer->end());
  std::reverse(buffer->begin(), buffer->end());
  FilterForward(buffer->begin(), buffer->end());
  std::reverse(buffer->begin(), buffer->end());
}

std::vector<double> SmoothF0Runs(std::span<const double> contour) {
  std::vector<double> out(contour.size(), 0.0);
  // The buffer is sized for the contour plus 300 padding frames on each side; every element is
  // rewritten for each run, so the buffer can be reused.
  std::vector<double> z(contour.size() + 2 * kSmoothingPad);
  for (const F0Run& run : F0VoicedRuns(contour)) {
    for (size_t k = 0; k < z.size(); ++k) {
      // Before the run, the padding holds the run's first value; after it, the last value; the
      // middle copies only frames of this run.
      if (k < run.start + kSmoothingPad)
        z[k] = contour[run.start];
      else if (k > run.end + kSmoothingPad)
        z[k] = contour[run.end];
      else
        z[k] = contour[k - kSmoothingPad];
    }
    FilterF0ZeroPhase(&z);
    // Only the run's own frames are copied out, so the padding and the neighbouring frames never
    // reach the result.
    for (size_t k = run.start; k <= run.end; ++k)
      out[k] = z[k + kSmoothingPad];
  }
  return out;
}

std::vector<double> SampleF0Contour(std::span<const double> contour, uint64_t n, int32_t fs,
                                    double frame_period_ms) {
  const uint64_t frames = VocoderFrameCount(n, fs, frame_period_ms);
  std::vector<double> f0(frames, 0.0);
  // An empty contour gives all analysis frames 0.
  if (contour.empty())
    return f0;
  for (uint64_t i = 0; i < frames; ++i) {
    // Example: with a 5 ms period, analysis frame 3 reads basic frame 15; indexes past the end are
    // clamped to the last basic frame.
    const int64_t basic = RoundHalfAway(static_cast<double>(i) * frame_period_ms);
    f0[i] = contour[static_cast<size_t>(std::min<int64_t>(basic, static_cast<int64_t>(contour.size()) - 1))];
  }
  return f0;
}

}  // namespace tamrel::kelvora::tts
