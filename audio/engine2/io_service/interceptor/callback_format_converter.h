// Converts a stream of PCM frames into blocks of one callback format: input
// is cut into chunks whose rate conversion gives whole samples, resampled,
// queued and handed out one block at a time. Owned and used by one thread
// at a time (the interceptor filter's lock).
#ifndef AUDIO_ENGINE2_IO_SERVICE_INTERCEPTOR_CALLBACK_FORMAT_CONVERTER_H_
#define AUDIO_ENGINE2_IO_SERVICE_INTERCEPTOR_CALLBACK_FORMAT_CONVERTER_H_

#include <cstdint>
#include <memory>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_frame_ring_queue.h"
#include "audio/engine2/audio_resample_interface.h"
#include "audio/engine2/io_service/interceptor/audio_interceptor.h"

namespace tamrel::audio {

class CallbackFormatConverter {
 public:
  // `target` has no zero field.
  explicit CallbackFormatConverter(const AudioCallbackFormat& target);
  ~CallbackFormatConverter();
  CallbackFormatConverter(const CallbackFormatConverter&) = delete;
  CallbackFormatConverter& operator=(const CallbackFormatConverter&) = delete;

  // Takes PCM16 frames with data; anything else is ignored. A new rate or
  // channel count drops input still waiting for a whole chunk.
  void Push(const AudioFrame& frame);
  // Whole blocks of the target format ready to pop.
  int32_t AvailableFrames() const;
  // One block of the target format, or null.
  std::unique_ptr<AudioFrame> Pop();

  // Samples per channel converted at a time; 0 before the first frame.
  int32_t chunk_samples() const { return chunk_samples_; }

 private:
  int32_t BlockBytes() const;
  void Convert(const AudioFrame& block);

  const AudioCallbackFormat target_;
  AudioFrame converted_;
  std::unique_ptr<AudioResampleInterface> resampler_;
  AudioFrameRingQueue output_queue_;
  AudioFrameRingQueue input_queue_;
  AudioCallbackFormat last_input_;
  int32_t chunk_samples_ = 0;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_INTERCEPTOR_CALLBACK_FORMAT_CONVERTER_H_
