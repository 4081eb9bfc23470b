/*
 * Wraps two filter banks behind one create, analyze and synthesize interface. For band_count 2,
 * the fixed-point QMF runs directly on int16 with allpass states held in the bank. For band_count
 * 3, the frame is converted to float on the stack, run through the three-band bank, and converted
 * back band by band. Create checks the frame and band shapes for the chosen count, so Analysis and
 * Synthesis only dispatch on band_count; a bank with any other count leaves the outputs untouched.
 * Analysis and synthesis each carry their own state from frame to frame.
 */
#include "src/common/ruvo_splitting_filter.h"

#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_qmf.h"
#include "src/common/ruvo_three_band_filter_bank.h"

namespace {

// Per QMF chain: three allpass sections of (last input, last output).
constexpr int kRuvoSplittingQmfState = 6;
// Largest band a 1024-sample frame yields, 341; sizes the stack band buffers of the three-band
// path.
constexpr size_t kRuvoSplittingMaxBand = RUVO_SPLITTING_FILTER_MAX_FRAME / 3;

}  // namespace

struct RuvoSplittingFilter {
  size_t band_count;
  size_t frame_length;
  size_t band_length;
  size_t channels;
  // Two QMF chains' states per direction, read only by the two-band path; the calloc in Create
  // starts them at zero.
  int32_t analysis_state1[kRuvoSplittingQmfState];
  int32_t analysis_state2[kRuvoSplittingQmfState];
  int32_t synthesis_state1[kRuvoSplittingQmfState];
  int32_t synthesis_state2[kRuvoSplittingQmfState];
  // Made only for band_count 3; otherwise it stays NULL from the calloc, and Free passes it on as
  // such.
  RuvoThreeBandFilterBank* three_band;
};

RuvoSplittingFilter* RuvoSplittingFilter_Create(size_t channels, size_t band_count,
                                                size_t frame_length, size_t band_length) {
  (void)channels;
  // frame_length / 2 == 0 rejects frames of 0 or 1 samples; the QMF halves the frame, so that half
  // must fit RUVO_QMF_MAX_BAND_LENGTH.
  if (band_count == 2 && (frame_length / 2 == 0 || frame_length / 2 > RUVO_QMF_MAX_BAND_LENGTH ||
                          band_length == 0 || band_length > RUVO_QMF_MAX_BAND_LENGTH)) {
    return NULL;
  }
  // band_length may be below frame_length / 3; with frame 1000 and band_length 300, only the first
  // 300 values of each band are delivered.
  if (band_count == 3 && (frame_length > RUVO_SPLITTING_FILTER_MAX_FRAME || band_length == 0 ||
                          band_length > frame_length / 3)) {
    return NULL;
  }
  RuvoSplittingFilter* bank =
      static_cast<RuvoSplittingFilter*>(RuvoMemory_Calloc(1, sizeof(RuvoSplittingFilter)));
  if (!bank)
    return NULL;
  bank->band_count = band_count;
  bank->frame_length = frame_length;
  bank->band_length = band_length;
  // Recorded as 1 whatever `channels` was passed.
  bank->channels = 1;
  if (band_count == 3) {
    // The inner bank sizes its band as frame_length / 3, which the check above keeps at or above
    // band_length.
    bank->three_band = RuvoThreeBandFilterBank_Create(frame_length);
    if (!bank->three_band) {
      RuvoMemory_Free(bank);
      return NULL;
    }
  }
  return bank;
}

void RuvoSplittingFilter_Free(RuvoSplittingFilter* bank) {
  if (!bank)
    return;
  RuvoThreeBandFilterBank_Free(bank->three_band);
  RuvoMemory_Free(bank);
}

void RuvoSplittingFilter_Analysis(RuvoSplittingFilter* bank, const int16_t* in,
                                  int16_t* const bands[3]) {
  const int frame = static_cast<int>(bank->frame_length);
  const int band_length = static_cast<int>(bank->band_length);
  if (bank->band_count == 2) {
    RuvoQmf_Analysis(in, frame, bands[0], bands[1], bank->analysis_state1,
                     bank->analysis_state2);
  } else if (bank->band_count == 3) {
    // Stack buffers are bounded by the frame_length check in Create; the 1.0f scale keeps samples
    // on the 16-bit scale.
    float samples[RUVO_SPLITTING_FILTER_MAX_FRAME];
    float band_values[3][kRuvoSplittingMaxBand];
    float* const band_pointers[3] = {band_values[0], band_values[1], band_values[2]};
    RuvoMath_S16ToFloat(samples, in, frame, 1.0f);
    RuvoThreeBandFilterBank_Analysis(bank->three_band, samples, bank->frame_length, band_pointers);
    // The inner bank fills frame_length / 3 values per band; only the first band_length are
    // converted out.
    for (int b = 0; b < 3; ++b)
      RuvoMath_FloatToS16(bands[b], band_values[b], band_length, 1.0f);
  }
}

void RuvoSplittingFilter_Synthesis(RuvoSplittingFilter* bank, const int16_t* const bands[3],
                                   int16_t* out) {
  const int band_length = static_cast<int>(bank->band_length);
  if (bank->band_count == 2) {
    RuvoQmf_Synthesis(bands[0], bands[1], band_length, out, bank->synthesis_state1,
                      bank->synthesis_state2);
  } else if (bank->band_count == 3) {
    float band_values[3][kRuvoSplittingMaxBand];
    const float* const band_pointers[3] = {band_values[0], band_values[1], band_values[2]};
    // Samples past 3·band_length, when the frame is longer, stay silent.
    float samples[RUVO_SPLITTING_FILTER_MAX_FRAME] = {};
    for (int b = 0; b < 3; ++b)
      RuvoMath_S16ToFloat(band_values[b], bands[b], band_length, 1.0f);
    // Fills 3 * band_length samples: with frame 1000 and band_length 333 that is 999, and sample
    // 999 goes out as 0.
    RuvoThreeBandFilterBank_Synthesis(bank->three_band, band_pointers, bank->band_length, samples);
    RuvoMath_FloatToS16(out, samples, static_cast<int>(bank->frame_length), 1.0f);
  }
}
