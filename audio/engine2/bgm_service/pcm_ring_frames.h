// What the data providers serve from their PcmRingBuffer: frames of 48000 Hz
// stereo 16-bit PCM (192 bytes per ms) and the end of the play range.
// Any thread, as the ring.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_PCM_RING_FRAMES_H_
#define AUDIO_ENGINE2_BGM_SERVICE_PCM_RING_FRAMES_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/bgm_service/pcm_ring_buffer.h"

namespace tamrel::audio {

inline constexpr int64_t kPcmBytesPerMs = 192;
inline constexpr int32_t kPcmSampleRate = 48000;
inline constexpr int32_t kPcmChannels = 2;
inline constexpr int64_t kPcmEndMarginBytes = 3840;  // 20 ms
inline constexpr int64_t kPcmSampleFrameBytes = 4;

// The play range [start, end) of a resource of `duration_ms`: start within
// the resource; an end from `end_floor_ms` up to before the duration taken as
// given (not below start), any other end meaning the duration.
std::pair<int64_t, int64_t> ClampPlayRange(int64_t start_ms,
                                           int64_t end_ms,
                                           int64_t duration_ms,
                                           int64_t end_floor_ms);

// `duration_ms` from the read position on (forward), or the `duration_ms`
// before it (backward: the read position moves back); null unless duration_ms
// > 0 and the bytes are held.
std::shared_ptr<AudioFrame> ReadPcmFrame(PcmRingBuffer& ring, int64_t duration_ms, bool backward);

// ReadPcmFrame forward; once `at_resource_end` (everything up to the end of
// the resource is held) and fewer than `duration_ms` are left, what is left,
// padded with silence to `duration_ms`: the last frame of a file is played.
std::shared_ptr<AudioFrame> ReadPcmFrameForward(PcmRingBuffer& ring, int64_t duration_ms,
                                                bool at_resource_end);

// A range ending before the end of the file ends within 20 ms of its end; one
// running to the end once nothing is left to read.
bool IsPcmRangeEnd(PcmRingBuffer& ring, int64_t range_end_ms, int64_t duration_ms);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_PCM_RING_FRAMES_H_
