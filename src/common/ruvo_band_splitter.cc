/*
 * Splits 16-bit PCM frames into two or three 16 kHz bands through a splitting filter made for the
 * current frame length, and merges them back. The splitter record holds the fixed band length, the
 * frame length of the last analysis, the bank (null until a usable frame arrives), and bit flags
 * for the silence kinds already logged. Analysis alone creates or replaces the bank, whenever the
 * frame length changes, before it picks between copy, silence and filtering by band count.
 * Synthesis only reads that bank and must follow an analysis of the same length, or it writes
 * silence.
 */
#include "src/common/ruvo_band_splitter.h"

#include <string.h>

#include "src/common/ruvo_log.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_splitting_filter.h"

namespace {

// The kinds of silent frames, each logged once per splitter.
enum RuvoBandSplitterSilence : uint32_t {
  // Each kind has its own bit, so silence_logged can record all three independently.
  kRuvoBandSplitterNoBank = 1u << 0,
  kRuvoBandSplitterSynthesisWithoutBank = 1u << 1,
  kRuvoBandSplitterTooManyBands = 1u << 2,
};

// The band buffer has three slots of 320; a fourth band would run past it.
constexpr int kRuvoBandSplitterMaxBands = 3;

}  // namespace

struct RuvoBandSplitter {
  // Set once at creation and always at least 1, since it divides the sample count.
  int32_t band_length;
  // The frame length the bank was made for; 0 before the first analysis.
  int32_t frame_length;
  // Null before the first two- or three-band analysis, after a change to a length needing no bank,
  // and when creation fails.
  RuvoSplittingFilter* bank;
  // Logged kinds, ORed together and never cleared, so each kind logs at most once in a splitter's
  // life.
  uint32_t silence_logged;
};

namespace {

void RuvoBandSplitterLogOnce(RuvoBandSplitter* splitter, uint32_t kind, const char* what,
                             int samples) {
  if (splitter->silence_logged & kind)
    return;
  splitter->silence_logged |= kind;
  RUVO_LOG(RUVO_LOG_ORDINARY, "RuvoBandSplitter: %s (%d samples, band length %d), writing silence",
           what, samples, splitter->band_length);
}

// Zeroes the slots of the first `bands` bands (at most three, at most 320
// samples each, so that nothing is written past the band buffer).
void RuvoBandSplitterSilenceBands(const RuvoBandSplitter* splitter, int bands, int16_t* out) {
  // For example, band_length 400 and 4 bands write 3 slots of 320, zeroing only values 0 to 959.
  const int count = bands < kRuvoBandSplitterMaxBands ? bands : kRuvoBandSplitterMaxBands;
  const int length = splitter->band_length < RUVO_BAND_SPLITTER_BAND_STRIDE
                         ? splitter->band_length
                         : RUVO_BAND_SPLITTER_BAND_STRIDE;
  for (int b = 0; b < count; ++b)
    memset(out + b * RUVO_BAND_SPLITTER_BAND_STRIDE, 0, static_cast<size_t>(length) * 2);
}

void RuvoBandSplitterCopy(int16_t* out, const int16_t* in, int samples) {
  // A count of zero or less copies nothing.
  if (samples > 0)
    memcpy(out, in, static_cast<size_t>(samples) * sizeof(int16_t));
}

}  // namespace

RuvoBandSplitter* RuvoBandSplitter_Create(int band_length) {
  // Lengths below 1 are refused, because analysis and synthesis divide by the band length.
  if (band_length < 1)
    return NULL;
  // Calloc starts frame_length at 0, bank at null and silence_logged at 0, so the first analysis
  // of any positive length builds.
  RuvoBandSplitter* splitter =
      static_cast<RuvoBandSplitter*>(RuvoMemory_Calloc(1, sizeof(RuvoBandSplitter)));
  if (!splitter)
    return NULL;
  splitter->band_length = band_length;
  return splitter;
}

