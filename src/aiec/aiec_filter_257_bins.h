// The frame of the AI echo-cancellation filters on the 257 bins of a
// 512-point transform: features of the four spectra over bins 0 to 256
// whatever the caller's bin count, a complex mask from the member's
// network, and a gain per bin limited to 1 from the ratio of masked to plain
// magnitude, shaped by the member's factor. Bins above 256 are the
// member's to fill from the mean gain of bins 192 to 255.
#ifndef SRC_AIEC_AIEC_FILTER_257_BINS_H_
#define SRC_AIEC_AIEC_FILTER_257_BINS_H_

#include "src/aiec/aiec_filter_base.h"
#include "src/aiec/aiec_three_stage_network.h"

constexpr int kAiec257Bins = 257;
// The mask: 257 real parts, then 257 imaginary parts.
constexpr int kAiec257MaskValues = 2 * kAiec257Bins;

class AiecFilter257Bins : public AiecFilterBase {
 public:
  // Gains 0 to 256 are 1.0 and the score 0 unless the network ran (the
  // member may pass out the raw score of a run that failed later).
  int Process(const RuvoSplitComplex* near_end, const RuvoSplitComplex* far_end,
              const RuvoSplitComplex* linear_out, const RuvoSplitComplex* echo_estimate,
              int bins, float* gains, float* score) final;

 protected:
  AiecFilter257Bins(const char* load_name, RuvoNnEngineFactory engine_factory);

  // One network run on the four feature rows of 257 values. On success
  // *mask points at the 514 mask values; the raw score goes to *score as
  // soon as it is extracted.
  virtual bool RunNetwork(const float* const features[kAiecFeatureRows], const float** mask,
                          float* score) = 0;
  // The factor on bin k's masked value: `ratio` is the masked to plain
  // magnitude ratio limited to [1e-10, 1], `raw_score` this frame's score.
  // Called for the bins in order after the frame's score was seen.
  virtual float GainFactor(float ratio, float raw_score) const = 0;
  // Updates what the member carries from this frame's score, before the
  // gains are computed.
  virtual void TakeScore(float raw_score);
  // Gains from bin 256 or 257 up to bins - 1, for bins > 257; `mean` is the
  // mean gain of bins 192 to 255.
  virtual void FillHighBins(int bins, float mean, float raw_score, float* gains) = 0;
};

#endif  // SRC_AIEC_AIEC_FILTER_257_BINS_H_
