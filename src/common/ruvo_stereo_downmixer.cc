/*
 * Each frame is deinterleaved into two planes, then its sum and difference levels and the
 * channels' correlation are measured. UpdateDownmixMode uses these to pick the mix before that
 * same frame is mixed, so a frame that triggers a change is already mixed the new way. Modes 0 and
 * 1 work sample by sample. Mode 2 pushes both channels through rings, mixes 64-sample hops in the
 * FFT domain, overlap-adds them into the accumulator, and queues the results in an output ring
 * that each call reads back. Detection count, hold, mode and switch count persist across calls
 * until Reset; once mode 2 is entered, measuring stops.
 */
#include "src/common/ruvo_stereo_downmixer.h"

#include <math.h>
#include <string.h>

#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_real_fft.h"
#include "src/common/ruvo_ring_buffer.h"

namespace {

constexpr int kDownmixHop = 64;
constexpr int kDownmixFftSize = 128;
constexpr int kDownmixBins = kDownmixFftSize / 2 + 1;
// Each ring holds up to 48000 two-byte samples.
constexpr int kDownmixRingSamples = 48000;
// The right plane's offset in Process's stack buffer, fixed at the maximum frame whatever the
// frame length.
constexpr int kDownmixPlaneStride = RUVO_STEREO_DOWNMIXER_MAX_SAMPLES;
// Frames of hold a detection grants when the detection count reaches 1, 2, 3.
constexpr int32_t kDownmixHoldTable[3] = {1, 10, 100};
// Mode changes after which the frequency-domain mix takes over for good.
constexpr int32_t kDownmixSwitchLimit = 4;

}  // namespace

struct StereoDownmixer {
  // Frames since reset; incremented before measuring, so the first frame logs as 20 ms.
  int32_t frame_counter;
  // Detections in a row, capped at 3, indexing the hold table.
  int32_t detection_count;
  // Frames of difference mix still granted; counts down on each frame without a detection.
  int32_t hold;
  // 0 the sum, 1 the difference, 2 the frequency-domain mix.
  int32_t mode;
  int32_t switch_count;
  int32_t hop;
  int32_t fft_size;
  int32_t bins;
  // Last 128 samples of each channel, slid by ShiftInDownmixHop.
  float* left_frame;
  float* right_frame;
  float* left_re;
  float* left_im;
  float* right_re;
  float* right_im;
  float* mixed_re;
  float* mixed_im;
  float* synthesis;
  // Overlap-add sum; after each hop its first 64 values are finished output.
  float* accumulator;
  RuvoRingBuffer* left_ring;
  RuvoRingBuffer* right_ring;
  RuvoRingBuffer* output_ring;
  RuvoRealFft* fft;
};

