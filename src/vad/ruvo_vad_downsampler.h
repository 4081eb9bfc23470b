// The fixed-point decimators in front of the sub-band detector's 8 kHz core:
// halving by two all-pass branches (16 to 8 kHz, 32 to 16 kHz) and the
// 48 to 8 kHz chain (halving, half-band low-pass, 3:2 polyphase, halving) in
// 10 ms blocks. Bit-exact with the published detector's decimators; the
// arithmetic widths are part of the result.
#ifndef SRC_VAD_RUVO_VAD_DOWNSAMPLER_H_
#define SRC_VAD_RUVO_VAD_DOWNSAMPLER_H_

#include <stdint.h>

// `in_length` samples to in_length / 2; `state` holds two values.
void RuvoVadHalve(const int16_t* in, int16_t* out, int32_t* state, int in_length);

// The 48 to 8 kHz chain's filter states; all zero at the start.
typedef struct {
  int32_t halve_48_24[8];
  int32_t lowpass_24[16];
  int32_t tail_24_16[8];
  int32_t halve_16_8[8];
} RuvoVad48To8State;

// One 10 ms block: 480 samples at 48 kHz to 80 at 8 kHz.
void RuvoVadDecimate48To8(const int16_t* in, int16_t* out, RuvoVad48To8State* state);

#endif  // SRC_VAD_RUVO_VAD_DOWNSAMPLER_H_
