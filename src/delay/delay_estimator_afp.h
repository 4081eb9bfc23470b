// The delay aligner's low-power delay estimator: how far the echo of the
// far-end signal lags behind it in the near-end signal, by comparing binary
// audio fingerprints. Both signals are decimated to 5536 Hz; every 64
// samples (one hop, 11.56 ms) each gives a 32-bit word, and the delay is the
// lag, in whole hops up to 173 (2.0 s), at which the last near words differ
// in the fewest bits from the far word history. A lag becomes the reported
// delay only after gathering evidence over several evaluations; the
// estimator also reports the share of matching bits (the confidence) and a
// stable flag. While the far end is quiet or rarely active, nothing is
// evaluated and the reported delay holds.
//
// One thread per handle; no locks. All buffers are allocated at creation.
#ifndef SRC_DELAY_DELAY_ESTIMATOR_AFP_H_
#define SRC_DELAY_DELAY_ESTIMATOR_AFP_H_

#include <stdint.h>

typedef struct RuvoDelayEstimatorAfp RuvoDelayEstimatorAfp;

// NULL when anything cannot be had (what was made is freed).
RuvoDelayEstimatorAfp* RuvoDelayEstimatorAfp_Create(void);

// NULL is ignored.
void RuvoDelayEstimatorAfp_Free(RuvoDelayEstimatorAfp* handle);

// Empties the word histories and the pending samples, clears the evidence,
// the level and activity measures, the silence state and the stable flag;
// `full` also forgets the reported delay and the followed lag. The
// decimators keep their history.
void RuvoDelayEstimatorAfp_Reset(RuvoDelayEstimatorAfp* handle, bool full);

// Takes one mono block of each signal (`samples` at in_rate, at most 36864)
// and returns 1 when the reported delay changed, else 0. A rate whose
// conversion to 5536 Hz needs more than 500 phases (44.1 kHz does) is
// refused: logged once, nothing taken. Other channel counts, non-positive
// rates or counts, blocks whose converted length would pass 36864 and NULL
// pointers do nothing and return 0.
int RuvoDelayEstimatorAfp_Process(RuvoDelayEstimatorAfp* handle, const int16_t* far,
                                  const int16_t* near, int in_rate, int in_channels, int samples);

// The reported delay in ms, whole hops of 64 / 5536 s (0 before any).
void RuvoDelayEstimatorAfp_GetDelay(const RuvoDelayEstimatorAfp* handle, float* delay_ms);
// The share of matching bits at the best lag of the last evaluation, 0 … 1.
void RuvoDelayEstimatorAfp_GetConfidence(const RuvoDelayEstimatorAfp* handle, float* value);
void RuvoDelayEstimatorAfp_GetStable(const RuvoDelayEstimatorAfp* handle, int* value);

// For tests.
typedef struct RuvoDelayEstimatorAfpState {
  // Reported delay and followed lag in hops (-1 for none).
  int32_t delay;
  int32_t candidate;
  int32_t candidate_count;
  int32_t far_silent;
  int32_t silent_hops;
  int32_t active_hops;
  // The far activity average's window and its current share.
  int32_t activity_window;
  float activity;
  // The last far hop's level (dB) and the number of evaluations so far.
  float far_level;
  int64_t evaluations;
  int32_t far_history_count;
  int32_t near_history_count;
} RuvoDelayEstimatorAfpState;
RuvoDelayEstimatorAfpState RuvoDelayEstimatorAfp_GetState(const RuvoDelayEstimatorAfp* handle);
const struct RuvoLinearResampler* RuvoDelayEstimatorAfp_GetFarDecimator(
    const RuvoDelayEstimatorAfp* handle);
const struct RuvoAudioFingerprint* RuvoDelayEstimatorAfp_GetFarFingerprint(
    const RuvoDelayEstimatorAfp* handle);

#endif  // SRC_DELAY_DELAY_ESTIMATOR_AFP_H_
