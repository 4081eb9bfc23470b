// The KTV and speech-recognition AI echo-cancellation filter on 257 bins:
// a one-pass network with nine per-band states among its inputs, the score
// driving a frame weight (which scales the gains while the model variant is
// 1), a full gain where the score exceeds 0.8, and bins from 256 up at a
// high-band weight times the mean gain of bins 192 to 255. Both Ruvo model
// ids of this filter share one object; the core sets the variant before
// every frame.
#ifndef SRC_AIEC_95M_MDF_AIEC_FILTER_95M_MDF_H_
#define SRC_AIEC_95M_MDF_AIEC_FILTER_95M_MDF_H_

#include <stdint.h>

#include <memory>

#include "src/aiec/aiec_filter_257_bins.h"

class AiecFilter95mMdf : public AiecFilter257Bins {
 public:
  // The filter's RuvoAiFilterCreator.
  static void* Create(RuvoNnEngineFactory engine_factory);

  explicit AiecFilter95mMdf(RuvoNnEngineFactory engine_factory);
  ~AiecFilter95mMdf() override;

  // Also returns both weights to 0.
  void Reset() override;
  void SetModelVariant(int variant) override;

  float frame_weight() const { return frame_weight_; }
  float high_band_weight() const { return high_band_weight_; }
  int model_variant() const { return model_variant_; }

 protected:
  void ReleaseSessions() override;
  bool MakeTensors(tamrel::InferenceImpl* engine) override;
  void ResetTensors() override;
  bool RunNetwork(const float* const features[kAiecFeatureRows], const float** mask,
                  float* score) override;
  void TakeScore(float raw_score) override;
  float GainFactor(float ratio, float raw_score) const override;
  void FillHighBins(int bins, float mean, float raw_score, float* gains) override;

 private:
  static constexpr int kStateCount = 17;  // the states fed to blobs 1 to 17

  float frame_weight_ = 0.0f;
  float high_band_weight_ = 0.0f;
  int32_t model_variant_ = 1;
  AiecTensor features_;
  AiecTensor states_[kStateCount];
  AiecTensor mask_;
  AiecTensor score_;
  std::unique_ptr<tamrel::InferenceSession> session_;
};

#endif  // SRC_AIEC_95M_MDF_AIEC_FILTER_95M_MDF_H_
