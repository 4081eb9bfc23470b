// The 80 M ICCRN echo-cancellation filter of the speech model at 32 kHz,
// with that model's normalisation weights.
#ifndef SRC_AIEC_80M_MDF_AIEC_FILTER_80M_MDF_H_
#define SRC_AIEC_80M_MDF_AIEC_FILTER_80M_MDF_H_

#include "src/aiec/aiec_filter_80m.h"

class AiecFilter80mMdf : public AiecFilter80m {
 public:
  // The filter's RuvoAiFilterCreator.
  static void* Create(RuvoNnEngineFactory engine_factory);

  // The normalisation weights compiled in for the model (kAiec80mEntries).
  static const float* DefaultWeights();

  // `weights` NULL takes DefaultWeights().
  explicit AiecFilter80mMdf(RuvoNnEngineFactory engine_factory, const float* weights = nullptr);
  ~AiecFilter80mMdf() override;
};

#endif  // SRC_AIEC_80M_MDF_AIEC_FILTER_80M_MDF_H_
