// The F0 estimator's candidate refinement: every candidate of a 1 ms frame
// and of its three neighbours on each side is re-estimated at the frame's
// own time from the instantaneous frequencies of its first harmonics
// (a Blackman-type window and its derivative, two FFTs) and scored by how
// well the harmonics agree; candidates that no neighbouring frame supports
// are dropped, and the best-scored survivor of each frame forms the base
// contour. Any thread; nothing logs.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_REFINEMENT_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_REFINEMENT_H_

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_candidates.h"

namespace tamrel::kelvora::tts {

class RealFftPlan;

// A refined candidate; (0, 0) marks a rejected one, which keeps its place.
struct F0Score {
  double f0 = 0.0;
  double score = 0.0;
  bool operator==(const F0Score&) const = default;
};

// Per basic frame, the refined candidates of the frame and its neighbours.
using F0RefinedLists = std::vector<std::vector<F0Score>>;

// The refinement's sizes for a candidate f at the decimated rate fa.
struct F0RefinementSizes {
  int32_t half = 0;        // h = trunc(1.5·fa / f + 1)
  int32_t window = 0;      // W = 2h + 1
  int32_t fft_size = 0;    // 2·P, P the power of two from 32 with P ≥ W; 0 past 2^30
  int32_t harmonics = 0;   // min(trunc(fa / 2f), 6)
};
F0RefinementSizes F0RefinementSizesFor(double decimated_rate, double f);

// The refined estimate kept only within [f0_floor, f0_ceil] and with a
// score of at least 2.5; else (0, 0). NaN is rejected.
F0Score AcceptRefinedF0(double refined, double score, double f0_floor, double f0_ceil);

// Refines candidates against one decimated signal. Plans are made once per
// size and live as long as the refiner: one call of the estimator. One
// thread at a time.
class F0CandidateRefiner {
 public:
  F0CandidateRefiner(std::span<const double> decimated, double decimated_rate, double f0_floor,
                     double f0_ceil);
  ~F0CandidateRefiner();
  F0CandidateRefiner(const F0CandidateRefiner&) = delete;
  F0CandidateRefiner& operator=(const F0CandidateRefiner&) = delete;

  // The candidate f evaluated at time t (seconds); (0, 0) when f ≤ 0, a
  // plan or transform fails, a harmonic's bin is out of range or the
  // result is not accepted.
  F0Score Refine(double f, double t);

  // The plan sizes made so far.
  size_t PlanCount() const { return plans_.size(); }

 private:
  RealFftPlan* PlanOf(int32_t size);

  std::span<const double> y_;
  double fa_;
  double floor_;
  double ceil_;
  std::map<int32_t, std::unique_ptr<RealFftPlan>> plans_;
  std::vector<double> window_;
  std::vector<double> main_frame_;
  std::vector<double> derivative_frame_;
  std::vector<std::complex<double>> main_spectrum_;
  std::vector<std::complex<double>> derivative_spectrum_;
};

// Frame i's list: refine(f, i ms) for the candidates of frames i − 3 …
// i + 3 in that order, each frame's in its list order.
F0RefinedLists RefineF0Candidates(const F0Candidates& candidates, double f0_floor,
                                  double f0_ceil);

// Entries of frames 1 … B − 2 with no entry within 5 % in the previous or
// the next frame (as they were before this step) become (0, 0).
void RemoveUnsupportedF0Candidates(F0RefinedLists* lists);

// Per frame the f0 of the highest positive score (the first on ties), 0
// where there is none.
std::vector<double> BaseF0Contour(const F0RefinedLists& lists);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_F0_REFINEMENT_H_
