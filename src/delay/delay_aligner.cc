/*
 * Converts every far block and near frame to one internal rate and channel count and keeps each in
 * a ring whose elements are whole frames of all channels. For each near frame, Process runs three
 * steps in order: AlignerEstimate reads the data both rings hold in common through the chosen
 * estimator, AlignerCompensate turns the estimate into a compensation in samples, and
 * AlignerFetchReference reads the reference frame from the far ring and then moves the far read
 * pointer back. The fields far_pushed and aligned_skew carry far-push state from PushFarend to the
 * fetch step, and Process clears far_pushed at its end. The estimator calls share far_scratch and
 * near_scratch.
 */
#include "src/delay/delay_aligner.h"

#include <string.h>

#include "src/common/ruvo_log.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_resample_core_ex.h"
#include "src/common/ruvo_resampler.h"
#include "src/common/ruvo_ring_buffer.h"
#include "src/delay/delay_estimator_afp.h"
#include "src/delay/delay_estimator_gccphat.h"

namespace {

// The kind follows low_power in Create, and every estimator call below branches on it.
constexpr int32_t kAlignerGccPhat = 0;
constexpr int32_t kAlignerFingerprint = 1;
// The estimators' analysis length: 768 ms at 48 kHz.
constexpr int32_t kAlignerScratch = 36864;
// 20 ms of 48 kHz stereo, and room for the converters' extra frame.
constexpr int32_t kAlignerFrame = 1920;
constexpr int32_t kAlignerFrameBuffer = kAlignerFrame + 2;
// The fingerprint estimator reports whole hops rounded up to late; this
// keeps its reference from trailing the echo.
constexpr float kAlignerFingerprintReductionMs = 15.0f;

}  // namespace

struct RuvoDelayAligner {
  int32_t sample_rate;
  int32_t channels;
  // Counts near frames that passed Process's checks; the log timestamps take it as 20 ms per
  // frame.
  int32_t near_frame_count;
  int32_t far_frame_count;
  RuvoRingBuffer* far_ring;
  RuvoRingBuffer* near_ring;
  int32_t estimator_kind;
  RuvoDelayEstimatorGccPhat* gccphat;
  RuvoDelayEstimatorAfp* afp;
  // Set by Reset to 20 ms of samples; AlignerEstimate waits until both rings hold at least this
  // much.
  int32_t min_fill;
  // In samples of the internal rate: a multiple of the frame length it was computed for, or 0.
  int32_t compensation;
  // Cleared at the start of every Process, so it only reports that call.
  int32_t delay_changed;
  int32_t lack_of_play_data;
  // The last abnormal state logged; Process logs only when it changes.
  int32_t align_abnormal;
  RuvoResampler* near_converter;
  ResampleCoreEx* far_converter;
  // 0 after Create because the struct is calloc'd, so mode 0 is in effect until it is set.
  int32_t compensation_mode;
  int16_t* far_scratch;
  int16_t* near_scratch;
  // Far data was kept since the last near frame.
  int32_t far_pushed;
  // Near minus far fill at the last frame with far data whose reference
  // was complete.
  int32_t aligned_skew;
};

