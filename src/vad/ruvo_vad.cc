/*
 * Chains a rate converter, a feature extractor, the sub-band energy core and a pitch detector into
 * one speech-probability estimator. Each call converts its chunk to 16 kHz mono and appends it to
 * the shared block buffer, and only a full block is judged. A block the extractor calls silent
 * yields the fixed low probability without reaching the sub-band core or the pitch detector, so
 * neither adapts on it. Otherwise the core's single decision becomes the prior for every subframe,
 * and the pitch detector refines these priors. The last subframe's result is kept and returned
 * until the next block completes.
 */
#include "src/vad/ruvo_vad.h"

#include <string.h>

#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_resampler.h"
#include "src/vad/ruvo_pitch_vad.h"
#include "src/vad/ruvo_subband_vad.h"
#include "src/vad/ruvo_vad_features.h"

namespace {

constexpr int kVadRate = 16000;
constexpr int kVadChunk = kVadRate / 100;
constexpr int kVadChunksPerBlock = RUVO_VAD_FEATURES_SUBFRAMES;
constexpr int kVadBlock = kVadChunk * kVadChunksPerBlock;
// 10 ms at 16 kHz plus the one sample of slack the rate converter may give.
constexpr int kVadConvertedCapacity = kVadChunk + 1;
constexpr float kVadStartProbability = 1.0f;
constexpr float kVadSilentProbability = 0.01f;
constexpr double kVadSpeechPrior = 0.5;
// The single-precision value widened, as the detector has always used it.
constexpr double kVadNoisePrior = static_cast<double>(0.01f);

}  // namespace

struct RuvoVad {
  int32_t rate;
  int32_t chunk_length;
  int32_t chunks_per_block;
  float last_probability;
  int32_t block_capacity;
  // Number of valid samples in block, from 0 to kVadBlock.
  int32_t block_fill;
  int16_t* block;
  RuvoResampler* converter;
  RuvoVadFeatures* features;
  RuvoSubbandVad* subband;
  RuvoPitchVad* pitch;
};

RuvoVad* RuvoVad_Create(int mode) {
  // Zeroed memory leaves every part pointer NULL, so the chain below can stop at the first
  // failure.
  RuvoVad* vad = static_cast<RuvoVad*>(RuvoMemory_Calloc(1, sizeof(RuvoVad)));
  if (!vad)
    return NULL;
  vad->rate = kVadRate;
  vad->chunk_length = kVadChunk;
  vad->chunks_per_block = kVadChunksPerBlock;
  vad->block_capacity = kVadBlock;
  vad->block = static_cast<int16_t*>(RuvoMemory_Calloc(kVadBlock, sizeof(int16_t)));
  // Each part is made only when the one before exists, so a NULL pitch detector means some step
  // failed.
  if (vad->block)
    vad->converter = RuvoResampler_Create();
  if (vad->converter)
    vad->features = RuvoVadFeatures_Create(kVadRate, kVadChunk, kVadChunksPerBlock);
  if (vad->features)
    vad->subband = RuvoSubbandVad_Create(mode);
  if (vad->subband)
    vad->pitch = RuvoPitchVad_Create();
  if (!vad->pitch) {
    RuvoVad_Free(vad);
    return NULL;
  }
  // Also sets the starting probability, which calloc left at zero.
  RuvoVad_Reset(vad);
  return vad;
}

void RuvoVad_Free(RuvoVad* vad) {
  if (!vad)
    return;
  RuvoMemory_Free(vad->block);
  RuvoResampler_Free(vad->converter);
  RuvoVadFeatures_Free(vad->features);
  RuvoSubbandVad_Free(vad->subband);
  RuvoPitchVad_Free(vad->pitch);
  RuvoMemory_Free(vad);
}

void RuvoVad_Reset(RuvoVad* vad) {
  if (!vad)
    return;
  vad->last_probability = kVadStartProbability;
  if (vad->block)
    memset(vad->block, 0, sizeof(int16_t) * kVadBlock);
  vad->block_fill = 0;
  RuvoVadFeatures_Reset(vad->features);
  RuvoSubbandVad_Init(vad->subband);
  RuvoPitchVad_Reset(vad->pitch);
}

float RuvoVad_Process(RuvoVad* vad, const int16_t* pcm, int rate, int channels,
                      int samples_per_channel) {
  // More than 10 ms would overflow the conversion buffer.
  if (!pcm || rate <= 0 || channels < 1 || channels > 2 || samples_per_channel < 0 ||
      samples_per_channel > rate / 100)
    return -1.0f;
  int16_t converted[kVadConvertedCapacity];
  const int n = RuvoResampler_Process(vad->converter, pcm, rate, channels, samples_per_channel,
                                      kVadRate, 1, converted);
  // For example, with 400 samples held and a chunk giving 160 more, the 400 are dropped and the
  // chunk fills from the start.
  if (vad->block_fill + n > kVadBlock)
    vad->block_fill = 0;  // the incomplete block is dropped
  memcpy(vad->block + vad->block_fill, converted, sizeof(int16_t) * n);
  vad->block_fill += n;
  if (vad->block_fill < kVadBlock)
    return vad->last_probability;

  double log_pitch_gain[kVadChunksPerBlock];
  double pitch_lag_hz[kVadChunksPerBlock];
  double spectral_peak_hz[kVadChunksPerBlock];
  if (RuvoVadFeatures_Extract(vad->features, vad->block, kVadBlock, log_pitch_gain, pitch_lag_hz,
                              spectral_peak_hz) == 1) {
    // Silent: the full buffer makes the next chunk start a new block.
    vad->last_probability = kVadSilentProbability;
    return kVadSilentProbability;
  }
  // The decision counts hang-over frames as speech. On failure the block stays full, so the next
  // chunk starts a new one.
  const int decision = RuvoSubbandVad_Process(vad->subband, vad->block, kVadRate, kVadBlock);
  if (decision < 0)
    return -1.0f;
  double p[kVadChunksPerBlock];
  // The core decides once per block, so every subframe gets the same prior.
  for (double& prior : p)
    prior = decision ? kVadSpeechPrior : kVadNoisePrior;
  // Clearing the block here is possible because the pitch detector works only from the extracted
  // features.
  memset(vad->block, 0, sizeof(int16_t) * kVadBlock);
  vad->block_fill = 0;
  RuvoPitchVad_Process(vad->pitch, log_pitch_gain, pitch_lag_hz, spectral_peak_hz,
                       kVadChunksPerBlock, p);
  // The probability of the last 10 ms subframe stands for the whole block.
  vad->last_probability = static_cast<float>(p[kVadChunksPerBlock - 1]);
  return vad->last_probability;
}
