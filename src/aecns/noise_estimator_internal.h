// The noise estimator with the form of its per-bin work chosen, for tests.
#ifndef SRC_AECNS_NOISE_ESTIMATOR_INTERNAL_H_
#define SRC_AECNS_NOISE_ESTIMATOR_INTERNAL_H_

#include "src/aecns/noise_estimator.h"

// RuvoNoiseEstimator_Process with the smoothing, the sub-window minimum and
// the noise update four bins at a time where the target has SSE2
// (four_lanes true, what Process does) or one bin at a time. Both give the
// same bits.
void RuvoNoiseEstimator_ProcessForm(RuvoNoiseEstimator* estimator, const float* power,
                                    float* noise_out, bool four_lanes);

#endif  // SRC_AECNS_NOISE_ESTIMATOR_INTERNAL_H_