namespace {

// Counts frames, not samples: the 18th frame reads 360 ms.
int AlignerPtsMs(const RuvoDelayAligner* h) { return h->near_frame_count * 20; }

// For example, 3840 samples at 48000 Hz give 80 ms.
float AlignerSamplesToMs(const RuvoDelayAligner* h, int samples) {
  return static_cast<float>(static_cast<double>(samples) / (h->sample_rate * 0.001));
}

int AlignerAvailable(const RuvoRingBuffer* ring) {
  return static_cast<int>(RuvoRingBuffer_AvailableRead(ring));
}

// The frames of the internal format a block of `samples` at `rate` converts
// to at most.
int64_t AlignerConvertedFrames(const RuvoDelayAligner* h, int rate, int samples) {
  // An upper bound used to reject blocks before conversion: 441 samples at 44100 Hz to 48000 Hz
  // gives 480 + 1 = 481. The product is taken in 64 bits.
  return static_cast<int64_t>(h->sample_rate) * samples / rate + 1;
}

// Step 3: both rings' common data through the estimator.
void AlignerEstimate(RuvoDelayAligner* h, int* read_short) {
  const int available_near = AlignerAvailable(h->near_ring);
  const int available_far = AlignerAvailable(h->far_ring);
  // Until both rings hold min_fill, nothing is read, so the rings keep filling.
  if (available_near < h->min_fill || available_far < h->min_fill)
    return;
  int m = available_near < available_far ? available_near : available_far;
  // The scratch buffers hold kAlignerScratch int16 values, so with stereo at most 18432 frames are
  // read.
  const int limit = kAlignerScratch / h->channels;
  m = m < limit ? m : limit;
  const size_t far_read =
      RuvoRingBuffer_ReadAudioData(h->far_ring, h->far_scratch, static_cast<size_t>(m));
  const size_t near_read =
      RuvoRingBuffer_ReadAudioData(h->near_ring, h->near_scratch, static_cast<size_t>(m));
  // A short read marks this frame abnormal in Process.
  if (far_read < static_cast<size_t>(m) || near_read < static_cast<size_t>(m))
    *read_short = 1;
  const int changed =
      h->estimator_kind == kAlignerFingerprint
          ? RuvoDelayEstimatorAfp_Process(h->afp, h->far_scratch, h->near_scratch, h->sample_rate,
                                          h->channels, m)
          : RuvoDelayEstimatorGccPhat_Process(h->gccphat, h->far_scratch, h->near_scratch,
                                              h->sample_rate, h->channels, m);
  // Any change reported by the estimator is flagged for RuvoDelayAligner_GetDelayChanged.
  if (changed != 0)
    h->delay_changed = 1;
}

// Steps 4 and 5: the compensation for the current estimate, with
// hysteresis on increases. Returns the misalignment flag.
int AlignerCompensate(RuvoDelayAligner* h, int n) {
  float d = 0.0f;
  if (h->estimator_kind == kAlignerFingerprint) {
    RuvoDelayEstimatorAfp_GetDelay(h->afp, &d);
    // The fingerprint estimate is lowered by 15 ms and floored at 0.
    d = d - kAlignerFingerprintReductionMs > 0.0f ? d - kAlignerFingerprintReductionMs : 0.0f;
  } else {
    RuvoDelayEstimatorGccPhat_GetDelay(h->gccphat, &d);
  }
  // The target is truncated to whole samples. For example, 100 ms at 48000 Hz gives 4800; with n =
  // 960 the remainder is 0, so mode 0 gives 3840 and mode 1 gives 4800.
  const int target = static_cast<int>(d * (h->sample_rate * 0.001));
  const int rem = target % n;
  int c = target - rem - (h->compensation_mode == 1 ? 0 : n);
  c = c > 0 ? c : 0;
  const int hysteresis = h->sample_rate / 25;  // 40 ms
  // Aligned only when c is a multiple of n and the estimate lies 0 to 40 ms beyond it. In mode 0
  // at 48 kHz, target − c lies from 960 to 1919, inside the 1920 limit.
  const int misaligned = c % n == 0 && target - c >= 0 && target - c <= hysteresis ? 0 : 1;
  // Decreases apply at once; an increase must reach 40 ms. From 3840 in mode 0, 120 ms gives 4800,
  // a rise of 960, which is ignored; 140 ms gives 5760, a rise of 1920, which applies.
  if (c < h->compensation || c - h->compensation >= hysteresis) {
    RUVO_LOG(RUVO_LOG_DELAY_COMPENSATED,
             "[addr=%p] delay compenstate: pts %d ms, compenstated_ms %f -> %f",
             static_cast<void*>(h), AlignerPtsMs(h),
             static_cast<double>(AlignerSamplesToMs(h, h->compensation)),
             static_cast<double>(AlignerSamplesToMs(h, c)));
    h->compensation = c;
    h->delay_changed = 1;
  }
  return misaligned;
}

// Step 6: the n frames ending `compensation` frames before the near ring's
// end, read from the far ring without consuming it. Returns whether the read
// left the far ring as it was and in whole frames.
bool AlignerFetchReference(RuvoDelayAligner* h, int n, int16_t* far_out) {
  // need is the far ring's offset at which the reference frame ends: the near fill less the
  // compensation, so the reference trails the near ring's end by `compensation` samples.
  int need = AlignerAvailable(h->near_ring) - h->compensation;
  const int have = AlignerAvailable(h->far_ring);
  // Only when far data is already missing and some arrived since the last near frame. While no far
  // data is pushed, the near backlog stays.
  if (need > have && h->lack_of_play_data == 1 && h->far_pushed) {
    // Playback is back but one frame at a time: the near frames captured
    // while it was away would keep the far ring short for good. Drop them so
    // the rings stand as they did before.
    const int backlog = AlignerAvailable(h->near_ring) - have - h->aligned_skew;
    if (backlog > 0) {
      RuvoRingBuffer_MoveReadPtr(h->near_ring, backlog);
      need = AlignerAvailable(h->near_ring) - h->compensation;
    }
  }
  int pos = need;
  if (need > have) {
    // A missing state is only entered with a non-zero compensation.
    if (h->compensation > 0 && h->lack_of_play_data == 0) {
      RUVO_LOG(RUVO_LOG_FAREND_MISSING,
               "[addr=%p] delay compensate: pts %d ms, lack play data state 0 -> 1",
               static_cast<void*>(h), AlignerPtsMs(h));
      h->lack_of_play_data = 1;
    }
    // When the far ring is short, the frame ends at its newest data.
    pos = have;
  } else {
    if (h->lack_of_play_data == 1) {
      RUVO_LOG(RUVO_LOG_FAREND_BACK,
               "[addr=%p] delay compensate: pts %d ms, lack play data state 1 -> 0",
               static_cast<void*>(h), AlignerPtsMs(h));
    }
    h->lack_of_play_data = 0;
    // The skew is recorded only on frames that received far data, so frames without a push do not
    // change it.
    if (h->far_pushed)
      h->aligned_skew = AlignerAvailable(h->near_ring) - have;
  }
  const int before = AlignerAvailable(h->far_ring);
  // The seek is pos − n from the read position; `moved` and `read` together undo it below, leaving
  // the far ring unconsumed.
  const int moved = RuvoRingBuffer_MoveReadPtr(h->far_ring, pos - n);
  const int read =
      static_cast<int>(RuvoRingBuffer_ReadAudioData(h->far_ring, far_out, static_cast<size_t>(n)));
  RuvoRingBuffer_MoveReadPtr(h->far_ring, -(moved + read));
  // A fill that is not whole frames makes this false on every frame. A push of 480 samples into
  // 960-sample frames is an example.
  return read == n && AlignerAvailable(h->far_ring) == before && before % n == 0;
}

}  // namespace

