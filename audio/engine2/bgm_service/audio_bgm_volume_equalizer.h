// Evens out the loudness of background music: each playout frame runs, in
// place, through an automatic gain control chain of the signal processing
// library, made on the first frame. The chain accepts 20 ms frames at 16, 32,
// 44.1 or 48 kHz, mono or stereo; other frames pass unchanged. No lock: one
// thread at a time (the one producing its sources' playout frames).
#ifndef AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_VOLUME_EQUALIZER_H_
#define AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_VOLUME_EQUALIZER_H_

#include <cstdint>
#include <memory>

#include "audio/engine2/audio_frame.h"
#include "src/ruvo_audio_enhance.h"

namespace tamrel::audio {

class AudioBgmVolumeEqualizer {
 public:
  // The chain's entry points; tests replace them with a recording fake.
  struct ChainFunctions {
    RuvoAudioEnhance* (*create)(int use_32k, int linear_filter_type, int low_power_delay);
    void (*set_config)(RuvoAudioEnhance* handle, int request, const void* record);
    void (*process)(RuvoAudioEnhance* handle, int16_t* pcm, int rate, int channels,
                    int samples_per_channel);
    void (*reset_agc_state)(RuvoAudioEnhance* handle);
    void (*free)(RuvoAudioEnhance* handle);
  };
  // The signal processing library's own.
  static const ChainFunctions kLibraryChain;

  explicit AudioBgmVolumeEqualizer(const ChainFunctions& chain = kLibraryChain);
  ~AudioBgmVolumeEqualizer();
  AudioBgmVolumeEqualizer(const AudioBgmVolumeEqualizer&) = delete;
  AudioBgmVolumeEqualizer& operator=(const AudioBgmVolumeEqualizer&) = delete;

  // Null does nothing. Without a chain (creation failed) the frame stays as
  // it is and creation is tried again with the next one.
  void Process(AudioFrame* frame);
  // Starts the gain control afresh; nothing before the first frame.
  void Reset();

 private:
  const ChainFunctions chain_;
  RuvoAudioEnhance* handle_ = nullptr;
  std::shared_ptr<RuvoAudioEnhance> handle_owner_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_VOLUME_EQUALIZER_H_
