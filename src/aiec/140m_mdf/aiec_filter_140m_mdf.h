// The large ICCRN echo-cancellation filter at 32 kHz: the model takes the
// doubled linear output and echo estimate with their magnitudes and 35
// carried states, and gives a mask and a complex addend per bin. Variant 1
// (speech) limits the gain to 1 and suppresses more where the estimate's
// magnitude falls; variant 0 (with noise suppression) takes the magnitude
// ratio as it is. The core sets the variant before every frame.
#ifndef SRC_AIEC_140M_MDF_AIEC_FILTER_140M_MDF_H_
#define SRC_AIEC_140M_MDF_AIEC_FILTER_140M_MDF_H_

#include <stdint.h>

#include "src/aiec/aiec_iccrn_filter.h"

class AiecFilter140mMdf : public AiecIccrnFilter {
 public:
  // The filter's RuvoAiFilterCreator.
  static void* Create(RuvoNnEngineFactory engine_factory);

  explicit AiecFilter140mMdf(RuvoNnEngineFactory engine_factory);
  ~AiecFilter140mMdf() override;

  void SetModelVariant(int variant) override;

  int variant() const { return variant_; }

 protected:
  int ProcessFrame(const RuvoSplitComplex* linear_out, const RuvoSplitComplex* echo_estimate,
                   int bins, float* gains) override;

 private:
  int32_t variant_ = 1;
};

#endif  // SRC_AIEC_140M_MDF_AIEC_FILTER_140M_MDF_H_
