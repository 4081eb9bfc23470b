// The head of the processing chain: keeps the far end (what the loudspeaker
// plays) and the near end (the microphone) at one internal format in two
// rings, estimates the echo delay between them with one delay estimator
// (GCC-PHAT, or the low-power fingerprint estimator), and for every near
// frame returns the far frame that leads its echo by less than two frames
// (compensation mode 0: one to two frames; mode 1: up to one frame).
//
// Far data pushed before the first near frame, and near data before the
// first far push, is dropped, so that both rings start in step. The far ring
// is never consumed for the reference: its read position moves back to the
// compensated frame and is restored.
//
// One thread at a time per aligner (a caller pushing the far end from
// another thread serialises the calls); no locks. Nothing is allocated after
// creation, except by the converters when a rate pair changes. Setters,
// getters, reset and free ignore a NULL handle.
#ifndef SRC_DELAY_DELAY_ALIGNER_H_
#define SRC_DELAY_DELAY_ALIGNER_H_

#include <stdint.h>

typedef struct RuvoDelayAligner RuvoDelayAligner;

// An aligner at sample_rate (1 … 48000 Hz) with 1 or 2 channels, estimating
// with the fingerprint estimator when low_power is non-zero, else with
// GCC-PHAT. NULL for other arguments or when anything cannot be had (what
// was made is freed).
RuvoDelayAligner* RuvoDelayAligner_Create(int sample_rate, int channels, int low_power);

void RuvoDelayAligner_Free(RuvoDelayAligner* handle);

// Empties both rings, resets the estimator (with `full`) and the states;
// `full` also drops the compensation.
void RuvoDelayAligner_Reset(RuvoDelayAligner* handle, bool full);

// Takes one far block of 1 … 8 interleaved channels of at most 20 ms.
// Blocks that do not fit a 20 ms frame of the internal format after
// conversion are ignored.
void RuvoDelayAligner_PushFarend(RuvoDelayAligner* handle, const int16_t* pcm, int rate,
                                 int channels, int samples_per_channel);

// Takes one near frame (1 or 2 channels, at most 20 ms) and writes the
// aligned far frame at the internal format to far_out, with its format.
// Samples the far ring cannot supply are left as far_out held them.
void RuvoDelayAligner_Process(RuvoDelayAligner* handle, const int16_t* near, int rate,
                              int channels, int samples_per_channel, int16_t* far_out,
                              int* out_rate, int* out_channels, int* out_samples);

// Seeds a known delay into the GCC-PHAT estimator; negative values and the
// fingerprint estimator ignore it.
void RuvoDelayAligner_SetDelay(RuvoDelayAligner* handle, float delay_ms);
// The estimator's raw delay, confidence and stable flag.
void RuvoDelayAligner_GetDelay(const RuvoDelayAligner* handle, float* delay_ms);
void RuvoDelayAligner_GetDelayConfidence(const RuvoDelayAligner* handle, float* confidence);
void RuvoDelayAligner_GetDelayState(const RuvoDelayAligner* handle, int* state);
// 1 when the last RuvoDelayAligner_Process changed the estimate or the
// compensation.
void RuvoDelayAligner_GetDelayChanged(const RuvoDelayAligner* handle, int* changed);
void RuvoDelayAligner_SetAiEchoCancel(RuvoDelayAligner* handle, int on);
// 1: compensate to the frame boundary at or below the estimate; other
// values: one frame less.
void RuvoDelayAligner_SetCompensationMode(RuvoDelayAligner* handle, int mode);
void RuvoDelayAligner_GetCompensationMode(const RuvoDelayAligner* handle, int* mode);
// The GCC-PHAT jitter flag; 0 for the fingerprint estimator, -13 for NULL.
int RuvoDelayAligner_GetDelayJitter(const RuvoDelayAligner* handle);

// For tests. The compensation in samples of the internal rate, and the two
// 0/1 states.
int RuvoDelayAligner_GetCompensation(const RuvoDelayAligner* handle);
int RuvoDelayAligner_GetLackOfPlayData(const RuvoDelayAligner* handle);
int RuvoDelayAligner_GetAlignAbnormal(const RuvoDelayAligner* handle);
// Samples waiting in the near ring.
int RuvoDelayAligner_GetNearAvailable(const RuvoDelayAligner* handle);

#endif  // SRC_DELAY_DELAY_ALIGNER_H_
