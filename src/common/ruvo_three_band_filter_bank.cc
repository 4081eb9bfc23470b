#include "src/common/ruvo_three_band_filter_bank.h"

#include <math.h>
#include <string.h>

#include "src/common/ruvo_cpu.h"
#include "src/common/ruvo_memory.h"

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

}  // namespace

RuvoThreeBandFilterBank* RuvoThreeBandFilterBank_Create(size_t frame_length) {
  const size_t band_length = frame_length / RUVO_THREE_BAND_BANDS;
  if (band_length == 0)
    return NULL;
  RuvoThreeBandFilterBank* bank = static_cast<RuvoThreeBandFilterBank*>(
      RuvoMemory_Calloc(1, sizeof(RuvoThreeBandFilterBank)));
  if (!bank)
    return NULL;
  bank->band_length = band_length;
  bank->input_buffer = static_cast<float*>(RuvoMemory_AlignedCalloc(band_length, sizeof(float)));
  bank->output_buffer = static_cast<float*>(RuvoMemory_AlignedCalloc(band_length, sizeof(float)));
  bool made = bank->input_buffer && bank->output_buffer;
  for (size_t s = 0; made && s < kRuvoThreeBandSparsity; ++s) {
    for (size_t b = 0; made && b < RUVO_THREE_BAND_BANDS; ++b) {
      const size_t index = s * RUVO_THREE_BAND_BANDS + b;
      const float* row = kRuvoThreeBandPrototype[index];
      bank->analysis[index] =
          RuvoSparseFir_Create(row, RUVO_THREE_BAND_ROW_LENGTH, kRuvoThreeBandSparsity, s);
      bank->synthesis[index] =
          RuvoSparseFir_Create(row, RUVO_THREE_BAND_ROW_LENGTH, kRuvoThreeBandSparsity, s);
      made = bank->analysis[index] && bank->synthesis[index];
    }
  }
  if (!made) {
    RuvoThreeBandFilterBank_Free(bank);
    return NULL;
  }
  for (int r = 0; r < RUVO_THREE_BAND_ROWS; ++r) {
    for (int b = 0; b < RUVO_THREE_BAND_BANDS; ++b) {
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
  for (int i = 0; i < RUVO_THREE_BAND_ROWS; ++i) {
    RuvoSparseFir_Free(bank->analysis[i]);
    RuvoSparseFir_Free(bank->synthesis[i]);
  }
  RuvoMemory_Free(bank->input_buffer);
  RuvoMemory_Free(bank->output_buffer);
  RuvoMemory_Free(bank);
}

namespace {

// RuvoThreeBandFilterBank_Analysis, inlined into each of its two forms.
inline __attribute__((always_inline)) void ThreeBandAnalysis(RuvoThreeBandFilterBank* bank,
                                                             const float* in, size_t frame_length,
                                                             float* const bands[3]) {
  size_t k_count = frame_length / RUVO_THREE_BAND_BANDS;
  if (k_count > bank->band_length)
    k_count = bank->band_length;
  for (int b = 0; b < RUVO_THREE_BAND_BANDS; ++b)
    memset(bands[b], 0, k_count * sizeof(float));
  float* in_buffer = bank->input_buffer;
  float* out_buffer = bank->output_buffer;
  for (size_t i = 0; i < RUVO_THREE_BAND_BANDS; ++i) {
    // Every third sample, the newest phase first.
    for (size_t k = 0; k < k_count; ++k)
      in_buffer[k] = in[RUVO_THREE_BAND_BANDS * k + RUVO_THREE_BAND_BANDS - 1 - i];
    for (size_t j = 0; j < kRuvoThreeBandSparsity; ++j) {
      const size_t m = i + RUVO_THREE_BAND_BANDS * j;
      RuvoSparseFir_Filter(bank->analysis[m], in_buffer, k_count, out_buffer);
      for (int b = 0; b < RUVO_THREE_BAND_BANDS; ++b) {
        const float weight = bank->modulation[m][b];
        float* band = bands[b];
        for (size_t k = 0; k < k_count; ++k)
          band[k] += weight * out_buffer[k];
      }
    }
  }
}

// RuvoThreeBandFilterBank_Synthesis, inlined into each of its two forms.
inline __attribute__((always_inline)) void ThreeBandSynthesis(RuvoThreeBandFilterBank* bank,
                                                              const float* const bands[3],
                                                              size_t band_length, float* out) {
  if (band_length > bank->band_length)
    band_length = bank->band_length;
  memset(out, 0, RUVO_THREE_BAND_BANDS * band_length * sizeof(float));
  float* in_buffer = bank->input_buffer;
  float* out_buffer = bank->output_buffer;
  for (size_t i = 0; i < RUVO_THREE_BAND_BANDS; ++i) {
    for (size_t j = 0; j < kRuvoThreeBandSparsity; ++j) {
      const size_t m = i + RUVO_THREE_BAND_BANDS * j;
      for (size_t k = 0; k < band_length; ++k) {
        in_buffer[k] = bank->modulation[m][0] * bands[0][k] + bank->modulation[m][1] * bands[1][k] +
                       bank->modulation[m][2] * bands[2][k];
      }
      RuvoSparseFir_Filter(bank->synthesis[m], in_buffer, band_length, out_buffer);
      for (size_t k = 0; k < band_length; ++k)
        out[RUVO_THREE_BAND_BANDS * k + i] += 3.0f * out_buffer[k];
    }
  }
}

#if defined(RUVO_CPU_AVX2_FORMS)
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
