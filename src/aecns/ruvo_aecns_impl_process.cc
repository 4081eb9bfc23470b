// The core's frame path: conversions and band split around the
// processing-rate stage (the linear filter and the post-processor, with the
// convergence mute, early phase and jitter decisions) and the AI noise
// suppressors.
#include <stdint.h>
#include <string.h>

#include "src/aecns/ruvo_aecns_impl.h"
#include "src/aecns/ruvo_aecns_impl_internal.h"
#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"

namespace {

constexpr int kCapacity = RUVO_AECNS_FRAME_CAPACITY;
// Frames between realignments of the far ring to the filter's delay.
constexpr int kRealignFrames = 10;

void FilterBlock(RuvoAecAnsCore* core, const float* near, const float* far, float* error,
                 float* echo, int n) {
  switch (core->linear_filter_type) {
    case 0:
      RuvoLinearFilterMdf_Process(core->mdf, near, far, error, echo, n);
      break;
    case 1:
      RuvoLinearFilterAmdf_Process(core->amdf, near, far, error, echo, n);
      break;
    default:
      RuvoLinearFilterTwoPath_Process(core->two_path, near, far, error, echo, n);
      break;
  }
}

int FilterDelay(const RuvoAecAnsCore* core) {
  switch (core->linear_filter_type) {
    case 0:
      return RuvoLinearFilterMdf_GetDelay(core->mdf);
    case 1:
      return RuvoLinearFilterAmdf_GetDelay(core->amdf);
    default:
      return RuvoLinearFilterTwoPath_GetDelay(core->two_path);
  }
}

// The linear echo cancellation of one frame: error and echo estimate block
// by block, and the far end delayed by the filter's echo delay.
void CancelLinearEcho(RuvoAecAnsCore* core, const float* near, const float* far, float* error,
                      float* echo, float* delayed_far, int n) {
  const int block = core->block_size;
  const int whole = n / block * block;
  for (int at = 0; at < whole; at += block)
    FilterBlock(core, near + at, far + at, error + at, echo + at, block);
  // Frames are whole blocks in use; a tail passes unfiltered.
  memcpy(error + whole, near + whole, static_cast<size_t>(n - whole) * sizeof(float));
  memset(echo + whole, 0, static_cast<size_t>(n - whole) * sizeof(float));

  RuvoRingBuffer_WriteAudioData(core->far_ring, far, static_cast<size_t>(n));
  if (core->frame_count > 0 && core->frame_count % kRealignFrames == 0) {
    const int d = FilterDelay(core);
    if (d != core->applied_filter_delay) {
      RuvoRingBuffer_MoveReadPtr(core->far_ring, core->applied_filter_delay - d);
      core->applied_filter_delay = d;
    }
  }
  memset(delayed_far, 0, static_cast<size_t>(n) * sizeof(float));
  RuvoRingBuffer_ReadAudioData(core->far_ring, delayed_far, static_cast<size_t>(n));
}

// The convergence windows in frames: A for the classic levels 1 and 2, B
// for level 0; type 1 converges faster.
struct MuteWindows {
  int a;
  int b;
};

MuteWindows WindowsOf(const RuvoAecAnsCore* core) {
  return core->linear_filter_type == 1 ? MuteWindows{30, 15} : MuteWindows{50, 25};
}

int ConvergenceMute(const RuvoAecAnsCore* core, int64_t e, float s) {
  if (core->echo_start_frame < 0 || core->convergence_mute_enable != 1)
    return 0;
  const MuteWindows w = WindowsOf(core);
  switch (core->nlp_level) {
    case 1:
    case 2:
      return e <= 2 * w.a && s <= w.a;
    case 0:
      return e <= 2 * w.b && s <= w.b;
    default:
      return e <= w.a;
  }
}

int EarlyPhase(const RuvoAecAnsCore* core, int64_t e, float s) {
  if (core->echo_start_frame < 0)
    return 1;
  const MuteWindows w = WindowsOf(core);
  switch (core->nlp_level) {
    case 0:
      return e <= 2 * w.b && s <= w.b;
    case 1:
      return e <= 6 * w.a && s <= 3 * w.a;
    case 2:
      return e <= 2 * w.a && s <= w.a;
    default:
      return e <= w.a;
  }
}

}  // namespace

