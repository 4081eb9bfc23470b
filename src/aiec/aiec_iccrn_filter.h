// The frame of the ICCRN echo-cancellation filters at 32 kHz: two
// split-complex work buffers of 512 bins, six 1 x 512 inputs (blobs 0 to
// 5), carried states fed to blobs 6 on and refreshed from the member's
// blobs, and one session per frame. The model sees bins 0 to 511 of the
// linear filter's output and echo estimate only; the near and far ends are
// not read. The score is 1.0 after every call.
#ifndef SRC_AIEC_AIEC_ICCRN_FILTER_H_
#define SRC_AIEC_AIEC_ICCRN_FILTER_H_

#include <math.h>

#include <memory>
#include <vector>

#include "src/aiec/aiec_filter_base.h"
#include "src/aiec/aiec_three_stage_network.h"

constexpr int kAiecIccrnBins = 512;
constexpr int kAiecIccrnInputs = 6;

struct AiecIccrnLayout {
  // Fed to blobs 6, 7, … in order; each refreshed from its own blob.
  const AiecCarriedState* states;
  int state_count;
  // Extracted in this order, each holding at least 512 values.
  const int* output_blobs;
  int output_count;
  // Outputs before the states, or after.
  bool outputs_first;
};

class AiecIccrnFilter : public AiecFilterBase {
 public:
  ~AiecIccrnFilter() override;

  // Gains below `bins` (at most 513) 1.0 and the score 1.0, the checks of
  // every filter, then the member's frame.
  int Process(const RuvoSplitComplex* near_end, const RuvoSplitComplex* far_end,
              const RuvoSplitComplex* linear_out, const RuvoSplitComplex* echo_estimate,
              int bins, float* gains, float* score) final;

  // The two work buffers were had.
  bool Constructed() const override;

 protected:
  AiecIccrnFilter(const char* load_name, RuvoNnEngineFactory engine_factory,
                  const AiecIccrnLayout& layout);
  void ReleaseSessions() override;
  bool MakeTensors(tamrel::InferenceImpl* engine) override;
  // Zeroes the inputs, the states and the outputs.
  void ResetTensors() override;

  // The member's frame on the linear output and echo estimate: 0 or -22.
  virtual int ProcessFrame(const RuvoSplitComplex* linear_out,
                           const RuvoSplitComplex* echo_estimate, int bins, float* gains) = 0;
  // Copies 512 values into each input, feeds inputs and states, extracts
  // the outputs and states in the layout's order. False at the first
  // Input or Extract that fails.
  bool RunSession(const float* const inputs[kAiecIccrnInputs]);
  // Output i of the layout (512 values at least) after a run.
  const float* output(int i) const;

  // Work buffers of 512 bins, 32-byte aligned and owned.
  RuvoSplitComplex first_buffer_ = {};
  RuvoSplitComplex second_buffer_ = {};

 private:
  const AiecIccrnLayout& layout_;
  AiecTensor inputs_[kAiecIccrnInputs];
  std::vector<AiecTensor> states_;
  std::vector<AiecTensor> outputs_;
  std::unique_ptr<tamrel::InferenceSession> session_;
};

// sqrt(re² + im²) in single precision.
inline float AiecMagnitude(float re, float im) {
  return sqrtf(re * re + im * im);
}

#endif  // SRC_AIEC_AIEC_ICCRN_FILTER_H_
