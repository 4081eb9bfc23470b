// In-place operations a background-music source applies to its 16-bit
// interleaved frames.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_BGM_SOURCE_FRAMES_H_
#define AUDIO_ENGINE2_BGM_SERVICE_BGM_SOURCE_FRAMES_H_

#include <memory>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_resample_interface.h"

namespace tamrel::audio {

// Sample frame i swaps with sample frame n-1-i, the channels of a sample
// frame staying together.
void ReverseSampleFrames(AudioFrame* frame);

// Every sample is 0 (an empty frame counts as silent).
bool IsSilentFrame(const AudioFrame& frame);

// Stereo frames only: 1 copies left over right, 2 right over left, 3 puts the
// mono mixdown (through `*mixdown`, made on first use) in both channels; any
// other channel leaves the frame as it is.
void ApplyBgmActiveChannel(AudioFrame* frame,
                           int32_t channel,
                           std::unique_ptr<AudioResampleInterface>* mixdown);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_BGM_SOURCE_FRAMES_H_
