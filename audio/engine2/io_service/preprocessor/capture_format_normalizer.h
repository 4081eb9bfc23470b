// The one rule by which captured audio enters processing: 16 kHz when the
// device runs at 16 kHz or less, else 48 kHz; at most two channels. The 3A
// stage and ear monitoring both see captured audio in this form.
//
// One thread at a time per instance; the resampler and its scratch frame are
// made on first need and reused.
#ifndef AUDIO_ENGINE2_IO_SERVICE_PREPROCESSOR_CAPTURE_FORMAT_NORMALIZER_H_
#define AUDIO_ENGINE2_IO_SERVICE_PREPROCESSOR_CAPTURE_FORMAT_NORMALIZER_H_

#include <memory>

#include "audio/engine2/audio_common_types.h"
#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_resample_interface.h"

namespace tamrel::audio {

class CaptureFormatNormalizer {
 public:
  // The rate and channel count a frame of `sample_rate` and `channels` is
  // processed at.
  static AudioFormat TargetFormat(int sample_rate, int channels);

  CaptureFormatNormalizer();
  ~CaptureFormatNormalizer();
  CaptureFormatNormalizer(const CaptureFormatNormalizer&) = delete;
  CaptureFormatNormalizer& operator=(const CaptureFormatNormalizer&) = delete;

  // Converts the frame's samples in place when its format is not the target;
  // a frame already in the target format is left untouched.
  void Normalize(AudioFrame* frame);

 private:
  std::unique_ptr<AudioResampleInterface> resampler_;
  std::unique_ptr<AudioFrame> scratch_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_PREPROCESSOR_CAPTURE_FORMAT_NORMALIZER_H_