namespace {

constexpr int kDownmixFloatBuffers = 10;

// The float buffers with their lengths, for creation, reset and freeing.
struct DownmixFloatBuffer {
  float** buffer;
  int length;
};

// Create, Reset and Free all walk this list, so a float buffer added to the struct must be listed
// here with its length to be allocated, zeroed and freed.
void ListDownmixFloatBuffers(StereoDownmixer* s, DownmixFloatBuffer* list) {
  const DownmixFloatBuffer all[kDownmixFloatBuffers] = {
      {&s->left_frame, kDownmixFftSize}, {&s->right_frame, kDownmixFftSize},
      {&s->left_re, kDownmixBins},       {&s->left_im, kDownmixBins},
      {&s->right_re, kDownmixBins},      {&s->right_im, kDownmixBins},
      {&s->mixed_re, kDownmixBins},      {&s->mixed_im, kDownmixBins},
      {&s->synthesis, kDownmixFftSize},  {&s->accumulator, kDownmixFftSize}};
  memcpy(list, all, sizeof(all));
}

struct DownmixMeasures {
  float mid_db;
  float side_db;
  float correlation;
};

// Mid and side are integer halves truncated toward zero; the correlation is Pearson's, with means
// removed. For right = -left, mid is 0, so mid_db = 10·log10(1e-10) = -100, and the correlation is
// near -1. Needs n > 0, which Process ensures.
DownmixMeasures MeasureStereoFrame(const int16_t* left, const int16_t* right, int n) {
  float mid_energy = 0.0f;
  float side_energy = 0.0f;
  float left_sum = 0.0f;
  float right_sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    const int32_t l = left[i];
    const int32_t r = right[i];
    const float mid = static_cast<float>((l + r) / 2);
    const float side = static_cast<float>((l - r) / 2);
    mid_energy += mid * mid;
    side_energy += side * side;
    left_sum += static_cast<float>(l);
    right_sum += static_cast<float>(r);
  }
  const float frames = static_cast<float>(n);
  const float left_mean = left_sum / frames;
  const float right_mean = right_sum / frames;
  float cross = 0.0f;
  float left_power = 0.0f;
  float right_power = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float l = static_cast<float>(left[i]) - left_mean;
    const float r = static_cast<float>(right[i]) - right_mean;
    cross += l * r;
    left_power += l * l;
    right_power += r * r;
  }
  DownmixMeasures m;
  // The 1e-10 floor keeps log10f finite; a silent frame reads -100 dB for both mid and side.
  m.mid_db = 10.0f * log10f(mid_energy / frames + 1e-10f);
  m.side_db = 10.0f * log10f(side_energy / frames + 1e-10f);
  // The 0.0001 keeps a silent or constant channel from dividing by zero; such a frame gives
  // correlation 0.
  m.correlation = cross / sqrtf(left_power * right_power + 0.0001f);
  return m;
}

// Detection, hold and mode rules of one frame in modes 0 and 1.
void UpdateDownmixMode(StereoDownmixer* s, const DownmixMeasures& m) {
  // Silence counts as side_strong (-100 ≤ -100 + 6), so silent frames never detect but let a
  // running hold count down in the difference mix.
  const bool side_strong = m.mid_db <= m.side_db + 6.0f;
  if (m.correlation < -0.75f && side_strong) {
    // Three or more detections in a row all give hold 100.
    s->detection_count = s->detection_count < 3 ? s->detection_count + 1 : 3;
    s->hold = kDownmixHoldTable[s->detection_count - 1];
  } else if (s->hold-- <= 0) {
    s->detection_count = 0;
    s->hold = 0;
  }
  // The current frame must also be side_strong, so identical channels (side at -100 dB) return to
  // the sum even mid-hold.
  const int32_t mode = side_strong && s->hold > 0 ? 1 : 0;
  if (mode == s->mode)
    return;
  // The position label takes each frame as 20 ms.
  const int pts = s->frame_counter * 20;
  RUVO_LOG(RUVO_LOG_ORDINARY, "StereoDownmixer: pts %d ms, switch mix mode %d -> %d", pts,
           s->mode, mode);
  s->mode = mode;
  // Changes in both directions count; the fourth moves to mode 2, after which Process stops
  // measuring.
  if (++s->switch_count >= kDownmixSwitchLimit) {
    // s->mode already holds the mode just chosen, so after a 1 -> 0 change this logs 0 -> 2.
    RUVO_LOG(RUVO_LOG_ORDINARY,
             "StereoDownmixer: pts %d ms, phase change too much, switch mix mode %d -> %d", pts,
             s->mode, 2);
    s->mode = 2;
  }
}

// Appends 64 new samples to a 128-sample analysis frame.
void ShiftInDownmixHop(float* frame, const int16_t* hop) {
  // The older half drops out and the newer half moves down, so consecutive frames overlap by 64
  // samples.
  memmove(frame, frame + kDownmixHop, kDownmixHop * sizeof(float));
  RuvoMath_S16ToFloat(frame + kDownmixHop, hop, kDownmixHop, 1.0f);
}

