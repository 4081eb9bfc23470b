#include "src/agc/channel_gain.h"

#include <math.h>

#include "src/common/ruvo_memory.h"

namespace {

constexpr int kChannelGainTableSize = 32;
constexpr int kChannelGainSubframe = 16;
constexpr int kChannelGainMaxSubframes = RUVO_CHANNEL_GAIN_MAX_SAMPLES / kChannelGainSubframe;
constexpr int32_t kChannelGainUnity = 65536;
// Envelope rates per subframe, in 1/65536 of the value or of the distance.
constexpr int32_t kChannelGainFastRelease = -1000;
constexpr int32_t kChannelGainSlowAttack = 500;
constexpr int32_t kChannelGainFastestSlowRelease = -65;
constexpr int32_t kChannelGainLogitLimit = 2048;

}  // namespace

struct RuvoChannelGain {
  float max_gain_db;
  float target_db;
  float ratio;
  float knee;
  int32_t gain_table[kChannelGainTableSize];
  int16_t subframe_length;
  int16_t subframe_count;
  int32_t remainder;
  float speech_probability;
  int32_t slow_level;
  int32_t fast_level;
  int16_t gate_state;
  int32_t gain;
  int32_t levels[kChannelGainMaxSubframes];
  int32_t gains[kChannelGainMaxSubframes + 1];
};

namespace {

// value x factor / 65536 in the scaled-difference form: the high half times
// the factor plus the unsigned low half times the factor, shifted down.
int32_t ChannelGainScale(int32_t value, int32_t factor) {
  const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFFFFu);
  return (value >> 16) * factor + ((low * factor) >> 16);
}

// Leading zero bits of a non-negative 32-bit value; 31 for 0.
int ChannelGainLeadingZeros(int32_t value) {
  return value == 0 ? 31 : __builtin_clz(static_cast<uint32_t>(value));
}

// The 12 bits below the leading one of `value` after normalising it by `zeros`.
int32_t ChannelGainFraction(int32_t value, int zeros, int shift, uint32_t mask) {
  return static_cast<int32_t>(((static_cast<uint32_t>(value) << zeros) >> shift) & mask);
}

int16_t ChannelGainSaturate(int64_t value) {
  if (value > 32767)
    return 32767;
  if (value < -32768)
    return -32768;
  return static_cast<int16_t>(value);
}

// Entry k belongs to the level 10 log10(2^(1 - k)) dB (0 dB = 2^30); a soft
// knee between the maximum gain for quiet input and the compressor line of
// slope (1 - ratio) / ratio through the target gain at 0 dB.
void ChannelGainComputeTable(RuvoChannelGain* handle) {
  const double knee = handle->knee;
  const double range = static_cast<double>(handle->max_gain_db) - handle->target_db;
  const double slope = (static_cast<double>(handle->ratio) - 1.0) / handle->ratio;
  const double floor_term = exp(-knee * range);
  const double scale = range / log(1.0 / (exp(knee * range) + 1.0));
  for (int k = 0; k < kChannelGainTableSize; ++k) {
    const double level_db = 10.0 * log10(ldexp(1.0, 1 - k));
    const double curve = log(exp(knee * slope * level_db) + floor_term) - log(floor_term + 1.0);
    const double gain_db = curve * scale + handle->target_db;
    handle->gain_table[k] = static_cast<int32_t>(lround(pow(10.0, gain_db / 20.0) * 65536.0));
  }
}

}  // namespace

int32_t RuvoChannelGain_SpeechLogit(float probability) {
  float p = probability;
  if (!(p > 0.0f))  // also not-a-number
    p = 0.0f;
  if (p > 0.99f)
    p = 0.99f;
  // Limited before the conversion: p = 0 gives minus infinity.
  float logit = logf(p / (1.0f - p)) * 1024.0f;
  if (logit < -kChannelGainLogitLimit)
    logit = -kChannelGainLogitLimit;
  if (logit > kChannelGainLogitLimit)
    logit = kChannelGainLogitLimit;
  return static_cast<int32_t>(lroundf(logit));
}

int32_t RuvoChannelGain_ReleaseRate(int32_t logit) {
  if (logit > 1024)
    return kChannelGainFastestSlowRelease;
  if (logit < 0)
    return 0;
  return (logit * kChannelGainFastestSlowRelease) >> 10;
}

RuvoChannelGain* RuvoChannelGain_Create(void) {
  RuvoChannelGain* handle =
      static_cast<RuvoChannelGain*>(RuvoMemory_Calloc(1, sizeof(RuvoChannelGain)));
  if (!handle)
    return NULL;
  handle->max_gain_db = 25.0f;
  handle->target_db = -4.0f;
  handle->ratio = 8.0f;
  handle->knee = 0.2f;
  handle->subframe_length = kChannelGainSubframe;
  RuvoChannelGain_Reset(handle);
  return handle;
}

void RuvoChannelGain_Free(RuvoChannelGain* handle) {
  RuvoMemory_Free(handle);
}

void RuvoChannelGain_Reset(RuvoChannelGain* handle) {
  if (!handle)
    return;
  handle->speech_probability = 1.0f;
  handle->slow_level = 0;
  handle->fast_level = 0;
  handle->gate_state = 0;
  handle->gain = kChannelGainUnity;
  ChannelGainComputeTable(handle);
}

