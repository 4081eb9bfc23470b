// Sub-band energy voice activity detector for 8, 16, 32 or 48 kHz 16-bit
// PCM: the frame is brought to 8 kHz (as it is, halved once or twice, or
// through the 48 to 8 kHz chain) and split into six bands whose log energies
// are scored against adaptive two-Gaussian noise and speech models.
// Fixed-point throughout, giving the same decisions bit for bit as the WebRTC
// fixed-point detector at each rate.
//
// The mode (aggressiveness 0 to 3) is kept across RuvoSubbandVad_Init. One
// thread per core; the tables are shared read-only data. Process allocates
// nothing.
#ifndef SRC_VAD_RUVO_SUBBAND_VAD_H_
#define SRC_VAD_RUVO_SUBBAND_VAD_H_

#include <stdint.h>

typedef struct RuvoSubbandVad RuvoSubbandVad;

// A core in `mode`, initialised; NULL when it cannot be allocated.
RuvoSubbandVad* RuvoSubbandVad_Create(int mode);

// NULL is ignored.
void RuvoSubbandVad_Free(RuvoSubbandVad* vad);

// Fills the hang-over and threshold tables for mode 0 (quality), 1 (low
// bitrate), 2 (aggressive) or 3 (very aggressive); other values leave them
// as they are.
void RuvoSubbandVad_SetMode(RuvoSubbandVad* vad, int mode);

// Restores the initial model and clears every filter state; the mode stays.
// NULL is ignored.
void RuvoSubbandVad_Init(RuvoSubbandVad* vad);

// Decides on `length` samples of PCM at `rate`: 1 speech (hang-over
// included), 0 noise, -1 when `rate` is not 8000, 16000, 32000 or 48000 or
// `length` is not 10, 20 or 30 ms at it (then nothing changes). Feed one
// core one rate: each rate's decimators keep their own state.
int RuvoSubbandVad_Process(RuvoSubbandVad* vad, const int16_t* pcm, int rate, int length);

// For tests. The log energy of `data` in dB (Q4) plus `offset`; `offset`
// alone for zero energy. While *total_energy is 10 or less, an approximate
// energy is added to it.
int16_t RuvoSubbandVad_LogOfEnergy(const int16_t* data, int length, int16_t offset,
                                   int16_t* total_energy);

// For tests. Frames scored since init (those with enough energy).
int32_t RuvoSubbandVad_FrameCounter(const RuvoSubbandVad* vad);

// For tests. The model in Q7: noise means, speech means, noise stds and
// speech stds, 12 entries each (band + 6 x Gaussian). NULL skips a copy.
void RuvoSubbandVad_GetModel(const RuvoSubbandVad* vad, int16_t* noise_means,
                             int16_t* speech_means, int16_t* noise_stds, int16_t* speech_stds);

// For tests. Hang-over frames left.
int16_t RuvoSubbandVad_OverHang(const RuvoSubbandVad* vad);

#endif  // SRC_VAD_RUVO_SUBBAND_VAD_H_
