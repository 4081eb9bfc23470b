/*
 * Applies an external enhancement chain's automatic gain and voice-activity processing to
 * background-music frames through a table of function pointers. kLibraryChain binds the library's
 * functions, and another table can be injected through the constructor. The handle is created
 * lazily on the first non-null frame, given its gain config once, and freed through the chain's
 * free function. Each frame re-sends the voice-activity config, then processes its 16-bit samples
 * in place.
 */
#include "audio/engine2/bgm_service/audio_bgm_volume_equalizer.h"

#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

const AudioBgmVolumeEqualizer::ChainFunctions AudioBgmVolumeEqualizer::kLibraryChain = {
    &RuvoAudioEnhance_Create, &RuvoAudioEnhance_SetConfig, &RuvoAudioEnhance_Process,
    &RuvoAudioEnhance_ResetAgcState, &RuvoAudioEnhance_Free};

AudioBgmVolumeEqualizer::AudioBgmVolumeEqualizer(const ChainFunctions& chain) : chain_(chain) {}

AudioBgmVolumeEqualizer::~AudioBgmVolumeEqualizer() = default;

void AudioBgmVolumeEqualizer::Process(AudioFrame* frame) {
  if (!frame)
    return;
  if (!handle_) {
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "create dsp handle.");
    handle_ = chain_.create(1, 1, 1);
    // If creation fails, the frame passes through untouched and creation is retried on the next
    // frame.
    if (!handle_)
      return;
    handle_owner_ = std::shared_ptr<RuvoAudioEnhance>(handle_, chain_.free);
    const RuvoAgcConfig agc = {0, 0, 0.0f};
    chain_.set_config(handle_, RUVO_ENHANCE_REQUEST_AGC, &agc);
  }
  const RuvoAivadConfig aivad = {0, 2, "", ""};
  chain_.set_config(handle_, RUVO_ENHANCE_REQUEST_AIVAD, &aivad);
  chain_.process(handle_, reinterpret_cast<int16_t*>(frame->data()), frame->sample_rate(),
                 frame->channels(), frame->SamplesPerChannel());
}

void AudioBgmVolumeEqualizer::Reset() {
  // Without a handle there is no gain state to reset.
  if (!handle_)
    return;
  LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, "reset state.");
  chain_.reset_agc_state(handle_);
}

}  // namespace tamrel::audio
