// The core's frame path: the processing-rate stage through the linear
// filter and the post-processor, with the convergence mute, early phase and
// jitter decisions.
#include <stdint.h>
#include <string.h>

#include "src/aecns/ruvo_aecns_impl.h"
#include "src/aecns/ruvo_aecns_impl_internal.h"
#include "src/common/ruvo_log.h"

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