void FrequencyDomainMix(StereoDownmixer* s, const int16_t* left, const int16_t* right, int n,
                        int16_t* out) {
  RuvoRingBuffer_WriteAudioData(s->left_ring, left, static_cast<size_t>(n));
  RuvoRingBuffer_WriteAudioData(s->right_ring, right, static_cast<size_t>(n));
  int16_t hop[kDownmixHop];
  // Only left's fill is checked; both rings are written with the same counts, so right always has
  // a matching hop.
  while (RuvoRingBuffer_AvailableRead(s->left_ring) >= kDownmixHop) {
    RuvoRingBuffer_ReadAudioData(s->left_ring, hop, kDownmixHop);
    ShiftInDownmixHop(s->left_frame, hop);
    RuvoRingBuffer_ReadAudioData(s->right_ring, hop, kDownmixHop);
    ShiftInDownmixHop(s->right_frame, hop);
    RuvoRealFft_Forward(s->fft, s->left_frame, s->left_re, s->left_im, kDownmixFftSize);
    RuvoRealFft_Forward(s->fft, s->right_frame, s->right_re, s->right_im, kDownmixFftSize);
    // (right + j·left) / 2: a 90-degree turn keeps inverted channels apart.
    for (int k = 0; k < kDownmixBins; ++k) {
      // (Rre + jRim) + j(Lre + jLim) = (Rre − Lim) + j(Rim + Lre); for right = −left the magnitude
      // is |L|·|j − 1|/2 = |L|/√2 instead of zero.
      s->mixed_re[k] = 0.5f * (s->right_re[k] - s->left_im[k]);
      s->mixed_im[k] = 0.5f * (s->right_im[k] + s->left_re[k]);
    }
    RuvoRealFft_Inverse(s->fft, s->mixed_re, s->mixed_im, s->synthesis, kDownmixFftSize);
    // Overlap-add: this hop's 128 outputs join the previous hop's second half.
    for (int i = 0; i < kDownmixFftSize; ++i)
      s->accumulator[i] += s->synthesis[i];
    // The first 64 sums are complete and go out; the rest slides down and the freed half is zeroed
    // for the next hop.
    RuvoMath_FloatToS16(hop, s->accumulator, kDownmixHop, 1.0f);
    memmove(s->accumulator, s->accumulator + kDownmixHop, kDownmixHop * sizeof(float));
    memset(s->accumulator + kDownmixHop, 0, kDownmixHop * sizeof(float));
    RuvoRingBuffer_WriteAudioData(s->output_ring, hop, kDownmixHop);
  }
  // Frames that are not whole hops come up short: repeat the newest samples.
  const size_t ready = RuvoRingBuffer_AvailableRead(s->output_ring);
  // 960 samples are 15 whole hops, so no shortage builds. From empty rings, 882 samples give 13
  // hops = 832, and the read position moves by 832 − 882 = −50, so the first 50 outputs repeat the
  // previous frame's last 50.
  if (ready < static_cast<size_t>(n))
    RuvoRingBuffer_MoveReadPtr(s->output_ring, static_cast<int>(ready) - n);
  RuvoRingBuffer_ReadAudioData(s->output_ring, out, static_cast<size_t>(n));
}

}  // namespace

// Calloc leaves every pointer zero, so on a failure Free is handed zero for whatever was not yet
// made.
StereoDownmixer* StereoDownmixer_Create(void) {
  StereoDownmixer* s =
      static_cast<StereoDownmixer*>(RuvoMemory_Calloc(1, sizeof(StereoDownmixer)));
  if (!s)
    return NULL;
  s->hop = kDownmixHop;
  s->fft_size = kDownmixFftSize;
  s->bins = kDownmixBins;
  DownmixFloatBuffer buffers[kDownmixFloatBuffers];
  ListDownmixFloatBuffers(s, buffers);
  bool ok = true;
  // Stops at the first failed allocation.
  for (int i = 0; i < kDownmixFloatBuffers && ok; ++i) {
    *buffers[i].buffer = static_cast<float*>(
        RuvoMemory_AlignedCalloc(static_cast<size_t>(buffers[i].length), sizeof(float)));
    ok = *buffers[i].buffer != NULL;
  }
  if (ok)
    ok = (s->left_ring = RuvoRingBuffer_Create(kDownmixRingSamples, 2)) != NULL;
  if (ok)
    ok = (s->right_ring = RuvoRingBuffer_Create(kDownmixRingSamples, 2)) != NULL;
  if (ok)
    ok = (s->output_ring = RuvoRingBuffer_Create(kDownmixRingSamples, 2)) != NULL;
  if (ok)
    ok = (s->fft = RuvoRealFft_Create(kDownmixFftSize, kDownmixHop, 1)) != NULL;
  if (!ok) {
    StereoDownmixer_Free(s);
    return NULL;
  }
  // Leaves the new state exactly as a Reset does.
  StereoDownmixer_Reset(s);
  return s;
}

