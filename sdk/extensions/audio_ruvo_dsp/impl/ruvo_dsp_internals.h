// Reaches state of the DSP extension's helpers that nothing in the system
// sets yet (the application scene of the ASD decider, also the one the
// configuration decider owns; capture frames queued into the capture cache),
// so that the rules behind it can be exercised.
// Not for production code.
#ifndef SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_INTERNALS_H_
#define SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_INTERNALS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_config_decider.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_asd_decider.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_capture_cache_buffer.h"

namespace tamrel {

struct RuvoDspInternals {
  struct CacheCounts {
    int32_t queued;
    int32_t processed;
    int32_t overflow;
    size_t input_frames;
    size_t processed_frames;
  };

  static void SetAppScene(RuvoAsdDecider& decider, int32_t app_scene) {
    decider.app_scene_ = app_scene;
  }
  // Null before the first decision.
  static RuvoAsdDecider* AsdDeciderOf(AudioRuvoDspConfigDecider& decider) {
    return decider.asd_decider_.get();
  }

  // Queues a capture frame as the capture side would.
  static void QueueCaptureFrame(RuvoCaptureCacheBuffer& cache,
                                std::unique_ptr<audio::AudioFrame> frame) {
    cache.input_.push_back(std::move(frame));
    ++cache.queued_count_;
  }
  static CacheCounts Counts(const RuvoCaptureCacheBuffer& cache) {
    return {cache.queued_count_, cache.processed_count_, cache.overflow_count_,
            cache.input_.size(), cache.processed_.size()};
  }
};

}  // namespace tamrel

#endif  // SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_INTERNALS_H_
