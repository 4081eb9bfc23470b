#include "testing/speech/speech_audio_loop.h"

namespace tamrel::test {

SpeechAudioLoop::SpeechAudioLoop(const IoServiceLoopOptions& options, SpeechTestClock* clock)
    : clock_(clock), io_(options, &clock->clock()) {
  io_.recorder().SetBlockSource(
      [](int16_t* block, int64_t frames, int32_t channels) {
        std::fill(block, block + frames * channels, 0);
      });
  io_.AnnounceRoute();
}

SpeechAudioLoop::~SpeechAudioLoop() {
  io_.recorder().SetBlockSource(nullptr);
}

void SpeechAudioLoop::Capture(const PcmBlockSource& source) {
  io_.recorder().SetBlockSource(source.AsBlockSource());
}

void SpeechAudioLoop::Run(int64_t ms) {
  for (int64_t elapsed = 0; elapsed < ms; elapsed += IoServiceLoop::kTickMs) {
    // The IO loop's own first tick does not move the clock; later ones are
    // moved here, so that timers and queues keep pace with the audio.
    if (!first_tick_)
      clock_->AdvanceMs(IoServiceLoop::kTickMs);
    first_tick_ = false;
    io_.MoveDevices();
    clock_->RunUntilIdle();
  }
}

}  // namespace tamrel::test
