/*
 * Implements the accessors over the plain structs of core_media.h, plus a time-scale conversion.
 * Each accessor tolerates a null argument and answers null, zero or an invalid time instead of
 * failing. Pointers handed out point into the buffer itself, so they stay valid only while the
 * buffer lives.
 */
#include "platform/screen_capture/core_media.h"

#include <cmath>

namespace screen_capture {

// For example, value 3 at scale 2 (1.5) converted to scale 1000 gives 1500. Value 2 at scale 3
// converted to scale 1 is 0.667, which rounds to 1 but truncates to 0. A non-positive scale on
// either side yields CMTime(), whose timescale 0 marks it invalid.
CMTime CMTimeConvertScale(CMTime time, int32_t timescale, CMTimeRoundingMethod method) {
  if (time.timescale <= 0 || timescale <= 0)
    return CMTime();
  // Exact in long double for the values a stream produces (sample counts).
  const long double scaled =
      static_cast<long double>(time.value) * timescale / static_cast<long double>(time.timescale);
  const long double rounded = method == CMTimeRoundingMethod::kRoundHalfAwayFromZero
                                  ? std::round(scaled)
                                  : std::trunc(scaled);
  return CMTime{static_cast<int64_t>(rounded), timescale};
}

bool CMSampleBufferIsValid(const CMSampleBuffer* buffer) {
  return buffer != nullptr && buffer->valid;
}

const CMAudioFormatDescription* CMSampleBufferGetFormatDescription(const CMSampleBuffer* buffer) {
  // Points into the optional held by the buffer, not at a copy.
  return buffer != nullptr && buffer->format ? &*buffer->format : nullptr;
}

const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(
    const CMAudioFormatDescription* description) {
  return description != nullptr ? &description->stream_description : nullptr;
}

int64_t CMSampleBufferGetNumSamples(const CMSampleBuffer* buffer) {
  return buffer != nullptr ? buffer->num_samples : 0;
}

const CMBlockBuffer* CMSampleBufferGetDataBuffer(const CMSampleBuffer* buffer) {
  return buffer != nullptr && buffer->data ? &*buffer->data : nullptr;
}

size_t CMBlockBufferGetDataLength(const CMBlockBuffer* block) {
  return block != nullptr ? block->bytes.size() : 0;
}

OSStatus CMBlockBufferGetDataPointer(const CMBlockBuffer* block, size_t offset,
                                     size_t* length_at_offset, size_t* total_length,
                                     char** data_pointer) {
  // Because the test is offset >= size, an empty block fails even at offset 0.
  if (block == nullptr || offset >= block->bytes.size())
    return kCMBlockBufferBadOffsetParameterErr;
  if (length_at_offset != nullptr)
    *length_at_offset = block->bytes.size() - offset;
  if (total_length != nullptr)
    *total_length = block->bytes.size();
  if (data_pointer != nullptr) {
    // Callers read through it; the buffer itself stays immutable.
    *data_pointer = const_cast<char*>(reinterpret_cast<const char*>(block->bytes.data())) + offset;
  }
  return 0;
}

CMTime CMSampleBufferGetPresentationTimeStamp(const CMSampleBuffer* buffer) {
  return buffer != nullptr ? buffer->presentation_time : CMTime();
}

}  // namespace screen_capture
