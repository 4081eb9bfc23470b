#include "src/common/ruvo_math.h"

void RuvoMath_S16StereoToMono(int16_t* out, const int16_t* in, int n) {
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>((static_cast<int32_t>(in[2 * i]) + in[2 * i + 1]) / 2);
}

void RuvoMath_S16MonoToStereo(int16_t* out, const int16_t* in, int n) {
  for (int i = n - 1; i >= 0; --i) {
    const int16_t sample = in[i];
    out[2 * i] = sample;
    out[2 * i + 1] = sample;
  }
}
