// The HiFi AI echo-cancellation filter on 257 bins: the three-stage
// band-loop network, a gain that suppresses more where the masked
// magnitude falls (the ratio c raised to (c - 1)², limited to [1e-10, 1]),
// the raw score passed out, and bins above 256 at the mean gain of bins 192
// to 255.
#ifndef SRC_AIEC_95M_AMDF_AIEC_FILTER_95M_AMDF_H_
#define SRC_AIEC_95M_AMDF_AIEC_FILTER_95M_AMDF_H_

#include "src/aiec/aiec_filter_257_bins.h"
#include "src/aiec/aiec_three_stage_network.h"

class AiecFilter95mAmdf : public AiecFilter257Bins {
 public:
  // The filter's RuvoAiFilterCreator.
  static void* Create(RuvoNnEngineFactory engine_factory);

  explicit AiecFilter95mAmdf(RuvoNnEngineFactory engine_factory);
  ~AiecFilter95mAmdf() override;

 protected:
  void ReleaseSessions() override;
  bool MakeTensors(tamrel::InferenceImpl* engine) override;
  void ResetTensors() override;
  bool RunNetwork(const float* const features[kAiecFeatureRows], const float** mask,
                  float* score) override;
  float GainFactor(float ratio, float raw_score) const override;
  void FillHighBins(int bins, float mean, float raw_score, float* gains) override;

 private:
  AiecThreeStageNetwork network_;
};

#endif  // SRC_AIEC_95M_AMDF_AIEC_FILTER_95M_AMDF_H_
