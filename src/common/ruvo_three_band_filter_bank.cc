/*
 * Splits a float frame into three bands of a third its length, and merges them back, using a
 * polyphase, cosine-modulated form of one 48-tap table held as 12 rows of 4. Analysis deals every
 * third input into three phase streams and runs four sparse filters per phase. It then adds their
 * outputs, weighted by the modulation table, into all three bands. Synthesis reverses this: per
 * output phase it forms four modulated band mixes, filters each, and writes the sum into every
 * third output. Filter histories are kept per phase (analysis) or per row (synthesis) and carry
 * over between calls; both directions share one scratch buffer, so calls on one bank must not
 * overlap.
 */
#include "src/common/ruvo_three_band_filter_bank.h"

#include <math.h>
#include <string.h>

#include "src/common/ruvo_cpu.h"
#include "src/common/ruvo_memory.h"

// Row 3s + b holds the taps that sparse filter s applies in phase b (see ThreeBandPolyphase).
const float kRuvoThreeBandPrototype[RUVO_THREE_BAND_ROWS][RUVO_THREE_BAND_ROW_LENGTH] = {
    {-0.00047749f, -0.00496888f, +0.16547118f, +0.00425496f},
    {-0.00173287f, -0.01585778f, +0.14989003f, +0.00994113f},
    {-0.00304815f, -0.02536082f, +0.12154542f, +0.01157993f},
    {-0.00383509f, -0.02982767f, +0.08543175f, +0.00983212f},
    {-0.00346946f, -0.02587886f, +0.04760441f, +0.00607594f},
    {-0.00154717f, -0.01136076f, +0.01387458f, +0.00186353f},
    {+0.00186353f, +0.01387458f, -0.01136076f, -0.00154717f},
    {+0.00607594f, +0.04760441f, -0.02587886f, -0.00346946f},
    {+0.00983212f, +0.08543175f, -0.02982767f, -0.00383509f},
    {+0.01157993f, +0.12154542f, -0.02536082f, -0.00304815f},
    {+0.00994113f, +0.14989003f, -0.01585778f, -0.00173287f},
    {+0.00425496f, +0.16547118f, -0.00496888f, -0.00047749f},
};

namespace {

// The polyphase filters' spacing: one prototype row takes every fourth tap.
constexpr size_t kRuvoThreeBandSparsity = 4;
constexpr size_t kRuvoThreeBandHistory = RUVO_THREE_BAND_HISTORY;
// Filter s = 3 reads x − 3 down to x − 15, so 15 earlier values must sit in front of each stream.
static_assert(kRuvoThreeBandHistory ==
                  (RUVO_THREE_BAND_ROW_LENGTH - 1) * kRuvoThreeBandSparsity +
                      kRuvoThreeBandSparsity - 1,
              "the longest reach of a polyphase filter");

// One stream's slice: its band_length values behind 15 history values. Synthesis needs four slices
// at once, hence a scratch of four strides.
size_t RuvoThreeBandStride(size_t band_length) {
  return band_length + kRuvoThreeBandHistory;
}

}  // namespace

RuvoThreeBandFilterBank* RuvoThreeBandFilterBank_Create(size_t frame_length) {
  // Frames under 3 samples are refused; a frame not divisible by 3 drops its remainder, so 1000
  // gives 333.
  const size_t band_length = frame_length / RUVO_THREE_BAND_BANDS;
  if (band_length == 0)
    return NULL;
  RuvoThreeBandFilterBank* bank = static_cast<RuvoThreeBandFilterBank*>(
      RuvoMemory_Calloc(1, sizeof(RuvoThreeBandFilterBank)));
  if (!bank)
    return NULL;
  bank->band_length = band_length;
  bank->scratch = static_cast<float*>(RuvoMemory_AlignedCalloc(
      kRuvoThreeBandSparsity * RuvoThreeBandStride(band_length), sizeof(float)));
  if (!bank->scratch) {
    RuvoThreeBandFilterBank_Free(bank);
    return NULL;
  }
  for (int r = 0; r < RUVO_THREE_BAND_ROWS; ++r) {
    for (int b = 0; b < RUVO_THREE_BAND_BANDS; ++b) {
      // modulation[r][b] = 2·cos(2π·r·(2b + 1)/12): row 0 is 2 for every band, while row 3 has
      // arguments π/2, 3π/2 and 5π/2 and is about 0 in all three.
      const float argument = 2.0f * static_cast<float>(M_PI) * static_cast<float>(r) *
                             (2.0f * static_cast<float>(b) + 1.0f) /
                             static_cast<float>(RUVO_THREE_BAND_ROWS);
      bank->modulation[r][b] = 2.0f * cosf(argument);
    }
  }
  return bank;
}