RuvoDelayAligner* RuvoDelayAligner_Create(int sample_rate, int channels, int low_power) {
  if (sample_rate < 1 || sample_rate > 48000 || channels < 1 || channels > 2)
    return NULL;
  RuvoDelayAligner* h =
      static_cast<RuvoDelayAligner*>(RuvoMemory_Calloc(1, sizeof(RuvoDelayAligner)));
  if (!h)
    return NULL;
  h->sample_rate = sample_rate;
  h->channels = channels;
  h->estimator_kind = low_power != 0 ? kAlignerFingerprint : kAlignerGccPhat;
  // One ring element is one frame of all channels.
  const size_t ring_size = static_cast<size_t>(static_cast<int>(sample_rate * 1.5) + 128);
  const size_t frame_bytes = static_cast<size_t>(channels) * sizeof(int16_t);
  bool ok = (h->far_ring = RuvoRingBuffer_Create(ring_size, frame_bytes)) != NULL &&
            (h->near_ring = RuvoRingBuffer_Create(ring_size, frame_bytes)) != NULL;
  // Only the estimator of the chosen kind is created; the other pointer stays NULL from calloc.
  if (ok && h->estimator_kind == kAlignerFingerprint)
    ok = (h->afp = RuvoDelayEstimatorAfp_Create()) != NULL;
  else if (ok)
    ok = (h->gccphat = RuvoDelayEstimatorGccPhat_Create()) != NULL;
  ok = ok && (h->near_converter = RuvoResampler_Create()) != NULL &&
       (h->far_converter = ResampleCoreEx_Create()) != NULL &&
       (h->far_scratch = static_cast<int16_t*>(
            RuvoMemory_Calloc(kAlignerScratch, sizeof(int16_t)))) != NULL &&
       (h->near_scratch = static_cast<int16_t*>(
            RuvoMemory_Calloc(kAlignerScratch, sizeof(int16_t)))) != NULL;
  if (!ok) {
    // Free also takes a partly built aligner.
    RuvoDelayAligner_Free(h);
    return NULL;
  }
  RUVO_LOG(RUVO_LOG_ORDINARY,
           "[addr=%p] RuvoDelayAligner_Create: tdc %p, tdc_afp %p, x_ringbuffer %p, "
           "d_ringbuffer %p",
           static_cast<void*>(h), static_cast<void*>(h->gccphat), static_cast<void*>(h->afp),
           static_cast<void*>(h->far_ring), static_cast<void*>(h->near_ring));
  // The full reset sets min_fill and the states that calloc left at 0.
  RuvoDelayAligner_Reset(h, true);
  return h;
}