void block_process_lowband(RuvoAecAnsCore* core, const float* near, const float* far, float* out,
                           int n) {
  if (!core || !near || !far || !out || n < 1 || n > kCapacity)
    return;
  float pre[kCapacity], error[kCapacity], echo[kCapacity], delayed_far[kCapacity];
  const size_t bytes = static_cast<size_t>(n) * sizeof(float);
  if (core->linear_filter_type == 1)
    memcpy(pre, near, bytes);
  else
    RuvoHighPassFilter_Process(core->high_pass, near, n, pre);

  if (core->aec_enable != 0) {
    CancelLinearEcho(core, pre, far, error, echo, delayed_far, n);
  } else {
    memcpy(pre, near, bytes);
    memcpy(error, near, bytes);
    memset(delayed_far, 0, bytes);
    memset(echo, 0, bytes);
  }
  if (core->nlp_level == -1) {
    memset(delayed_far, 0, bytes);
    memset(echo, 0, bytes);
  }

  for (int call = 0; call < 2; ++call) {
    if (RuvoPresenceDetector_Process(core->farend_activity, far, n) == 1)
      core->farend_activity_score += 0.5f;
  }

  RuvoPostProcessor* pp = core->post_processor;
  const int64_t e = static_cast<int64_t>(core->frame_count) - core->echo_start_frame;
  const float s = core->farend_activity_score;
  const int mute = ConvergenceMute(core, e, s);
  RuvoPostProcessor_SetConvergenceMute(pp, mute);
  if (mute != core->convergence_mute_state) {
    RUVO_LOG(RUVO_LOG_ORDINARY, "post process: pts %lld ms, convergence mute state %d -> %d",
             RuvoAecAnsCore_PtsMs(core), core->convergence_mute_state, mute);
    core->convergence_mute_state = mute;
  }
  RuvoPostProcessor_SetEarlyPhase(pp, EarlyPhase(core, e, s));
  RuvoPostProcessor_SetJitter(pp, core->delay_jitter_state == 1 && core->nlp_level != 3);

  RuvoPostProcessor_Process(pp, pre, error, delayed_far, echo, out, n);

  if ((RuvoPostProcessor_GetFarEndActive(pp) == 1 || s > 0.0f) && core->echo_start_frame < 0)
    core->echo_start_frame = core->frame_count;
}

