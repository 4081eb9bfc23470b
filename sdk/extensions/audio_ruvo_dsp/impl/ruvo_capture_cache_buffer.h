// Capture frames that wait to be processed on the playout path, and the
// frames already processed there, with counters that notice when captured
// frames run away from processing: once that has been seen 101 times both
// queues are dropped.
//
// Owned by the DSP extension filter and used on its audio thread only; no
// locks.
#ifndef SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_CAPTURE_CACHE_BUFFER_H_
#define SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_CAPTURE_CACHE_BUFFER_H_

#include <cstdint>
#include <deque>
#include <memory>

#include "audio/engine2/audio_frame.h"

namespace tamrel {

class RuvoCaptureCacheBuffer {
 public:
  // Queued minus processed frames at which a processed frame counts as an
  // overflow, and the overflow count that drops the queues.
  static constexpr int32_t kOverflowLead = 4;
  static constexpr int32_t kOverflowsBeforeClean = 101;

  RuvoCaptureCacheBuffer() = default;
  RuvoCaptureCacheBuffer(const RuvoCaptureCacheBuffer&) = delete;
  RuvoCaptureCacheBuffer& operator=(const RuvoCaptureCacheBuffer&) = delete;

  // No capture frame waits.
  bool IsEmpty() const { return input_.empty(); }
  // The oldest waiting capture frame; null when none waits.
  std::unique_ptr<audio::AudioFrame> Pop();
  // Takes a processed frame. Counts an overflow while the capture side leads
  // by kOverflowLead frames or more, and cleans at kOverflowsBeforeClean.
  // The first use after a clean is announced in the log.
  void PushProcessed(std::unique_ptr<audio::AudioFrame> frame);
  // Drops both queues and sets the counters back to 0.
  void Clean();

 private:
  friend struct RuvoDspInternals;

  std::deque<std::unique_ptr<audio::AudioFrame>> input_;
  std::deque<std::unique_ptr<audio::AudioFrame>> processed_;
  int32_t queued_count_ = 0;
  int32_t processed_count_ = 0;
  int32_t overflow_count_ = 0;
  bool announced_ = false;
};

}  // namespace tamrel

#endif  // SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_CAPTURE_CACHE_BUFFER_H_
