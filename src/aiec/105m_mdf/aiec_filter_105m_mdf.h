// The large AI echo-cancellation filter at 32 kHz: 513 bins of a 1024-point
// transform, features of all four spectra, the three-stage band-loop
// network, and a gain per bin that follows the model's mask up to 1.
#ifndef SRC_AIEC_105M_MDF_AIEC_FILTER_105M_MDF_H_
#define SRC_AIEC_105M_MDF_AIEC_FILTER_105M_MDF_H_

#include "src/aiec/aiec_filter_base.h"
#include "src/aiec/aiec_three_stage_network.h"

class AiecFilter105mMdf : public AiecFilterBase {
 public:
  // The filter's RuvoAiFilterCreator.
  static void* Create(RuvoNnEngineFactory engine_factory);

  explicit AiecFilter105mMdf(RuvoNnEngineFactory engine_factory);
  ~AiecFilter105mMdf() override;

  // Gains of bins 0 to 512 are 1.0 and the score 0 unless the network ran;
  // then gains below `bins` follow the mask and the score is ten times the
  // model's, limited to [0, 1] (0 when not a number).
  int Process(const RuvoSplitComplex* near_end, const RuvoSplitComplex* far_end,
              const RuvoSplitComplex* linear_out, const RuvoSplitComplex* echo_estimate,
              int bins, float* gains, float* score) override;

 protected:
  void ReleaseSessions() override;
  bool MakeTensors(tamrel::InferenceImpl* engine) override;
  void ResetTensors() override;

 private:
  AiecThreeStageNetwork network_;
};

#endif  // SRC_AIEC_105M_MDF_AIEC_FILTER_105M_MDF_H_