void RuvoThreeBandFilterBank_Free(RuvoThreeBandFilterBank* bank) {
  if (!bank)
    return;
  RuvoMemory_Free(bank->scratch);
  RuvoMemory_Free(bank);
}

namespace {

// Polyphase filter 3s + b at input x[0], its history before x: the sparse
// filter's sum, the taps added in order from zero.
inline __attribute__((always_inline)) float ThreeBandPolyphase(size_t s, size_t b,
                                                               const float* x) {
  // Filter s reads x[−s], x[−s−4], x[−s−8] and x[−s−12], so the four filters of a phase interleave
  // over its last 16 values.
  const float* row = kRuvoThreeBandPrototype[RUVO_THREE_BAND_BANDS * s + b];
  const float* newest = x - s;
  return (((0.0f + row[0] * newest[0]) + row[1] * newest[-4]) + row[2] * newest[-8]) +
         row[3] * newest[-12];
}

// Puts the history in front of the `length` inputs at `buffer` +
// history and keeps their last ones as the next history.
inline __attribute__((always_inline)) void ThreeBandLoadHistory(float* buffer,
                                                                const float* history) {
  memcpy(buffer, history, kRuvoThreeBandHistory * sizeof(float));
}

inline __attribute__((always_inline)) void ThreeBandStoreHistory(const float* buffer,
                                                                 size_t length, float* history) {
  // Keeps the last 15 of history plus input; with fewer than 15 new inputs, part of the old
  // history carries on.
  memcpy(history, buffer + length, kRuvoThreeBandHistory * sizeof(float));
}

// RuvoThreeBandFilterBank_Analysis, inlined into each of its two forms. The
// four filters of a phase read one input and their sums go straight into
// the bands, in the order filter by filter, phase by phase, that the bands
// have always been summed in.
inline __attribute__((always_inline)) void ThreeBandAnalysis(RuvoThreeBandFilterBank* bank,
                                                             const float* in, size_t frame_length,
                                                             float* const bands[3]) {
  // Clamped so a frame longer than Create's fills only the bank's band_length values.
  size_t k_count = frame_length / RUVO_THREE_BAND_BANDS;
  if (k_count > bank->band_length)
    k_count = bank->band_length;
  // Zeroed first because all three phases accumulate into the bands.
  for (int b = 0; b < RUVO_THREE_BAND_BANDS; ++b)
    memset(bands[b], 0, k_count * sizeof(float));
  float* __restrict band0 = bands[0];
  float* __restrict band1 = bands[1];
  float* __restrict band2 = bands[2];
  float* buffer = bank->scratch;
  // Phase i reads in[3k + 2 − i]: i = 0 takes the last sample of each group of three, and i = 2
  // the first.
  for (size_t i = 0; i < RUVO_THREE_BAND_BANDS; ++i) {
    ThreeBandLoadHistory(buffer, bank->analysis_history[i]);
    float* __restrict x = buffer + kRuvoThreeBandHistory;
    // Every third sample, the newest phase first.
    for (size_t k = 0; k < k_count; ++k)
      x[k] = in[RUVO_THREE_BAND_BANDS * k + RUVO_THREE_BAND_BANDS - 1 - i];
    float w[kRuvoThreeBandSparsity][RUVO_THREE_BAND_BANDS];
    // w[j][b] = modulation[i + 3j][b], the weight of filter j's output in band b for this phase.
    for (size_t j = 0; j < kRuvoThreeBandSparsity; ++j)
      memcpy(w[j], bank->modulation[i + RUVO_THREE_BAND_BANDS * j], sizeof(w[j]));
    for (size_t k = 0; k < k_count; ++k) {
      const float f0 = ThreeBandPolyphase(0, i, x + k);
      const float f1 = ThreeBandPolyphase(1, i, x + k);
      const float f2 = ThreeBandPolyphase(2, i, x + k);
      const float f3 = ThreeBandPolyphase(3, i, x + k);
      band0[k] = (((band0[k] + w[0][0] * f0) + w[1][0] * f1) + w[2][0] * f2) + w[3][0] * f3;
      band1[k] = (((band1[k] + w[0][1] * f0) + w[1][1] * f1) + w[2][1] * f2) + w[3][1] * f3;
      band2[k] = (((band2[k] + w[0][2] * f0) + w[1][2] * f1) + w[2][2] * f2) + w[3][2] * f3;
    }
    // Saved only after the loop over k, which reads the history at the buffer's start.
    ThreeBandStoreHistory(buffer, k_count, bank->analysis_history[i]);
  }
}

// RuvoThreeBandFilterBank_Synthesis, inlined into each of its two forms. A
// phase's four filters each read their own modulated input, and their sums
// go straight into the phase's output samples in the filters' order.
inline __attribute__((always_inline)) void ThreeBandSynthesis(RuvoThreeBandFilterBank* bank,
                                                              const float* const bands[3],
                                                              size_t band_length, float* out) {
  if (band_length > bank->band_length)
    band_length = bank->band_length;
  const float* __restrict band0 = bands[0];
  const float* __restrict band1 = bands[1];
  const float* __restrict band2 = bands[2];
  // Uses the bank's band length rather than the clamped one, so the four slices stay apart
  // whatever length is passed.
  const size_t stride = RuvoThreeBandStride(bank->band_length);
  for (size_t i = 0; i < RUVO_THREE_BAND_BANDS; ++i) {
    float* x[kRuvoThreeBandSparsity];
    for (size_t j = 0; j < kRuvoThreeBandSparsity; ++j) {
      // m = i + 3j picks this slice's modulation row, and ThreeBandPolyphase(j, i) uses prototype
      // row 3j + i, the same m; each of the 12 rows keeps its own history.
      const size_t m = i + RUVO_THREE_BAND_BANDS * j;
      float* buffer = bank->scratch + j * stride;
      ThreeBandLoadHistory(buffer, bank->synthesis_history[m]);
      float* __restrict u = buffer + kRuvoThreeBandHistory;
      const float m0 = bank->modulation[m][0];
      const float m1 = bank->modulation[m][1];
      const float m2 = bank->modulation[m][2];
      for (size_t k = 0; k < band_length; ++k)
        u[k] = m0 * band0[k] + m1 * band1[k] + m2 * band2[k];
      x[j] = u;
    }
    for (size_t k = 0; k < band_length; ++k) {
      const float f0 = ThreeBandPolyphase(0, i, x[0] + k);
      const float f1 = ThreeBandPolyphase(1, i, x[1] + k);
      const float f2 = ThreeBandPolyphase(2, i, x[2] + k);
      const float f3 = ThreeBandPolyphase(3, i, x[3] + k);
      // Each filter output is scaled by 3; phase i writes out[3k + i], so 3·band_length samples
      // are written in all.
      out[RUVO_THREE_BAND_BANDS * k + i] =
          (((0.0f + 3.0f * f0) + 3.0f * f1) + 3.0f * f2) + 3.0f * f3;
    }
    // Saved after the output loop, which reads each slice's history from its start.
    for (size_t j = 0; j < kRuvoThreeBandSparsity; ++j) {
      ThreeBandStoreHistory(bank->scratch + j * stride, band_length,
                            bank->synthesis_history[i + RUVO_THREE_BAND_BANDS * j]);
    }
  }
}

#if defined(RUVO_CPU_AVX2_FORMS)
// The same inlined body built with the AVX2 form attribute; it exists only when
// RUVO_CPU_AVX2_FORMS is defined.
RUVO_CPU_AVX2_FORM void ThreeBandAnalysisAvx2(RuvoThreeBandFilterBank* bank, const float* in,
                                              size_t frame_length, float* const bands[3]) {
  ThreeBandAnalysis(bank, in, frame_length, bands);
}

RUVO_CPU_AVX2_FORM void ThreeBandSynthesisAvx2(RuvoThreeBandFilterBank* bank,
                                               const float* const bands[3], size_t band_length,
                                               float* out) {
  ThreeBandSynthesis(bank, bands, band_length, out);
}
#endif

}  // namespace

void RuvoThreeBandFilterBank_Analysis(RuvoThreeBandFilterBank* bank, const float* in,
                                      size_t frame_length, float* const bands[3]) {
  RUVO_CPU_CALL_FORM(ThreeBandAnalysis, bank, in, frame_length, bands);
}

void RuvoThreeBandFilterBank_Synthesis(RuvoThreeBandFilterBank* bank, const float* const bands[3],
                                       size_t band_length, float* out) {
  RUVO_CPU_CALL_FORM(ThreeBandSynthesis, bank, bands, band_length, out);
}
