/*
 * Turns the ring's bytes into AudioFrames of whole milliseconds of 48 kHz stereo 16-bit PCM, and
 * decides play ranges and their ends. ReadPcmFrame checks the readable or behind count before
 * allocating. ReadPcmFrameForward falls back to a silence-padded tail once the resource end is
 * held. IsPcmRangeEnd compares the read position in bytes with the range end.
 */
#include "audio/engine2/bgm_service/pcm_ring_frames.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tamrel::audio {

std::pair<int64_t, int64_t> ClampPlayRange(int64_t start_ms,
                                           int64_t end_ms,
                                           int64_t duration_ms,
                                           int64_t end_floor_ms) {
  const int64_t start = std::min(std::max<int64_t>(start_ms, 0), duration_ms);
  // With duration 1000 and floor 100: start -50 becomes 0, end 300 stays 300, and ends of 50 or
  // 1200 become 1000. Start 500 with end 300 gives end 500.
  const int64_t end =
      end_ms >= end_floor_ms && end_ms < duration_ms ? std::max(start, end_ms) : duration_ms;
  return {start, end};
}

std::shared_ptr<AudioFrame> ReadPcmFrame(PcmRingBuffer& ring, int64_t duration_ms, bool backward) {
  // Rejects durations whose byte count would overflow int64_t.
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

std::shared_ptr<AudioFrame> ReadPcmFrameForward(PcmRingBuffer& ring, int64_t duration_ms,
                                                bool at_resource_end) {
  std::shared_ptr<AudioFrame> frame = ReadPcmFrame(ring, duration_ms, /*backward=*/false);
  if (frame || !at_resource_end || duration_ms <= 0 ||
      duration_ms > std::numeric_limits<int64_t>::max() / kPcmBytesPerMs) {
    return frame;
  }
  const int64_t bytes = duration_ms * kPcmBytesPerMs;
  // A seek on another thread may have made more readable since the full read
  // failed: never more than the frame holds.
  const int64_t left =
      std::min(ring.readable_bytes() / kPcmSampleFrameBytes * kPcmSampleFrameBytes, bytes);
  if (left <= 0)
    return nullptr;
  frame = std::make_shared<AudioFrame>(static_cast<size_t>(bytes), kPcmSampleRate, kPcmChannels);
  frame->Resize(static_cast<size_t>(bytes));
  if (!ring.Read(frame->data(), left))
    return nullptr;
  // The rest of the frame becomes silence, so the frame keeps its full duration.
  std::memset(frame->data() + left, 0, static_cast<size_t>(bytes - left));
  return frame;
}

bool IsPcmRangeEnd(PcmRingBuffer& ring, int64_t range_end_ms, int64_t duration_ms) {
  if (range_end_ms < duration_ms)
    return ring.read_position() + kPcmEndMarginBytes > range_end_ms * kPcmBytesPerMs;
  return ring.readable_bytes() < kPcmSampleFrameBytes;
}

}  // namespace tamrel::audio
