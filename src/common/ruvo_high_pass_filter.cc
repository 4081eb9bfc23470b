/*
 * Filters float samples with a second-order high-pass recurrence whose pole comes from a per-rate
 * table for 8000, 16000 and 32000 Hz. Process counts outputs that leave the 16-bit range while
 * their input was inside it, and at the tenth such output lowers the input gain to 0.95 and
 * switches to the table's second pole. Reset restores the gain, the count and the initial pole but
 * keeps the two state values.
 */
#include "src/common/ruvo_high_pass_filter.h"

#include <stdint.h>

#include "src/common/ruvo_memory.h"

struct RuvoHighPassFilter {
  int32_t sample_rate;
  float pole;
  float damping;
  float state1;
  float state2;
  float gain;
  int32_t clip_count;
};

namespace {

constexpr int kRuvoHighPassClipsToSwitch = 10;

struct RuvoHighPassPoles {
  int rate;
  float initial;
  float after_clips;
};

constexpr RuvoHighPassPoles kRuvoHighPassPoles[] = {
    {8000, 0.91f, 0.9f}, {16000, 0.982f, 0.998f}, {32000, 0.992f, 0.999f}};

const RuvoHighPassPoles* RuvoHighPassPolesFor(int rate) {
  for (const RuvoHighPassPoles& poles : kRuvoHighPassPoles) {
    if (poles.rate == rate)
      return &poles;
  }
  return nullptr;
}

// For pole 0.982 this gives 0.964324 + 0.7 · 0.000324 = 0.9645508.
void RuvoHighPassSetPole(RuvoHighPassFilter* filter, float pole) {
  filter->pole = pole;
  filter->damping = pole * pole + 0.7f * (1.0f - pole) * (1.0f - pole);
}

}  // namespace

RuvoHighPassFilter* RuvoHighPassFilter_Create(int sample_rate) {
  RuvoHighPassFilter* filter =
      static_cast<RuvoHighPassFilter*>(RuvoMemory_Calloc(1, sizeof(RuvoHighPassFilter)));
  if (!filter)
    return nullptr;
  filter->sample_rate = sample_rate;
  filter->gain = 1.0f;
  const RuvoHighPassPoles* poles = RuvoHighPassPolesFor(sample_rate);
  // At an unlisted rate the pole is 0, so every output y = pole · t is zero.
  RuvoHighPassSetPole(filter, poles ? poles->initial : 0.0f);
  return filter;
}

void RuvoHighPassFilter_Reset(RuvoHighPassFilter* filter) {
  if (!filter)
    return;
  filter->gain = 1.0f;
  filter->clip_count = 0;
  const RuvoHighPassPoles* poles = RuvoHighPassPolesFor(filter->sample_rate);
  RuvoHighPassSetPole(filter, poles ? poles->initial : filter->pole);
}

void RuvoHighPassFilter_Free(RuvoHighPassFilter* filter) {
  RuvoMemory_Free(filter);
}

void RuvoHighPassFilter_Process(RuvoHighPassFilter* filter, const float* in, int n, float* out) {
  // The state in registers: through `filter` every sample's stores had to
  // land before the next sample's loads, `out` possibly aliasing it.
  float gain = filter->gain;
  float pole = filter->pole;
  float damping = filter->damping;
  float state1 = filter->state1;
  float state2 = filter->state2;
  for (int k = 0; k < n; ++k) {
    const float x = gain * in[k];
    const float t = state1 + x;
    const float y = pole * t;
    state1 = 2.0f * (y - x) + state2;
    state2 = x - damping * t;
    out[k] = y;
    // The count stops at ten, so the switch happens at most once until Reset.
    if (filter->clip_count < kRuvoHighPassClipsToSwitch &&
        ((y <= -32768.0f && x > -32768.0f) || (y >= 32767.0f && x < 32767.0f)) &&
        ++filter->clip_count == kRuvoHighPassClipsToSwitch) {
      filter->gain = 0.95f;
      const RuvoHighPassPoles* poles = RuvoHighPassPolesFor(filter->sample_rate);
      RuvoHighPassSetPole(filter, poles ? poles->after_clips : filter->pole);
      // Reloaded so the following samples of this call use the new gain and pole.
      gain = filter->gain;
      pole = filter->pole;
      damping = filter->damping;
    }
  }
  filter->state1 = state1;
  filter->state2 = state2;
}

float RuvoHighPassFilter_Pole(const RuvoHighPassFilter* filter) {
  return filter->pole;
}

float RuvoHighPassFilter_Gain(const RuvoHighPassFilter* filter) {
  return filter->gain;
}
