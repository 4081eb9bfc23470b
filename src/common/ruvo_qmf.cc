/*
 * Scales each input stream by 1024 into 32 bits and runs it through three first-order allpass
 * sections whose states the caller keeps between frames. It then recombines the two filtered
 * streams with a rounding shift and 16-bit saturation, forming bands at analysis and interleaved
 * samples at synthesis.
 */
#include "src/common/ruvo_qmf.h"

namespace {

// The allpass coefficient sets, in units of 1/65536: A filters the odd
// samples at analysis and the difference at synthesis, B the others.
constexpr uint16_t kRuvoQmfSetA[3] = {6418, 36982, 57261};
constexpr uint16_t kRuvoQmfSetB[3] = {21333, 49062, 63010};

// Overflow needs operands of opposite sign. So a negative a means the true difference fell below
// INT32_MIN, and a positive a means it passed INT32_MAX.
int32_t RuvoQmfSubSaturated(int32_t a, int32_t b) {
  int32_t d;
  if (__builtin_sub_overflow(a, b, &d))
    return a < 0 ? INT32_MIN : INT32_MAX;
  return d;
}

// Two's-complement addition, as the bank's 32-bit accumulators wrap.
int32_t RuvoQmfAddWrapping(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int16_t RuvoQmfSaturate16(int64_t v) {
  if (v > INT16_MAX)
    return INT16_MAX;
  if (v < INT16_MIN)
    return INT16_MIN;
  return static_cast<int16_t>(v);
}

// Carries the section's last input and output through state[0] and state[1], so a frame split
// across two calls gives the same output as one call.
void RuvoQmfSection(const int32_t* in, int length, int32_t* out, uint16_t c, int32_t* state) {
  int32_t last_in = state[0];
  int32_t last_out = state[1];
  for (int n = 0; n < length; ++n) {
    const int32_t d = RuvoQmfSubSaturated(in[n], last_out);
    last_out = RuvoQmfAddWrapping(last_in, RuvoQmf_ScaledProduct(c, d));
    last_in = in[n];
    out[n] = last_out;
  }
  state[0] = last_in;
  state[1] = last_out;
}

}  // namespace

// The two parts add up to floor(c·d / 65536). For example, d = 65537 with c = 32768 gives 32768 +
// 0, and d = −1 gives −32768 + 32767 = −1, rounding toward minus infinity.
int32_t RuvoQmf_ScaledProduct(uint16_t c, int32_t d) {
  // |d >> 16| <= 32768 and c < 65536, so neither part nor their sum leaves
  // the int32 range.
  const int32_t high = (d >> 16) * static_cast<int32_t>(c);
  const uint32_t low = ((static_cast<uint32_t>(d) & 0xFFFFu) * c) >> 16;
  return high + static_cast<int32_t>(low);
}

void RuvoQmf_AllPass(int32_t* data, int length, int32_t* out, const uint16_t coefficients[3],
                     int32_t* state) {
  if (length < 1)
    return;
  // The sections alternate between the two arrays, so data ends with the second section's output
  // and out with the third's.
  RuvoQmfSection(data, length, out, coefficients[0], state);
  RuvoQmfSection(out, length, data, coefficients[1], state + 2);
  RuvoQmfSection(data, length, out, coefficients[2], state + 4);
}

void RuvoQmf_Analysis(const int16_t* in, int length, int16_t* low, int16_t* high, int32_t* state1,
                      int32_t* state2) {
  // An odd length drops its last sample.
  const int half = length / 2;
  if (half < 1 || half > RUVO_QMF_MAX_BAND_LENGTH)
    return;
  int32_t odd[RUVO_QMF_MAX_BAND_LENGTH];
  int32_t even[RUVO_QMF_MAX_BAND_LENGTH];
  int32_t f1[RUVO_QMF_MAX_BAND_LENGTH];
  int32_t f2[RUVO_QMF_MAX_BAND_LENGTH];
  for (int i = 0; i < half; ++i) {
    even[i] = static_cast<int32_t>(in[2 * i]) * 1024;
    odd[i] = static_cast<int32_t>(in[2 * i + 1]) * 1024;
  }
  RuvoQmf_AllPass(odd, half, f1, kRuvoQmfSetA, state1);
  RuvoQmf_AllPass(even, half, f2, kRuvoQmfSetB, state2);
  for (int i = 0; i < half; ++i) {
    // Adding 1024 and shifting by 11 divides by 2048, rounding half up; this removes the input's
    // factor of 1024 and halves the sum.
    low[i] = RuvoQmfSaturate16((static_cast<int64_t>(f1[i]) + f2[i] + 1024) >> 11);
    high[i] = RuvoQmfSaturate16((static_cast<int64_t>(f1[i]) - f2[i] + 1024) >> 11);
  }
}

void RuvoQmf_Synthesis(const int16_t* low, const int16_t* high, int band_length, int16_t* out,
                       int32_t* state1, int32_t* state2) {
  if (band_length < 1 || band_length > RUVO_QMF_MAX_BAND_LENGTH)
    return;
  int32_t sum[RUVO_QMF_MAX_BAND_LENGTH];
  int32_t difference[RUVO_QMF_MAX_BAND_LENGTH];
  int32_t f1[RUVO_QMF_MAX_BAND_LENGTH];
  int32_t f2[RUVO_QMF_MAX_BAND_LENGTH];
  for (int i = 0; i < band_length; ++i) {
    // The sum of two int16 values times 1024 stays within ±2^26, inside int32.
    sum[i] = (static_cast<int32_t>(low[i]) + high[i]) * 1024;
    difference[i] = (static_cast<int32_t>(low[i]) - high[i]) * 1024;
  }
  RuvoQmf_AllPass(sum, band_length, f1, kRuvoQmfSetB, state1);
  RuvoQmf_AllPass(difference, band_length, f2, kRuvoQmfSetA, state2);
  for (int i = 0; i < band_length; ++i) {
    // Only the factor of 1024 is removed here; even outputs come from the difference path and odd
    // ones from the sum path.
    out[2 * i] = RuvoQmfSaturate16((static_cast<int64_t>(f2[i]) + 512) >> 10);
    out[2 * i + 1] = RuvoQmfSaturate16((static_cast<int64_t>(f1[i]) + 512) >> 10);
  }
}