void RuvoChannelGain_SetSpeechProbability(RuvoChannelGain* handle, float probability) {
  if (handle)
    handle->speech_probability = probability;
}

int RuvoChannelGain_Process(RuvoChannelGain* handle, int16_t* pcm, int n) {
  if (!handle || !pcm || n < kChannelGainSubframe || n > RUVO_CHANNEL_GAIN_MAX_SAMPLES)
    return -1;
  const int count = n / kChannelGainSubframe;
  const int rest = n % kChannelGainSubframe;
  handle->subframe_count = static_cast<int16_t>(count);
  handle->remainder = rest;
  const int32_t release =
      RuvoChannelGain_ReleaseRate(RuvoChannelGain_SpeechLogit(handle->speech_probability));
  const int32_t* table = handle->gain_table;
  int32_t* levels = handle->levels;
  int32_t* gains = handle->gains;

  for (int k = 0; k < count; ++k) {
    int32_t peak = 0;
    for (int j = 0; j < kChannelGainSubframe; ++j) {
      const int32_t x = pcm[k * kChannelGainSubframe + j];
      if (x * x > peak)
        peak = x * x;
    }
    levels[k] = peak;
  }

  // Envelopes and the table gain at the end of every subframe.
  gains[0] = handle->gain;
  int zeros = 31;
  int32_t fraction = 0;
  for (int k = 0; k < count; ++k) {
    handle->fast_level += ChannelGainScale(handle->fast_level, kChannelGainFastRelease);
    if (handle->fast_level < levels[k])
      handle->fast_level = levels[k];
    if (levels[k] > handle->slow_level) {
      handle->slow_level +=
          ChannelGainScale(levels[k] - handle->slow_level, kChannelGainSlowAttack);
    } else {
      handle->slow_level += ChannelGainScale(handle->slow_level, release);
    }
    const int32_t level =
        handle->fast_level > handle->slow_level ? handle->fast_level : handle->slow_level;
    zeros = ChannelGainLeadingZeros(level);
    fraction = ChannelGainFraction(level, zeros, 19, 0xFFF);
    gains[k + 1] = table[zeros] + (((table[zeros - 1] - table[zeros]) * fraction) >> 12);
  }

  // The gate: how far the fast envelope lies below the level of the last
  // subframe, in 1/512 of an octave of energy, smoothed while not negative.
  const int32_t gate_level = zeros * 512 - (fraction >> 3);
  const int fast_zeros = ChannelGainLeadingZeros(handle->fast_level);
  const int32_t gate_fast =
      fast_zeros * 512 - ChannelGainFraction(handle->fast_level, fast_zeros, 22, 0x1FF);
  int16_t gate = static_cast<int16_t>(1000 + gate_fast - gate_level);
  if (gate < 0) {
    handle->gate_state = 0;
  } else {
    gate = static_cast<int16_t>((handle->gate_state * 7 + gate) >> 3);
    handle->gate_state = gate;
  }
  const int32_t factor = gate < 2500 ? 178 + ((2500 - gate) >> 5) : 178;
  for (int k = 1; k <= count; ++k) {
    const int32_t d = gains[k] - table[0];
    gains[k] = table[0] + (d > (1 << 23) ? (d >> 8) * factor : (d * factor) >> 8);
  }

  // A falling gain starts one subframe early.
  for (int k = 1; k < count; ++k) {
    if (gains[k] > gains[k + 1])
      gains[k] = gains[k + 1];
  }
  handle->gain = gains[count];

  // Apply with the gain interpolated per sample (Q20). The first subframe
  // starts from the previous frame's gain and may meet a sudden onset, so it
  // tests for saturation before the product; the products are formed in 64
  // bits so that every subframe saturates instead of wrapping.
  for (int k = 0; k < count; ++k) {
    const int32_t step = gains[k + 1] - gains[k];
    int16_t* x = pcm + k * kChannelGainSubframe;
    for (int j = 0; j < kChannelGainSubframe; ++j) {
      const int32_t q = gains[k] * 16 + j * step;
      if (k == 0) {
        const int64_t t = static_cast<int64_t>(x[j]) * ((q + 127) >> 7);
        if (t >= (int64_t{1} << 28)) {
          x[j] = 32767;
          continue;
        }
        if (t <= -(int64_t{1} << 28) - 1) {
          x[j] = -32768;
          continue;
        }
      }
      x[j] = ChannelGainSaturate((static_cast<int64_t>(x[j]) * (q >> 4)) >> 16);
    }
  }
  const int32_t rest_gain = gains[count - 1];
  for (int i = count * kChannelGainSubframe; i < n; ++i)
    pcm[i] = ChannelGainSaturate((static_cast<int64_t>(pcm[i]) * rest_gain) >> 16);
  return 0;
}

int32_t RuvoChannelGain_GetGain(const RuvoChannelGain* handle) {
  return handle ? handle->gain : 0;
}

int32_t RuvoChannelGain_GetTableEntry(const RuvoChannelGain* handle, int k) {
  if (!handle || k < 0 || k >= kChannelGainTableSize)
    return 0;
  return handle->gain_table[k];
}