namespace {

// The longest near frame: 20 ms at 48 kHz.
constexpr int kMaxFrame = 960;

// Whether `samples` at in_rate fit the frame buffers once converted to
// out_rate (the converter may give one sample more than the ratio).
bool FitsConversion(int in_rate, int samples, int out_rate) {
  return in_rate >= 1 && samples >= 1 &&
         static_cast<int64_t>(out_rate) * samples / in_rate + 1 <= kCapacity;
}

// The meeting suppressor on a 32 kHz frame, told the residual echo level
// while the aligner's delay holds.
void RunMeeting32khz(RuvoAecAnsCore* core, int16_t* frame, int n) {
  float level = 0.0f;
  if (core->delay_state == 1)
    RuvoPostProcessor_GetLevelDb(core->post_processor, &level);
  RuvoAinsProcessor* meeting = core->ains[RUVO_AECNS_AINS_DF2_MEETING];
  RuvoAinsProcessor_SetFrameLevelDb(meeting, level);
  RuvoAinsProcessor_Process32khz(meeting, frame, n);
}

// 16 kHz processing: the 0–8 kHz band through the canceller, the two upper
// bands following its gain, the 16–24 kHz band delayed as the others are.
void ProcessBands(RuvoAecAnsCore* core, const int16_t* near, const int16_t* far, int n,
                  int16_t* out) {
  constexpr int kBand = RUVO_BAND_SPLITTER_BAND_STRIDE;
  int16_t bands[3 * kBand] = {};
  RuvoBandSplitter_Analysis(core->band_splitter, near, n, bands);
  int16_t far_16k[kBand + 1] = {};
  RuvoResampler_Process(core->far_16k_converter, far, core->band_rate, 1, n, 16000, 1, far_16k);
  float low[kBand], far_low[kBand];
  RuvoMath_S16ToFloat(low, bands, kBand, 1.0f);
  RuvoMath_S16ToFloat(far_low, far_16k, kBand, 1.0f);
  block_process_lowband(core, low, far_low, low, kBand);
  RuvoMath_FloatToS16(bands, low, kBand, 1.0f);

  RuvoPostProcessor* pp = core->post_processor;
  const float g = RuvoPostProcessor_GetHighBandGain(pp);
  if (n >= 2 * kBand)
    RuvoPostProcessor_ProcessHighBand(pp, bands + kBand, bands + kBand, kBand, g);
  if (n >= 3 * kBand) {
    int16_t* top = bands + 2 * kBand;
    RuvoRingBuffer_WriteAudioData(core->top_band_ring, top, kBand);
    RuvoRingBuffer_ReadAudioData(core->top_band_ring, top, kBand);
    float scaled[kBand];
    RuvoMath_S16ToFloat(scaled, top, kBand, 1.0f);
    RuvoMath_FloatToS16(top, scaled, kBand, g);
  }
  const int type = core->ains_type;
  if (core->standby == 0 && type >= 6 && type <= 8)
    RuvoAinsProcessor_Process(core->ains[type - 6], bands, n, kBand);
  RuvoBandSplitter_Synthesis(core->band_splitter, bands, n, out);
}

// 32 kHz processing: the whole band through the canceller, then the AI
// noise suppressor of the type (the meeting one also while it holds frames
// back).
void ProcessFullBand(RuvoAecAnsCore* core, const int16_t* near, const int16_t* far, int n,
                     int16_t* out) {
  float x[kCapacity], y[kCapacity];
  RuvoMath_S16ToFloat(x, near, n, 1.0f);
  RuvoMath_S16ToFloat(y, far, n, 1.0f);
  block_process_lowband(core, x, y, x, n);
  RuvoMath_FloatToS16(out, x, n, 1.0f);
  if (core->standby != 0)
    return;
  switch (core->ains_type) {
    case 6:
    case 7:
      RuvoAinsProcessor_Process32khz(core->ains[core->ains_type - 6], out, n);
      break;
    case 8:
      RunMeeting32khz(core, out, n);
      break;
    default:
      if (RuvoAinsProcessor_GetPendingFrameCount(core->ains[RUVO_AECNS_AINS_DF2_MEETING]) > 0)
        RunMeeting32khz(core, out, n);
      break;
  }
}

}  // namespace

void RuvoAecAnsCore_Process(RuvoAecAnsCore* core, const int16_t* near, int rate, int channels,
                            int samples, const int16_t* far, int far_rate, int far_channels,
                            int far_samples, int16_t* out) {
  if (!core || !near || !out || channels != 1 || samples < 1 || samples > kMaxFrame ||
      samples != rate / 50)
    return;
  // Whole 20 ms frames at the band rate; a converter that gives fewer
  // samples leaves silence in their place.
  const int band_rate = core->band_rate;
  const int n = band_rate / 50;
  int16_t near_band[kCapacity] = {}, far_band[kCapacity] = {};
  RuvoResampler_Process(core->near_converter, near, rate, 1, samples, band_rate, 1, near_band);
  if (far && far_channels >= 1 && far_channels <= 2 && far_samples * far_channels <= kCapacity &&
      FitsConversion(far_rate, far_samples, band_rate)) {
    RuvoResampler_Process(core->far_converter, far, far_rate, far_channels, far_samples,
                          band_rate, 1, far_band);
  }
  core->input_rate = rate;

  int16_t core_out[kCapacity];
  if (band_rate == 48000)
    ProcessBands(core, near_band, far_band, n, core_out);
  else
    ProcessFullBand(core, near_band, far_band, n, core_out);

  int16_t converted[kCapacity] = {};
  RuvoResampler_Process(core->output_converter, core_out, band_rate, 1, n, rate, 1, converted);
  memcpy(out, converted, static_cast<size_t>(samples) * sizeof(int16_t));
}
