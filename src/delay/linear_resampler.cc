#include "src/delay/linear_resampler.h"

#include <string.h>

#include <numeric>

#include "src/common/ruvo_log.h"
#include "src/common/ruvo_memory.h"

struct RuvoLinearResampler {
  int32_t in_rate;
  int32_t out_rate;
  int32_t phases;
  int32_t advance[RUVO_LINEAR_RESAMPLER_MAX_PHASES];
  float fraction[RUVO_LINEAR_RESAMPLER_MAX_PHASES];
  // The phase of the next output sample and the index, in the next block, of
  // the input sample it interpolates towards (the one before it is `last`
  // when the index is 0).
  int32_t phase;
  int32_t position;
  int16_t last;
  // The last refused pair, so that it is logged once.
  int32_t refused_in_rate;
  int32_t refused_out_rate;
};

namespace {

// Recomputes the tables for a new rate pair; false for a refused pair.
bool LinearResamplerConfigure(RuvoLinearResampler* r, int in_rate, int out_rate) {
  r->in_rate = in_rate;
  r->out_rate = out_rate;
  const int64_t g = std::gcd(in_rate, out_rate);
  const int64_t phases = out_rate / g;
  if (phases > RUVO_LINEAR_RESAMPLER_MAX_PHASES) {
    r->phases = 0;
    if (r->refused_in_rate != in_rate || r->refused_out_rate != out_rate) {
      RUVO_LOG(RUVO_LOG_ORDINARY,
               "[addr=%p] linear resampler: %d Hz to %d Hz needs %lld phases, more than %d; "
               "nothing is converted",
               static_cast<void*>(r), in_rate, out_rate, static_cast<long long>(phases),
               RUVO_LINEAR_RESAMPLER_MAX_PHASES);
      r->refused_in_rate = in_rate;
      r->refused_out_rate = out_rate;
    }
    return false;
  }
  // The positions (p + 1) · in / out in exact integer arithmetic, so that
  // the advances of a whole period add up to in / g.
  for (int64_t p = 0; p < phases; ++p) {
    const int64_t at = (p + 1) * in_rate;
    r->advance[p] = static_cast<int32_t>(at / out_rate - p * in_rate / out_rate);
    r->fraction[p] = static_cast<float>(static_cast<double>(at % out_rate) / out_rate);
  }
  r->phases = static_cast<int32_t>(phases);
  r->phase = r->phases - 1;
  r->position = 0;
  return true;
}

}  // namespace

RuvoLinearResampler* RuvoLinearResampler_Create(void) {
  return static_cast<RuvoLinearResampler*>(RuvoMemory_Calloc(1, sizeof(RuvoLinearResampler)));
}

void RuvoLinearResampler_Free(RuvoLinearResampler* resampler) { RuvoMemory_Free(resampler); }

int RuvoLinearResampler_Process(RuvoLinearResampler* resampler, const int16_t* in, int in_rate,
                                int out_rate, int samples, int16_t* out) {
  if (!resampler || !in || !out || in_rate <= 0 || out_rate <= 0)
    return -1;
  RuvoLinearResampler* r = resampler;
  if ((in_rate != r->in_rate || out_rate != r->out_rate) &&
      !LinearResamplerConfigure(r, in_rate, out_rate))
    return -1;
  if (r->phases == 0)
    return -1;
  if (samples <= 0)
    return 0;
  if (in_rate == out_rate) {
    memcpy(out, in, static_cast<size_t>(samples) * sizeof(int16_t));
    r->last = in[samples - 1];
    return samples;
  }
  int count = 0;
  int32_t phase = r->phase;
  int32_t position = r->position;
  while (position < samples) {
    const float before = static_cast<float>(position == 0 ? r->last : in[position - 1]);
    const float at = static_cast<float>(in[position]);
    out[count++] = static_cast<int16_t>(before + (at - before) * r->fraction[phase]);
    phase = phase + 1 == r->phases ? 0 : phase + 1;
    position += r->advance[phase];
  }
  r->phase = phase;
  r->position = position - samples;
  r->last = in[samples - 1];
  return count;
}

int RuvoLinearResampler_GetPhaseCount(const RuvoLinearResampler* resampler) {
  return resampler ? resampler->phases : 0;
}

const int32_t* RuvoLinearResampler_GetAdvances(const RuvoLinearResampler* resampler) {
  return resampler ? resampler->advance : nullptr;
}

const float* RuvoLinearResampler_GetFractions(const RuvoLinearResampler* resampler) {
  return resampler ? resampler->fraction : nullptr;
}