void RuvoDelayAligner_Free(RuvoDelayAligner* handle) {
  if (!handle)
    return;
  RuvoRingBuffer_Free(handle->far_ring);
  RuvoRingBuffer_Free(handle->near_ring);
  RuvoDelayEstimatorGccPhat_Free(handle->gccphat);
  RuvoDelayEstimatorAfp_Free(handle->afp);
  RuvoResampler_Free(handle->near_converter);
  ResampleCoreEx_Free(handle->far_converter);
  RuvoMemory_Free(handle->far_scratch);
  RuvoMemory_Free(handle->near_scratch);
  RuvoMemory_Free(handle);
}

void RuvoDelayAligner_Reset(RuvoDelayAligner* handle, bool full) {
  if (!handle)
    return;
  RuvoDelayAligner* h = handle;
  h->near_frame_count = 0;
  h->far_frame_count = 0;
  ResampleCoreEx_Reset(h->far_converter);
  RuvoRingBuffer_Init(h->far_ring);
  RuvoRingBuffer_Init(h->near_ring);
  RuvoDelayEstimatorGccPhat_Reset(h->gccphat, full);
  RuvoDelayEstimatorAfp_Reset(h->afp, full);
  // Integer division first: 44100 Hz gives 44 × 20 = 880 rather than 882.
  h->min_fill = (h->sample_rate / 1000) * 20;
  h->delay_changed = 0;
  h->lack_of_play_data = 0;
  h->align_abnormal = 0;
  h->far_pushed = 0;
  h->aligned_skew = 0;
  // A partial reset keeps the compensation across the emptied rings.
  if (full)
    h->compensation = 0;
}

void RuvoDelayAligner_PushFarend(RuvoDelayAligner* handle, const int16_t* pcm, int rate,
                                 int channels, int samples_per_channel) {
  if (!handle || !pcm || rate < 1 || channels < 1 || channels > 8 || samples_per_channel < 1)
    return;
  RuvoDelayAligner* h = handle;
  // The converted block must fit the stack buffer below.
  if (AlignerConvertedFrames(h, rate, samples_per_channel) * h->channels > kAlignerFrameBuffer)
    return;
  ++h->far_frame_count;
  int16_t converted[kAlignerFrameBuffer];
  const int frames = ResampleCoreEx_Process(h->far_converter, pcm, rate, channels,
                                            samples_per_channel, h->sample_rate, h->channels,
                                            converted);
  const size_t written =
      RuvoRingBuffer_WriteAudioData(h->far_ring, converted, static_cast<size_t>(frames));
  // Before the first near frame the far data is written and then skipped, so the ring holds none
  // of it.
  if (h->near_frame_count == 0)
    RuvoRingBuffer_MoveReadPtr(h->far_ring, static_cast<int>(written));
  else if (written > 0)
    h->far_pushed = 1;
}

