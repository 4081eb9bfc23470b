// A small stand-in for the media sample buffers a screen-capture stream
// delivers: a time value with its scale, a sample buffer with its audio
// format description, sample count, data block and presentation time, and
// the calls a client makes on them.
//
// A buffer is immutable once made; any thread may read it.
#ifndef PLATFORM_SCREEN_CAPTURE_CORE_MEDIA_H_
#define PLATFORM_SCREEN_CAPTURE_CORE_MEDIA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio_hw_sim/core_audio_types.h"

namespace screen_capture {

struct CMTime {
  int64_t value = 0;
  int32_t timescale = 0;  // 0: invalid
};

enum class CMTimeRoundingMethod { kRoundHalfAwayFromZero, kRoundTowardZero };

// `time` in units of 1 / `timescale`; an invalid time or scale stays invalid.
CMTime CMTimeConvertScale(CMTime time, int32_t timescale, CMTimeRoundingMethod method);

struct CMAudioFormatDescription {
  AudioStreamBasicDescription stream_description{};
};

struct CMBlockBuffer {
  std::vector<uint8_t> bytes;
};

struct CMSampleBuffer {
  bool valid = true;
  std::optional<CMAudioFormatDescription> format;  // none for pictures
  int64_t num_samples = 0;                         // frames
  std::optional<CMBlockBuffer> data;               // none: a buffer without data
  CMTime presentation_time;
};

using CMSampleBufferRef = std::shared_ptr<const CMSampleBuffer>;

bool CMSampleBufferIsValid(const CMSampleBuffer* buffer);
// Null when the buffer has no format description.
const CMAudioFormatDescription* CMSampleBufferGetFormatDescription(const CMSampleBuffer* buffer);
const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(
    const CMAudioFormatDescription* description);
int64_t CMSampleBufferGetNumSamples(const CMSampleBuffer* buffer);
// Null when the buffer carries no data.
const CMBlockBuffer* CMSampleBufferGetDataBuffer(const CMSampleBuffer* buffer);
size_t CMBlockBufferGetDataLength(const CMBlockBuffer* block);
// The bytes from `offset`: 0, or -12773 (kCMBlockBufferBadOffsetParameter)
// past the end or for an empty block; null outputs are skipped.
OSStatus CMBlockBufferGetDataPointer(const CMBlockBuffer* block, size_t offset,
                                     size_t* length_at_offset, size_t* total_length,
                                     char** data_pointer);
CMTime CMSampleBufferGetPresentationTimeStamp(const CMSampleBuffer* buffer);

inline constexpr OSStatus kCMBlockBufferBadOffsetParameterErr = -12773;

}  // namespace screen_capture

#endif  // PLATFORM_SCREEN_CAPTURE_CORE_MEDIA_H_