void StereoDownmixer_Free(StereoDownmixer* state) {
  if (!state)
    return;
  DownmixFloatBuffer buffers[kDownmixFloatBuffers];
  ListDownmixFloatBuffers(state, buffers);
  for (int i = 0; i < kDownmixFloatBuffers; ++i)
    RuvoMemory_Free(*buffers[i].buffer);
  RuvoRingBuffer_Free(state->left_ring);
  RuvoRingBuffer_Free(state->right_ring);
  RuvoRingBuffer_Free(state->output_ring);
  RuvoRealFft_Free(state->fft);
  RuvoMemory_Free(state);
}

void StereoDownmixer_Reset(StereoDownmixer* state) {
  if (!state)
    return;
  state->frame_counter = 0;
  state->detection_count = 0;
  state->hold = 0;
  state->mode = 0;
  state->switch_count = 0;
  DownmixFloatBuffer buffers[kDownmixFloatBuffers];
  ListDownmixFloatBuffers(state, buffers);
  for (int i = 0; i < kDownmixFloatBuffers; ++i)
    memset(*buffers[i].buffer, 0, static_cast<size_t>(buffers[i].length) * sizeof(float));
  RuvoRingBuffer_Init(state->left_ring);
  RuvoRingBuffer_Init(state->right_ring);
  RuvoRingBuffer_Init(state->output_ring);
}

int StereoDownmixer_Process(StereoDownmixer* state, const int16_t* in, int in_channels,
                            int samples, int out_channels, int16_t* out) {
  if (!state || !in || !out || in_channels != 2 || out_channels != 1 || samples <= 0 ||
      samples > RUVO_STEREO_DOWNMIXER_MAX_SAMPLES)
    return 0;
  ++state->frame_counter;
  // 7680 bytes on the stack; both planes are sized for the 1920-sample maximum the check above
  // enforces.
  int16_t planes[2 * kDownmixPlaneStride];
  RuvoMath_S16Deinterleave(planes, in, 2, samples);
  const int16_t* left = planes;
  const int16_t* right = planes + kDownmixPlaneStride;
  // Mode 2 is final: without measuring, only Reset leaves it.
  if (state->mode != 2)
    UpdateDownmixMode(state, MeasureStereoFrame(left, right, samples));
  if (state->mode == 2) {
    FrequencyDomainMix(state, left, right, samples, out);
  } else if (state->mode == 1) {
    // (l − r) / 2 in 32 bits: right = −left returns left exactly, and |l − r| ≤ 65535 cannot
    // overflow.
    for (int i = 0; i < samples; ++i)
      out[i] = static_cast<int16_t>((static_cast<int32_t>(left[i]) - right[i]) / 2);
  } else {
    // Truncates toward zero: (−3 + 0) / 2 = −1.
    for (int i = 0; i < samples; ++i)
      out[i] = static_cast<int16_t>((static_cast<int32_t>(left[i]) + right[i]) / 2);
  }
  return samples;
}

int StereoDownmixer_GetMode(const StereoDownmixer* state) {
  // -1 cannot be confused with a mode, since modes are 0 to 2.
  return state ? state->mode : -1;
}

int StereoDownmixer_GetSwitchCount(const StereoDownmixer* state) {
  return state ? state->switch_count : -1;
}
