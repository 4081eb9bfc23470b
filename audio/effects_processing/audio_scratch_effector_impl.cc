/*
 * The scratch effector plays queued stereo input at a speed that ramps linearly within each output
 * block. Put appends whole frames to in_queue_ after fixing the format. Receive asks RenderBlock
 * for a block, and RenderBlock picks one of three paths: a straight copy at steady speed ±1, a
 * single ramp, or a split ramp through zero when the speed changes sign. Render moves a fractional
 * position through a work buffer that it refills from the queue, interpolating between adjacent
 * frames, and last_left_/last_right_ carry the last frame across blocks. Need estimates the input
 * a ramp consumes, so a block is rendered only when enough is queued, and otherwise no state
 * changes.
 */
#include "audio/effects_processing/audio_scratch_effector_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/base/threading/thread_biz_id.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {
namespace {

// Input beyond this many queued bytes is dropped by Put with a warning.
constexpr size_t kInQueueBytes = 53760;
// The most bytes one work-buffer refill reads, and the heap allocation size.
constexpr int kWorkBytes = 3840;
// The pool size class asked for; 4096 is at least kWorkBytes, so a refill fits.
constexpr size_t kPoolBlockSize = 4096;
// Extra bytes required beyond Need's estimate. Render spends them one frame at a time once its
// budget runs out, so only one 4-byte stereo frame fits in 6.
constexpr int kPadBytes = 6;
constexpr float kMaxSpeed = 12.0f;

// Matches the new[] in MakeWorkBuffer.
void DeleteHeapBlock(uint8_t* data) {
  delete[] data;
}

// From the memory pool on SDK threads, else from the heap.
PooledBlock MakeWorkBuffer() {
  // The pool is used only on SDK threads, and any failure along the way falls back to the heap.
  // The nothrow new yields null on failure, which Put checks.
  if (base::IsSdkThread()) {
    if (MemoryPool::SizeClass* size_class = MemoryPool::GetSizeClass(kPoolBlockSize)) {
      if (MemoryPool::ThreadCache* cache = MemoryPool::GetThreadCache(size_class)) {
        const MemoryPool::Block block = cache->Take();
        if (block.data)
          return {block.data, size_class->deleter()};
      }
    }
  }
  return {new (std::nothrow) uint8_t[kWorkBytes], &DeleteHeapBlock};
}

void FreeBlock(PooledBlock* block) {
  // Leaves an empty block, so a later call frees nothing.
  if (block->data)
    block->deleter(block->data);
  *block = PooledBlock();
}

}  // namespace

std::unique_ptr<AudioScratchEffector> CreateAudioScratchEffector() {
  return std::make_unique<AudioScratchEffectorImpl>();
}

AudioScratchEffectorImpl::AudioScratchEffectorImpl() = default;

AudioScratchEffectorImpl::~AudioScratchEffectorImpl() {
  FreeBlock(&work_buffer_);
}

void AudioScratchEffectorImpl::StartOverLocked() {
  // The next Put sets the format and buffers up again.
  initialized_ = false;
  in_queue_.reset();
  FreeBlock(&work_buffer_);
  work_samples_ = 0;
  last_left_ = last_right_ = 0;
  position_ = 0.0;
}

void AudioScratchEffectorImpl::SetEnabled(bool enabled) {
  base::AutoLock lock(lock_);
  // Repeating the current value keeps the queued input.
  if (enabled == enabled_)
    return;
  enabled_ = enabled;
  target_speed_ = current_speed_ = 1.0;
  StartOverLocked();
}

bool AudioScratchEffectorImpl::IsEnabled() {
  base::AutoLock lock(lock_);
  return enabled_;
}

void AudioScratchEffectorImpl::SetSpeed(float speed) {
  base::AutoLock lock(lock_);
  if (!enabled_)
    return;
  // The previous target becomes the start of the next ramp, so SetSpeed(2) then SetSpeed(3) before
  // a block ramps 2 to 3. Calling twice with one value gives a steady speed.
  current_speed_ = target_speed_;
  target_speed_ = std::clamp(speed, -kMaxSpeed, kMaxSpeed);
}

void AudioScratchEffectorImpl::Put(const AudioFrame& frame) {
  base::AutoLock lock(lock_);
  // Rendering reads frames as left and right.
  if (frame.channels() != 2 || frame.sample_rate() <= 0)
    return;
  // sample_rate_ starts at 0, so the first frame also starts over; a later format change discards
  // queued input.
  if (frame.sample_rate() != sample_rate_ || frame.channels() != channels_)
    StartOverLocked();
  if (!initialized_) {
    sample_rate_ = frame.sample_rate();
    channels_ = frame.channels();
    in_queue_ = std::make_unique<ByteRingBuffer>(kInQueueBytes);
    work_buffer_ = MakeWorkBuffer();
    // If no work buffer could be had, everything is dropped and the frame is ignored.
    if (!work_buffer_.data) {
      StartOverLocked();
      return;
    }
    initialized_ = true;
  }
  // Whole frames only, so the queue stays aligned on left samples.
  const int frame_bytes = channels_ * 2;
  // A 4001-byte frame queues 4000 bytes.
  const int size = static_cast<int>(frame.size()) / frame_bytes * frame_bytes;
  const int written = in_queue_->Write(frame.data(), size);
  if (written < size) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "Drop frame. data size: %zu",
                     static_cast<size_t>(size - written));
  }
}

