// The library's stateless math and conversion helpers. Reentrant; they
// allocate nothing and write nothing for n below 1.
#ifndef SRC_COMMON_RUVO_MATH_H_
#define SRC_COMMON_RUVO_MATH_H_

#include <stdint.h>

// out[i] = (in[2i] + in[2i + 1]) / 2: the sum in 32 bits, the division
// truncating toward zero. `out` may be `in`.
void RuvoMath_S16StereoToMono(int16_t* out, const int16_t* in, int n);

// out[2i] = out[2i + 1] = in[i]. `out` may be `in` (it is filled from the
// end).
void RuvoMath_S16MonoToStereo(int16_t* out, const int16_t* in, int n);

#endif  // SRC_COMMON_RUVO_MATH_H_
