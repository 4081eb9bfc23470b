#include "audio/engine2/bgm_service/pcm_ring_frames.h"

#include <algorithm>
#include <limits>

namespace tamrel::audio {

std::pair<int64_t, int64_t> ClampPlayRange(int64_t start_ms,
                                           int64_t end_ms,
                                           int64_t duration_ms,
                                           int64_t end_floor_ms) {
  const int64_t start = std::min(std::max<int64_t>(start_ms, 0), duration_ms);
  const int64_t end =
      end_ms >= end_floor_ms && end_ms < duration_ms ? std::max(start, end_ms) : duration_ms;
  return {start, end};
}

std::shared_ptr<AudioFrame> ReadPcmFrame(PcmRingBuffer& ring, int64_t duration_ms, bool backward) {
  if (duration_ms <= 0 || duration_ms > std::numeric_limits<int64_t>::max() / kPcmBytesPerMs)
    return nullptr;
  const int64_t bytes = duration_ms * kPcmBytesPerMs;
  // Checked first so that a miss allocates nothing.
  if ((backward ? ring.behind_bytes() : ring.readable_bytes()) < bytes)
    return nullptr;
  auto frame =
      std::make_shared<AudioFrame>(static_cast<size_t>(bytes), kPcmSampleRate, kPcmChannels);
  frame->Resize(static_cast<size_t>(bytes));
  const bool read =
      backward ? ring.ReadBackward(frame->data(), bytes) : ring.Read(frame->data(), bytes);
  return read ? frame : nullptr;
}

bool IsPcmRangeEnd(PcmRingBuffer& ring, int64_t range_end_ms, int64_t duration_ms) {
  if (range_end_ms < duration_ms)
    return ring.read_position() + kPcmEndMarginBytes > range_end_ms * kPcmBytesPerMs;
  return ring.readable_bytes() < kPcmEndMarginBytes;
}

}  // namespace tamrel::audio