void RuvoBandSplitter_Free(RuvoBandSplitter* splitter) {
  if (!splitter)
    return;
  RuvoSplittingFilter_Free(splitter->bank);
  RuvoMemory_Free(splitter);
}

void RuvoBandSplitter_Analysis(RuvoBandSplitter* splitter, const int16_t* in, int samples,
                               int16_t* bands) {
  if (!splitter)
    return;
  // Integer division drops the remainder. For example, 960 gives 3, 640 gives 2, and 700 gives 2.
  const int count = samples / splitter->band_length;
  // The old bank is freed on every change, even when the new length needs none, so a return to an
  // earlier length starts without history.
  if (samples != splitter->frame_length) {
    splitter->frame_length = samples;
    RuvoSplittingFilter_Free(splitter->bank);
    splitter->bank = NULL;
    // Creation may still fail, for example on memory or on a shape the filter refuses such as 700
    // samples. The bank is then null and the frame is silenced below.
    if (count >= 2 && count <= kRuvoBandSplitterMaxBands) {
      splitter->bank =
          RuvoSplittingFilter_Create(1, static_cast<size_t>(count), static_cast<size_t>(samples),
                                     static_cast<size_t>(splitter->band_length));
    }
  }
  // Fewer than two bands: the frame is copied into slot 0 and the other slots are left untouched.
  if (count < 2) {
    RuvoBandSplitterCopy(bands, in, samples);
    return;
  }
  if (count > kRuvoBandSplitterMaxBands) {
    RuvoBandSplitterLogOnce(splitter, kRuvoBandSplitterTooManyBands, "too many bands", samples);
    RuvoBandSplitterSilenceBands(splitter, count, bands);
    return;
  }
  if (!splitter->bank) {
    RuvoBandSplitterLogOnce(splitter, kRuvoBandSplitterNoBank, "no filter bank for this frame",
                            samples);
    RuvoBandSplitterSilenceBands(splitter, count, bands);
    return;
  }
  // Band b starts at 320·b whatever the band length.
  int16_t* const band_pointers[3] = {bands, bands + RUVO_BAND_SPLITTER_BAND_STRIDE,
                                     bands + 2 * RUVO_BAND_SPLITTER_BAND_STRIDE};
  RuvoSplittingFilter_Analysis(splitter->bank, in, band_pointers);
}

void RuvoBandSplitter_Synthesis(RuvoBandSplitter* splitter, const int16_t* bands, int samples,
                                int16_t* out) {
  if (!splitter)
    return;
  // Synthesis works out the band count from its own sample count and never creates a bank.
  const int count = samples / splitter->band_length;
  if (count < 2) {
    RuvoBandSplitterCopy(out, bands, samples);
    return;
  }
  if (count > kRuvoBandSplitterMaxBands) {
    RuvoBandSplitterLogOnce(splitter, kRuvoBandSplitterTooManyBands, "too many bands", samples);
    // Here the whole output is zeroed, unlike analysis, which stops at three slots.
    memset(out, 0, static_cast<size_t>(samples) * sizeof(int16_t));
    return;
  }
  // A bank made for another length has the wrong shape. For example, analysis at 640 followed by
  // synthesis at 960 gives silence.
  if (!splitter->bank || splitter->frame_length != samples) {
    RuvoBandSplitterLogOnce(splitter, kRuvoBandSplitterSynthesisWithoutBank,
                            "no analysis of this frame length before synthesis", samples);
    memset(out, 0, static_cast<size_t>(samples) * sizeof(int16_t));
    return;
  }
  const int16_t* const band_pointers[3] = {bands, bands + RUVO_BAND_SPLITTER_BAND_STRIDE,
                                           bands + 2 * RUVO_BAND_SPLITTER_BAND_STRIDE};
  RuvoSplittingFilter_Synthesis(splitter->bank, band_pointers, out);
}
