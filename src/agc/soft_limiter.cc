/*
 * Limits one channel of 16-bit-scale float samples by following a peak envelope in dBFS, turning
 * it into a gain reduction through a piecewise-linear curve and smoothing the linear gain towards
 * that target. Process carries the envelope and gain across blocks in the state, keeps the gains
 * in a stack buffer and writes the output only after the final gain proves to be a number.
 */
#include "src/agc/soft_limiter.h"

#include <math.h>

#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"

namespace {

// Below the -90.3 dBFS that silence converts to, so the first sample's level replaces it.
constexpr float kSoftLimiterStartEnvelopeDb = -150.0f;
// The envelope falls 320 dB per second.
constexpr float kSoftLimiterDecayDbPerSecond = 320.0f;

}  // namespace

float RuvoSoftLimiter_ReductionDb(float e) {
  if (e <= -6.0f)
    return 0.0f;
  if (e <= -3.0f)
    return -0.525f * e - 3.1499996f;
  if (e <= -1.5f)
    return -0.78266686f * e - 3.923f;
  if (e <= -0.5f)
    return -0.829f * e - 3.9925f;
  // At 25.641003 this segment gives -25.641, which is -e, so the curve meets the hard hold at 0
  // dBFS there.
  if (e <= 25.641003f)
    return -0.84399986f * e - 4.0f;
  return -e;
}

void RuvoSoftLimiter_Factors(int rate, float* attack, float* release) {
  // Per whole kilohertz, so 44.1 kHz smooths as 44 kHz would.
  const float k = static_cast<float>(rate / 1000);
  if (attack)
    *attack = exp2f(-4.321928f / k);
  if (release)
    *release = exp2f(-0.0332456f / k);
}

RuvoSoftLimiter* RuvoSoftLimiter_Create(void) {
  RuvoSoftLimiter* state =
      static_cast<RuvoSoftLimiter*>(RuvoMemory_Calloc(1, sizeof(RuvoSoftLimiter)));
  RuvoSoftLimiter_Reset(state);
  return state;
}

void RuvoSoftLimiter_Free(RuvoSoftLimiter* state) {
  RuvoMemory_Free(state);
}

void RuvoSoftLimiter_Reset(RuvoSoftLimiter* state) {
  if (!state)
    return;
  state->envelope_db = kSoftLimiterStartEnvelopeDb;
  state->gain = 1.0f;
}

int RuvoSoftLimiter_Process(RuvoSoftLimiter* state, const float* in, int rate, int n, float* out) {
  if (!state || !in || !out || n < 1 || n > RUVO_SOFT_LIMITER_MAX_SAMPLES || rate < 1000)
    return -1;
  float attack = 0.0f;
  float release = 0.0f;
  RuvoSoftLimiter_Factors(rate, &attack, &release);
  const float decay = kSoftLimiterDecayDbPerSecond / static_cast<float>(rate);

  float gains[RUVO_SOFT_LIMITER_MAX_SAMPLES];
  float envelope = state->envelope_db;
  float gain = state->gain;
  for (int i = 0; i < n; ++i) {
    const float level = RuvoMath_S16AmplitudeToDb(fabsf(in[i]));
    // Peak hold: the envelope jumps up to any louder sample and otherwise falls by `decay`, which
    // is 0.00667 dB per sample at 48 kHz.
    envelope = envelope - decay > level ? envelope - decay : level;
    const float reduction = RuvoSoftLimiter_ReductionDb(envelope);
    // No reduction is a target of exactly 1.
    const float target = reduction == 0.0f ? 1.0f : powf(10.0f, reduction / 20.0f);
    // A target above the gain means the gain must rise, which uses the slow release; falling uses
    // the fast attack.
    const float factor = target > gain ? release : attack;
    gain = (gain - target) * factor + target;
    gains[i] = gain;
  }
  state->envelope_db = envelope;

  // A NaN anywhere stays NaN through the recursion, so checking the last gain covers the whole
  // block.
  if (isnan(gain)) {
    // Recover: this block passes at unity, the next starts from it.
    state->gain = 1.0f;
    for (int i = 0; i < n; ++i)
      out[i] = in[i];
    return 0;
  }
  state->gain = gain;
  // Each out[i] is written after reading in[i], so in-place calls work.
  for (int i = 0; i < n; ++i)
    out[i] = in[i] * gains[i];
  return 0;
}
