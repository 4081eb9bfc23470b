// The ICCRN echo-cancellation filter of the two 80 M models at 32 kHz (KTV
// and speech), which differ only in their normalisation weights and their
// name. The magnitudes of the linear output and echo estimate go through a
// per-channel energy normalisation (exponent 0.3, offset 2, square root)
// over a fast and a slow energy smoother, weighted per entry by the model's
// table; the normalised spectra and magnitudes feed the model, whose output
// is the gains as they are. The smoothers run for the life of the filter:
// neither Reset nor a reload clears them.
#ifndef SRC_AIEC_AIEC_FILTER_80M_H_
#define SRC_AIEC_AIEC_FILTER_80M_H_

#include "src/aiec/aiec_iccrn_filter.h"

// Normalisation entries: the echo estimate's bins 0 to 511, then the linear
// output's.
constexpr int kAiec80mEntries = 2 * kAiecIccrnBins;

class AiecFilter80m : public AiecIccrnFilter {
 public:
  ~AiecFilter80m() override;


 protected:
  int ProcessFrame(const RuvoSplitComplex* linear_out, const RuvoSplitComplex* echo_estimate,
                   int bins, float* gains) override;
  // `weights` holds kAiec80mEntries values in [0, 1]; it is copied.
  AiecFilter80m(const char* load_name, RuvoNnEngineFactory engine_factory, const float* weights);

 private:
  float weights_[kAiec80mEntries];
  float fast_[kAiec80mEntries] = {};
  float slow_[kAiec80mEntries] = {};
};

#endif  // SRC_AIEC_AIEC_FILTER_80M_H_
