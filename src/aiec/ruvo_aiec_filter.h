// The interface every AI echo-cancellation filter implements. A filter runs
// only while IsEnabled returns exactly 1. Same ownership and thread rules as
// src/common/ruvo_ai_filter.h.
#ifndef SRC_AIEC_RUVO_AIEC_FILTER_H_
#define SRC_AIEC_RUVO_AIEC_FILTER_H_

#include "src/common/ruvo_vector_math.h"

class RuvoAiecFilter {
 public:
  virtual ~RuvoAiecFilter() = default;

  virtual void Reset() = 0;
  // One block: the near-end, far-end, linear-filter output and echo estimate
  // spectra of `bins` bins in; a gain per bin to `gains` and an echo score to
  // *score. 0 (done, or disabled), -13, -21 (no model) or -22.
  virtual int Process(const RuvoSplitComplex* near_end, const RuvoSplitComplex* far_end,
                      const RuvoSplitComplex* linear_out, const RuvoSplitComplex* echo_estimate,
                      int bins, float* gains, float* score) = 0;
  // Stores the value; returns 0.
  virtual int SetEnabled(int enabled) = 0;
  virtual int IsEnabled() = 0;
  // Weights first, graph second. 0 when loaded, -21 when not, -13 without
  // model state.
  virtual int SetModelFilePath(const char* model_path, const char* proto_path) = 0;
  // Which of two model versions the core is about to run; filters serving a
  // single version ignore it.
  virtual void SetModelVariant(int variant) = 0;
};

#endif  // SRC_AIEC_RUVO_AIEC_FILTER_H_