std::unique_ptr<AudioFrame> AudioScratchEffectorImpl::Receive() {
  return Receive(20);
}

std::unique_ptr<AudioFrame> AudioScratchEffectorImpl::Receive(int32_t duration_ms) {
  base::AutoLock lock(lock_);
  // Null while disabled or before any frame has set the format.
  if (!enabled_ || !initialized_ || duration_ms <= 0)
    return nullptr;
  // 20 ms at 48000 Hz stereo: 20 * 48000 / 1000 * 2 * 2 = 3840 bytes.
  const int64_t bytes = int64_t{duration_ms} * sample_rate_ / 1000 * channels_ * 2;
  // Caps the allocation at 1 GiB.
  if (bytes <= 0 || bytes > (int64_t{1} << 30))
    return nullptr;
  auto frame = std::make_unique<AudioFrame>(static_cast<size_t>(bytes), sample_rate_, channels_);
  frame->Resize(static_cast<size_t>(bytes));
  // On failure the frame is discarded and the position and speeds stay as they were.
  if (!RenderBlock(reinterpret_cast<int16_t*>(frame->data()), static_cast<int>(bytes)))
    return nullptr;
  return frame;
}

void AudioScratchEffectorImpl::EmptyLocked() {
  // The format and both buffers are kept, so rendering resumes without a new setup.
  if (in_queue_)
    in_queue_->Clear();
  work_samples_ = 0;
  last_left_ = last_right_ = 0;
  position_ = 0.0;
}

void AudioScratchEffectorImpl::Clear() {
  base::AutoLock lock(lock_);
  // The next block starts at the target speed instead of ramping from the old one.
  speed_restart_pending_ = true;
  EmptyLocked();
}

void AudioScratchEffectorImpl::Reset() {
  base::AutoLock lock(lock_);
  enabled_ = false;
  target_speed_ = current_speed_ = 1.0;
  StartOverLocked();
}

double AudioScratchEffectorImpl::position_for_testing() {
  base::AutoLock lock(lock_);
  return position_;
}

double AudioScratchEffectorImpl::target_speed_for_testing() {
  base::AutoLock lock(lock_);
  return target_speed_;
}

int AudioScratchEffectorImpl::QueuedBytes() const {
  return in_queue_ ? static_cast<int>(in_queue_->ReadableSize()) : 0;
}

int64_t AudioScratchEffectorImpl::Need(int64_t frames, double a, double b) const {
  // Distance covered by `frames` steps whose speed moves linearly from `a` to `b`, as an
  // arithmetic sum; it is taken as an absolute value because negative speeds also read forward.
  // For 960 frames at 1 to 1 from position 0.3, this gives trunc(0.3 + 960 - 0) = 960.
  const double span =
      std::fabs(static_cast<double>(frames) * a + static_cast<double>(frames - 1) * (b - a) / 2.0);
  return static_cast<int64_t>(std::trunc(position_ + span - std::floor(position_)));
}

AudioScratchEffectorImpl::Stereo AudioScratchEffectorImpl::FrameAt(int64_t j) const {
  // Only held samples are read; elsewhere the last frame repeats.
  if (j < 0 || j + 1 >= work_samples_)
    return {last_left_, last_right_};
  const auto* work = reinterpret_cast<const int16_t*>(work_buffer_.data);
  return {work[j], work[j + 1]};
}