void RuvoDelayAligner_Process(RuvoDelayAligner* handle, const int16_t* near, int rate,
                              int channels, int samples_per_channel, int16_t* far_out,
                              int* out_rate, int* out_channels, int* out_samples) {
  // The same size check as PushFarend, so `converted` cannot overflow.
  if (!handle || !near || !far_out || rate < 1 || channels < 1 || channels > 2 ||
      samples_per_channel < 1 ||
      AlignerConvertedFrames(handle, rate, samples_per_channel) * handle->channels >
          kAlignerFrameBuffer)
    return;
  RuvoDelayAligner* h = handle;
  ++h->near_frame_count;
  h->delay_changed = 0;
  int read_short = 0;

  int16_t converted[kAlignerFrameBuffer];
  const int n = RuvoResampler_Process(h->near_converter, near, rate, channels,
                                      samples_per_channel, h->sample_rate, h->channels,
                                      converted);
  const size_t written =
      RuvoRingBuffer_WriteAudioData(h->near_ring, converted, static_cast<size_t>(n));
  // Near data is dropped in the same way until the first far push.
  if (h->far_frame_count == 0)
    RuvoRingBuffer_MoveReadPtr(h->near_ring, static_cast<int>(written));

  if (out_rate)
    *out_rate = h->sample_rate;
  if (out_channels)
    *out_channels = h->channels;
  if (out_samples)
    *out_samples = n;
  // A converter that could not run gives no frame to align.
  if (n < 1)
    return;

  // The order matters: compensation uses the estimate just updated, and the fetch uses that
  // compensation.
  AlignerEstimate(h, &read_short);
  int abnormal = AlignerCompensate(h, n);
  abnormal |= read_short;
  // A failed fetch or a short estimator read also marks the frame abnormal.
  abnormal |= AlignerFetchReference(h, n, far_out) ? 0 : 1;
  if (abnormal != h->align_abnormal) {
    RUVO_LOG(RUVO_LOG_FAREND_ABNORMAL,
             "[addr=%p] delay compenstate: pts %d ms, align play data abnormal state %d -> %d",
             static_cast<void*>(h), AlignerPtsMs(h), h->align_abnormal, abnormal);
    h->align_abnormal = abnormal;
  }
  // Far pushes since this frame now count only toward the next one.
  h->far_pushed = 0;
}

void RuvoDelayAligner_SetDelay(RuvoDelayAligner* handle, float delay_ms) {
  if (handle && delay_ms >= 0.0f && handle->estimator_kind == kAlignerGccPhat)
    RuvoDelayEstimatorGccPhat_SetDelay(handle->gccphat, delay_ms);
}

void RuvoDelayAligner_GetDelay(const RuvoDelayAligner* handle, float* delay_ms) {
  if (!handle)
    return;
  if (handle->estimator_kind == kAlignerFingerprint)
    RuvoDelayEstimatorAfp_GetDelay(handle->afp, delay_ms);
  else
    RuvoDelayEstimatorGccPhat_GetDelay(handle->gccphat, delay_ms);
}

void RuvoDelayAligner_GetDelayConfidence(const RuvoDelayAligner* handle, float* confidence) {
  if (!handle)
    return;
  if (handle->estimator_kind == kAlignerFingerprint)
    RuvoDelayEstimatorAfp_GetConfidence(handle->afp, confidence);
  else
    RuvoDelayEstimatorGccPhat_GetConfidence(handle->gccphat, confidence);
}

void RuvoDelayAligner_GetDelayState(const RuvoDelayAligner* handle, int* state) {
  if (!handle)
    return;
  if (handle->estimator_kind == kAlignerFingerprint)
    RuvoDelayEstimatorAfp_GetStable(handle->afp, state);
  else
    RuvoDelayEstimatorGccPhat_GetStable(handle->gccphat, state);
}

void RuvoDelayAligner_GetDelayChanged(const RuvoDelayAligner* handle, int* changed) {
  if (handle && changed)
    *changed = handle->delay_changed;
}

void RuvoDelayAligner_SetAiEchoCancel(RuvoDelayAligner* handle, int on) {
  if (handle && handle->estimator_kind == kAlignerGccPhat)
    RuvoDelayEstimatorGccPhat_SetAiEchoCancel(handle->gccphat, on);
}

void RuvoDelayAligner_SetCompensationMode(RuvoDelayAligner* handle, int mode) {
  if (handle)
    handle->compensation_mode = mode;
}

void RuvoDelayAligner_GetCompensationMode(const RuvoDelayAligner* handle, int* mode) {
  if (handle && mode)
    *mode = handle->compensation_mode;
}

int RuvoDelayAligner_GetDelayJitter(const RuvoDelayAligner* handle) {
  if (!handle)
    return -13;
  return handle->estimator_kind == kAlignerGccPhat
             ? RuvoDelayEstimatorGccPhat_GetJitter(handle->gccphat)
             : 0;
}

int RuvoDelayAligner_GetCompensation(const RuvoDelayAligner* handle) {
  return handle ? handle->compensation : 0;
}

int RuvoDelayAligner_GetLackOfPlayData(const RuvoDelayAligner* handle) {
  return handle ? handle->lack_of_play_data : 0;
}

int RuvoDelayAligner_GetAlignAbnormal(const RuvoDelayAligner* handle) {
  return handle ? handle->align_abnormal : 0;
}

int RuvoDelayAligner_GetNearAvailable(const RuvoDelayAligner* handle) {
  return handle ? AlignerAvailable(handle->near_ring) : 0;
}
