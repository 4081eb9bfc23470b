// The delay aligner's normal delay estimator: how far the echo of the far-end
// signal lags behind it in the near-end signal, by the generalised
// cross-correlation with phase transform over the latest 768 ms at 16 kHz.
// Correlation peaks between 5 and 650 ms become a reported delay only after
// they gather enough evidence over several calls; the estimator also reports
// the peak's prominence (the confidence), a stable flag and a jitter flag (a
// strong competing peak while the delay is stable).
//
// One thread per handle; no locks. All buffers are allocated at creation.
#ifndef SRC_DELAY_DELAY_ESTIMATOR_GCCPHAT_H_
#define SRC_DELAY_DELAY_ESTIMATOR_GCCPHAT_H_

#include <stdint.h>

typedef struct RuvoDelayEstimatorGccPhat RuvoDelayEstimatorGccPhat;

// NULL when anything cannot be had (what was made is freed).
RuvoDelayEstimatorGccPhat* RuvoDelayEstimatorGccPhat_Create(void);

// NULL is ignored.
void RuvoDelayEstimatorGccPhat_Free(RuvoDelayEstimatorGccPhat* handle);

// Clears the windows, the smoothed spectrum, the evidence and the stable
// state; `full` also forgets the reported delay and the followed peak. The
// resamplers keep their history.
void RuvoDelayEstimatorGccPhat_Reset(RuvoDelayEstimatorGccPhat* handle, bool full);

// Seeds a known delay: a full reset, then the delay in 16 kHz samples.
void RuvoDelayEstimatorGccPhat_SetDelay(RuvoDelayEstimatorGccPhat* handle, float delay_ms);

// Takes one block of each signal (`samples` per channel, 1 or 2 channels at
// any rate) and returns 1 when the reported delay changed, else 0. A block
// longer than 768 ms at 16 kHz (or a NULL pointer, another channel count, a
// non-positive rate or count) does nothing and returns 0.
int RuvoDelayEstimatorGccPhat_Process(RuvoDelayEstimatorGccPhat* handle, const int16_t* far,
                                      const int16_t* near, int in_rate, int in_channels,
                                      int samples);

// The reported delay in ms (0 before any).
void RuvoDelayEstimatorGccPhat_GetDelay(const RuvoDelayEstimatorGccPhat* handle, float* delay_ms);
// The last peak's prominence over the search range.
void RuvoDelayEstimatorGccPhat_GetConfidence(const RuvoDelayEstimatorGccPhat* handle,
                                             float* value);
void RuvoDelayEstimatorGccPhat_GetStable(const RuvoDelayEstimatorGccPhat* handle, int* value);
void RuvoDelayEstimatorGccPhat_SetAiEchoCancel(RuvoDelayEstimatorGccPhat* handle, int on);
// 0 or 1; -13 for NULL.
int RuvoDelayEstimatorGccPhat_GetJitter(const RuvoDelayEstimatorGccPhat* handle);

// For tests. The correlation magnitude of the last call (12288 values), the
// reported delay in samples (-1 before any) and the followed peak's weight.
const float* RuvoDelayEstimatorGccPhat_GetCorrelation(const RuvoDelayEstimatorGccPhat* handle);
int RuvoDelayEstimatorGccPhat_GetDelaySamples(const RuvoDelayEstimatorGccPhat* handle);
float RuvoDelayEstimatorGccPhat_GetCandidateWeight(const RuvoDelayEstimatorGccPhat* handle);

#endif  // SRC_DELAY_DELAY_ESTIMATOR_GCCPHAT_H_