bool AudioScratchEffectorImpl::RenderBlock(int16_t* out, int nbytes) {
  if (speed_restart_pending_) {
    current_speed_ = target_speed_;
    speed_restart_pending_ = false;
  }
  const double c = current_speed_;
  const double t = target_speed_;
  const int frame_bytes = channels_ * 2;
  // 3840 bytes of stereo give 960 frames.
  const int64_t frames = (nbytes / channels_) / 2;
  // Opposite signs: the first half slows from `c` to 0 and the second speeds up from 0 to `t`,
  // each with 12 bytes of slack.
  if (c * t < 0) {
    const int64_t rise = Need(frames, 0.0, t);
    const int64_t fall = Need(frames, c, 0.0);
    const int64_t required =
        (rise > 0 ? rise * frame_bytes + 12 : 12) + (fall > 0 ? fall * frame_bytes : 0);
    if (QueuedBytes() < required)
      return false;
    // Halves on a frame boundary, so the second starts with a left sample.
    const int first = nbytes / frame_bytes / 2 * frame_bytes;
    Render(out, first, c, 0.0);
    // When held, the frame where the slowdown stopped seeds last_left_/last_right_ for the second
    // half.
    const int64_t j = channels_ * static_cast<int64_t>(std::ceil(position_));
    if (j >= 0 && j + 1 < work_samples_) {
      const Stereo frame = FrameAt(j);
      last_left_ = frame.left;
      last_right_ = frame.right;
    }
    // `out` counts 16-bit samples, so the byte offset is halved.
    Render(out + first / 2, nbytes - first, 0.0, t);
  } else if (t == c && (t == 1.0 || t == -1.0)) {
    if (QueuedBytes() < nbytes)
      return false;
    in_queue_->Read(reinterpret_cast<uint8_t*>(out), nbytes);
    // The work buffer counts as empty and the position returns to 0, so the next ramp refills from
    // where this copy ended.
    work_samples_ = 0;
    position_ = 0.0;
    if (nbytes >= 4) {
      // The block's last frame (left sample at nbytes / 2 - 2) becomes the carried frame.
      last_left_ = out[nbytes / 2 - 2];
      last_right_ = out[nbytes / 2 - 1];
    }
  } else {
    const int64_t need = Need(frames, c, t);
    const int64_t required = (need > 0 ? need * frame_bytes : 0) + kPadBytes;
    if (QueuedBytes() < required)
      return false;
    Render(out, nbytes, c, t);
  }
  // The next block starts from this block's end speed unless SetSpeed moves it.
  current_speed_ = t;
  return true;
}

void AudioScratchEffectorImpl::Render(int16_t* out, int nbytes, double a, double b) {
  // Zero or one byte is too little for a sample, so it is just zeroed.
  if (nbytes < 2) {
    std::memset(out, 0, static_cast<size_t>(std::max(nbytes, 0)));
    return;
  }
  const int samples = nbytes / 2;
  const int64_t frames = (nbytes / channels_) / 2;
  double s = std::fabs(a);
  // This equals (b - a) / frames. For 480 frames going from -1 to 0 it is +1/480, negated to
  // -1/480, so the magnitude `s` falls from 1 to 0.
  double step = (b - a) * channels_ * 2 / nbytes;
  if (a < 0 || b < 0)
    step = -step;
  // Bytes the refills may read before switching to the pad.
  int64_t budget = std::max<int64_t>(Need(frames, a, b) * channels_ * 2, 0);
  int pad = kPadBytes;
  // The position is in frames, relative to the start of the work buffer.
  double p = position_;
  Stereo cur{last_left_, last_right_};
  Stereo next = cur;
  int k = 0;
  // Steps one frame at a time while both of its samples fit.
  for (; k + 1 < samples; k += channels_) {
    int64_t i = static_cast<int64_t>(std::floor(p));
    // A position before the buffer start, after a refill moved it back, interpolates from the
    // carried frame to the first held one.
    if (i < 0) {
      cur = {last_left_, last_right_};
      next = FrameAt(0);
    } else {
      int64_t j = channels_ * i;
      // Both this frame and the next are held.
      if (j + 3 < work_samples_) {
        cur = FrameAt(j);
        next = FrameAt(j + 2);
      } else {
        if (j + 1 < work_samples_)
          cur = FrameAt(j);
        // The work buffer is used up: refill it from the queue.
        while (channels_ * static_cast<int64_t>(std::floor(p)) + 3 >= work_samples_) {
          int amount;
          if (budget > 0) {
            amount = static_cast<int>(std::min<int64_t>(budget, kWorkBytes));
          } else if (pad >= channels_ * 2) {
            // Whole frames only: a lone sample would shift the channels of
            // everything read after it.
            amount = channels_ * 2;
            pad -= amount;
          } else {
            break;
          }
          const int got = in_queue_->Read(work_buffer_.data, amount);
          budget -= amount;
          // Each read replaces the buffer, so the position moves back by the frames it held: 961.4
          // over 960 held frames becomes 1.4 in the new buffer.
          p -= work_samples_ / channels_;
          work_samples_ = got / 2;
          // With an empty queue FrameAt repeats the last frame.
          if (got == 0)
            break;
        }
        i = static_cast<int64_t>(std::floor(p));
        j = channels_ * i;
        if (i >= 0)
          cur = FrameAt(j);
        // Allows i = -1, whose next frame is the buffer's first.
        if (j >= -2)
          next = FrameAt(j + 2);
      }
    }
    // A fraction of 0.25 between 100 and 104 gives 101.
    const double f = p - std::floor(p);
    out[k] = static_cast<int16_t>(cur.left + (next.left - cur.left) * f);
    out[k + 1] = static_cast<int16_t>(cur.right + (next.right - cur.right) * f);
    // Later repeats use the last frame actually read.
    last_left_ = cur.left;
    last_right_ = cur.right;
    p += s;
    s += step;
  }
  // Zeroes any odd last sample left unwritten.
  std::fill(out + k, out + samples, int16_t{0});
  position_ = p;
}

}  // namespace tamrel::audio
