// The classic (non-neural) voice activity detector: 16-bit PCM of any rate,
// mono or interleaved stereo, in chunks of at most 10 ms, is converted to
// 16 kHz mono and collected into 30 ms blocks. Each block is judged by the
// sub-band energy core (speech gives a neutral prior of 0.5, noise a low one
// of 0.01) and by the pitch-based detector, which folds that prior into its
// own probability. Between blocks the last probability is returned.
//
// One thread per detector. All memory is taken at create; a process call
// allocates nothing itself (the converter may when the input rate or layout
// changes).
#ifndef SRC_VAD_RUVO_VAD_H_
#define SRC_VAD_RUVO_VAD_H_

#include <stdint.h>

typedef struct RuvoVad RuvoVad;

// A detector whose sub-band core runs in `mode` (0 to 3), or NULL when any
// part cannot be made (then nothing is left allocated).
RuvoVad* RuvoVad_Create(int mode);

// NULL is ignored.
void RuvoVad_Free(RuvoVad* vad);

// Back to the state after create (last probability 1.0, empty block, fresh
// models); the mode and the converter stay. NULL is ignored.
void RuvoVad_Reset(RuvoVad* vad);

// The speech probability after `samples_per_channel` samples of `channels`
// (1 or 2, interleaved) at `rate`, at most rate / 100 per call: in (0, 0.99]
// once a block has been judged, 1.0 before, -1.0 when the sub-band core
// fails or the chunk is not 1 or 2 channels of at most 10 ms (then nothing
// changes). A chunk that would overflow the 480-sample block drops the
// incomplete block and starts a new one.
float RuvoVad_Process(RuvoVad* vad, const int16_t* pcm, int rate, int channels,
                      int samples_per_channel);

#endif  // SRC_VAD_RUVO_VAD_H_
