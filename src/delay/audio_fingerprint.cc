/*
 * Turns a stream of 16-bit audio hops into one bit word per hop. Each call slides the frame by a
 * hop, transforms it with the windowed real FFT and sums the power over fixed logarithmically
 * spaced bands. Bit b is set when the energy difference between bands b and b + 1 grew since the
 * previous call. Create or Reset must come before the first Process, whose word compares against
 * zero energies.
 */
#include "src/delay/audio_fingerprint.h"

#include <math.h>
#include <string.h>

#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_real_fft.h"

namespace {

constexpr int kFingerprintFrame = RUVO_AUDIO_FINGERPRINT_FRAME;
constexpr int kFingerprintHop = RUVO_AUDIO_FINGERPRINT_HOP;
constexpr int kFingerprintBins = kFingerprintFrame / 2 + 1;
constexpr int kFingerprintBands = RUVO_AUDIO_FINGERPRINT_BANDS;
// A bin spans 5536 / frame Hz, and 2768 Hz, half the rate, is the top of the half spectrum.
constexpr float kFingerprintRate = 5536.0f;

}  // namespace

struct RuvoAudioFingerprint {
  int32_t frame_size;
  int32_t hop;
  int32_t bins;
  int32_t band_count;
  float* frame;
  float previous_energy[kFingerprintBands];
  int32_t band_edges[kFingerprintBands + 1];
  RuvoRealFft* fft;
  RuvoSplitComplex spectrum;
  // Full length, so band edges past the half spectrum read defined values.
  float power[kFingerprintFrame];
};

RuvoAudioFingerprint* RuvoAudioFingerprint_Create(void) {
  RuvoAudioFingerprint* f =
      static_cast<RuvoAudioFingerprint*>(RuvoMemory_Calloc(1, sizeof(RuvoAudioFingerprint)));
  if (!f)
    return NULL;
  f->frame_size = kFingerprintFrame;
  f->hop = kFingerprintHop;
  f->bins = kFingerprintBins;
  f->band_count = kFingerprintBands;
  f->frame = static_cast<float*>(RuvoMemory_AlignedCalloc(kFingerprintFrame, sizeof(float)));
  f->spectrum.re = static_cast<float*>(RuvoMemory_AlignedCalloc(kFingerprintFrame, sizeof(float)));
  f->spectrum.im = static_cast<float*>(RuvoMemory_AlignedCalloc(kFingerprintFrame, sizeof(float)));
  f->spectrum.length = kFingerprintFrame;
  // The window offset of one hop gives the Hann window over the frame.
  f->fft = f->frame && f->spectrum.re && f->spectrum.im
               ? RuvoRealFft_Create(kFingerprintFrame, kFingerprintHop, 1)
               : NULL;
  // If any buffer failed, the transform is never made, and this one path frees whatever was
  // allocated.
  if (!f->fft) {
    RuvoAudioFingerprint_Free(f);
    return NULL;
  }
  // Logarithmic from about 300 Hz to 5500 Hz, in single precision.
  for (int k = 0; k <= kFingerprintBands; ++k) {
    // Each edge is e^0.0881 ≈ 1.092 times the one below.
    const float hz = expf(static_cast<float>(k) * 2.908721f / 33.0f + 5.7037826f);
    // Rounds hz·frame/5536 to the nearest bin; close edges can share a bin, leaving an empty band
    // with energy 0.
    f->band_edges[k] = static_cast<int32_t>(hz * kFingerprintFrame / kFingerprintRate + 0.5f);
  }
  return f;
}

void RuvoAudioFingerprint_Free(RuvoAudioFingerprint* extractor) {
  if (!extractor)
    return;
  RuvoRealFft_Free(extractor->fft);
  RuvoMemory_Free(extractor->frame);
  RuvoMemory_Free(extractor->spectrum.re);
  RuvoMemory_Free(extractor->spectrum.im);
  RuvoMemory_Free(extractor);
}

void RuvoAudioFingerprint_Reset(RuvoAudioFingerprint* extractor) {
  if (!extractor)
    return;
  // Band edges and the transform are kept; the next word is taken as if after silence.
  memset(extractor->frame, 0, kFingerprintFrame * sizeof(float));
  memset(extractor->previous_energy, 0, sizeof(extractor->previous_energy));
}

uint32_t RuvoAudioFingerprint_Process(RuvoAudioFingerprint* extractor, const int16_t* hop) {
  RuvoAudioFingerprint* f = extractor;
  // The new hop is then written at the end, so the frame holds the latest frame_size samples.
  memmove(f->frame, f->frame + kFingerprintHop,
          (kFingerprintFrame - kFingerprintHop) * sizeof(float));
  RuvoMath_S16ToFloat(f->frame + kFingerprintFrame - kFingerprintHop, hop, kFingerprintHop, 1.0f);
  RuvoRealFft_Forward(f->fft, f->frame, f->spectrum.re, f->spectrum.im, kFingerprintFrame);
  for (int k = 0; k < kFingerprintBins; ++k)
    f->power[k] = f->spectrum.re[k] * f->spectrum.re[k] + f->spectrum.im[k] * f->spectrum.im[k];
  // Mirrors the power as power[F − k], as a real input's spectrum has.
  for (int k = kFingerprintBins; k < kFingerprintFrame; ++k)
    f->power[k] = f->power[kFingerprintFrame - k];

  float energy[kFingerprintBands];
  for (int b = 0; b < kFingerprintBands; ++b) {
    float sum = 0.0f;
    for (int k = f->band_edges[b]; k < f->band_edges[b + 1]; ++k)
      sum += f->power[k];
    energy[b] = sum;
  }
  uint32_t word = 0;
  for (int b = 0; b + 1 < kFingerprintBands; ++b) {
    // A tie between the two slopes leaves the bit clear.
    if (energy[b] - energy[b + 1] > f->previous_energy[b] - f->previous_energy[b + 1])
      word |= 1u << b;
  }
  // Saved only after every bit is taken, since each bit needs the old energies.
  memcpy(f->previous_energy, energy, sizeof(energy));
  return word;
}

const int32_t* RuvoAudioFingerprint_GetBandEdges(const RuvoAudioFingerprint* extractor) {
  // Points into the extractor, valid until Free, with band_count + 1 entries.
  return extractor ? extractor->band_edges : NULL;
}
