#include "src/vad/ruvo_vad_downsampler.h"

#include <string.h>

namespace {

// Halving all-pass pair of the 16 to 8 kHz path (Q13 coefficients applied
// with the shifts below).
constexpr int16_t kHalvingCoefs[2] = {5243, 1392};

// The 48 to 8 kHz chain's all-pass branches: three first-order sections each
// (Q14), and the 3:2 polyphase filter's two phases (Q15).
constexpr int16_t kAllPassUpper[3] = {821, 6110, 12382};
constexpr int16_t kAllPassLower[3] = {3050, 9368, 15063};
constexpr int16_t kPolyphase48To32[2][8] = {
    {778, -2050, 1087, 23285, 12903, -3783, 441, 222},
    {222, 441, -3783, 12903, 23285, 1087, -2050, 778}};

constexpr int kBlock48 = 480;
constexpr int kBlock24 = 240;
constexpr int kBlock16 = 160;
constexpr int kTail24 = 8;

// 32-bit arithmetic that wraps as the reference's int32 arithmetic does.
inline int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Three all-pass sections in series; `s` holds the branch's four states.
// The first difference is rounded, the other two truncated (with the
// reference's +1 for negative values).
int32_t AllPassBranch(int32_t x, int32_t* s, const int16_t* c) {
  int32_t diff = Add(Sub(x, s[1]), 1 << 13) >> 14;
  const int32_t t1 = Add(s[0], Mul(diff, c[0]));
  s[0] = x;
  diff = Sub(t1, s[2]) >> 14;
  if (diff < 0)
    diff += 1;
  const int32_t t0 = Add(s[1], Mul(diff, c[1]));
  s[1] = t1;
  diff = Sub(t0, s[3]) >> 14;
  if (diff < 0)
    diff += 1;
  s[3] = Add(s[2], Mul(diff, c[2]));
  s[2] = t0;
  return s[3];
}

// 16-bit samples to half as many 32-bit ones (Q15).
void HalveToWide(const int16_t* in, int in_length, int32_t* out, int32_t* state) {
  const int half = in_length / 2;
  for (int i = 0; i < half; ++i) {
    const int32_t x = Add(static_cast<int32_t>(in[2 * i]) * (1 << 15), 1 << 14);
    out[i] = AllPassBranch(x, &state[0], kAllPassLower) >> 1;
  }
  for (int i = 0; i < half; ++i) {
    const int32_t x = Add(static_cast<int32_t>(in[2 * i + 1]) * (1 << 15), 1 << 14);
    out[i] = Add(out[i], AllPassBranch(x, &state[4], kAllPassUpper) >> 1);
  }
}

// Half-band low-pass at the same rate, Q15 in, plain scale out.
void LowPassHalfBand(const int32_t* in, int length, int32_t* out, int32_t* state) {
  const int half = length / 2;
  // Even outputs: the odd inputs, one sample late, through the lower branch,
  // averaged with the even inputs through the upper one.
  int32_t delayed = state[12];
  for (int i = 0; i < half; ++i) {
    out[2 * i] = AllPassBranch(delayed, &state[0], kAllPassLower) >> 1;
    delayed = in[2 * i + 1];
  }
  for (int i = 0; i < half; ++i)
    out[2 * i] = Add(out[2 * i], AllPassBranch(in[2 * i], &state[4], kAllPassUpper) >> 1) >> 15;
  // Odd outputs: even inputs through the lower branch, odd through the upper.
  for (int i = 0; i < half; ++i)
    out[2 * i + 1] = AllPassBranch(in[2 * i], &state[8], kAllPassLower) >> 1;
  for (int i = 0; i < half; ++i) {
    out[2 * i + 1] =
        Add(out[2 * i + 1], AllPassBranch(in[2 * i + 1], &state[12], kAllPassUpper) >> 1) >> 15;
  }
}

// Three inputs to two outputs per step, `steps` steps; Q15 out.
void Polyphase3To2(const int32_t* in, int32_t* out, int steps) {
  for (int m = 0; m < steps; ++m) {
    for (int phase = 0; phase < 2; ++phase) {
      int32_t sum = 1 << 14;
      for (int k = 0; k < 8; ++k)
        sum = Add(sum, Mul(kPolyphase48To32[phase][k], in[phase + k]));
      out[phase] = sum;
    }
    in += 3;
    out += 2;
  }
}

// 32-bit samples (Q15) to half as many 16-bit ones, saturated; `in` is
// used as working memory.
void HalveToNarrow(int32_t* in, int in_length, int16_t* out, int32_t* state) {
  const int half = in_length / 2;
  for (int i = 0; i < half; ++i)
    in[2 * i] = AllPassBranch(in[2 * i], &state[0], kAllPassLower) >> 1;
  for (int i = 0; i < half; ++i)
    in[2 * i + 1] = AllPassBranch(in[2 * i + 1], &state[4], kAllPassUpper) >> 1;
  for (int i = 0; i < half; ++i) {
    int32_t y = Add(in[2 * i], in[2 * i + 1]) >> 15;
    if (y > 32767)
      y = 32767;
    if (y < -32768)
      y = -32768;
    out[i] = static_cast<int16_t>(y);
  }
}

}  // namespace

void RuvoVadHalve(const int16_t* in, int16_t* out, int32_t* state, int in_length) {
  int32_t s0 = state[0];
  int32_t s1 = state[1];
  for (int n = 0; n < in_length / 2; ++n) {
    const int16_t upper = static_cast<int16_t>((s0 >> 1) + ((kHalvingCoefs[0] * in[0]) >> 14));
    s0 = in[0] - ((kHalvingCoefs[0] * upper) >> 12);
    const int16_t lower = static_cast<int16_t>((s1 >> 1) + ((kHalvingCoefs[1] * in[1]) >> 14));
    s1 = in[1] - ((kHalvingCoefs[1] * lower) >> 12);
    out[n] = static_cast<int16_t>(upper + lower);
    in += 2;
  }
  state[0] = s0;
  state[1] = s1;
}

void RuvoVadDecimate48To8(const int16_t* in, int16_t* out, RuvoVad48To8State* state) {
  int32_t at24[kBlock24];
  HalveToWide(in, kBlock48, at24, state->halve_48_24);
  // The polyphase filter reads 8 samples past each step: the previous
  // block's last 8 low-passed samples go first.
  int32_t lowpassed[kTail24 + kBlock24];
  memcpy(lowpassed, state->tail_24_16, sizeof(state->tail_24_16));
  LowPassHalfBand(at24, kBlock24, lowpassed + kTail24, state->lowpass_24);
  memcpy(state->tail_24_16, lowpassed + kBlock24, sizeof(state->tail_24_16));
  int32_t at16[kBlock16];
  Polyphase3To2(lowpassed, at16, kBlock16 / 2);
  HalveToNarrow(at16, kBlock16, out, state->halve_16_8);
}
