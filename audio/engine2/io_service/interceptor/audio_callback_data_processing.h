// Delivers the frames of one interception point to the listeners of one
// (callback format, read-only) pair: the frame itself, a private copy, or
// blocks converted into the callback format; for writable listeners at
// another format, their blocks are converted back into the stream.
//
// Owned by an AudioInterceptorFilter and used under its lock.
#ifndef AUDIO_ENGINE2_IO_SERVICE_INTERCEPTOR_AUDIO_CALLBACK_DATA_PROCESSING_H_
#define AUDIO_ENGINE2_IO_SERVICE_INTERCEPTOR_AUDIO_CALLBACK_DATA_PROCESSING_H_

#include <memory>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/io_service/interceptor/audio_interceptor.h"
#include "audio/engine2/io_service/interceptor/callback_format_converter.h"

namespace tamrel::audio {

// Where a processing object delivers its blocks.
class AudioCallbackDataReceiver {
 public:
  virtual void OnConvertedFrame(AudioFrame* frame) = 0;

 protected:
  virtual ~AudioCallbackDataReceiver() = default;
};

class AudioCallbackDataProcessing {
 public:
  // `owner` outlives the object.
  explicit AudioCallbackDataProcessing(AudioCallbackDataReceiver* owner);
  ~AudioCallbackDataProcessing();
  AudioCallbackDataProcessing(const AudioCallbackDataProcessing&) = delete;
  AudioCallbackDataProcessing& operator=(const AudioCallbackDataProcessing&) = delete;

  // False (and a log line) for a format outside the supported rates, more
  // than two channels, or a block size outside 40-8192; zero fields pass.
  bool SetCallbackFormat(const AudioCallbackFormat& format);
  const AudioCallbackFormat& callback_format() const { return callback_format_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  bool IsReadOnly() const { return read_only_; }

  // Delivers `frame` (with data) to the owner in the callback format. A
  // writable object at another format overwrites the frame with the
  // listeners' converted-back audio, or with silence until a whole block
  // has come back.
  void Process(AudioFrame* frame);

 private:
  // Delivers the blocks the output converter holds now; each then goes on to
  // `back`, when given, as the listeners left it.
  void DeliverConvertedBlocks(CallbackFormatConverter* back);

  AudioCallbackDataReceiver* const owner_;
  AudioCallbackFormat callback_format_;
  bool read_only_ = true;
  AudioFrame scratch_;
  AudioCallbackFormat output_format_;
  std::unique_ptr<CallbackFormatConverter> output_converter_;
  AudioCallbackFormat input_format_;
  std::unique_ptr<CallbackFormatConverter> back_converter_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_INTERCEPTOR_AUDIO_CALLBACK_DATA_PROCESSING_H_
