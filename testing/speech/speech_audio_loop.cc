#include "testing/speech/speech_audio_loop.h"

#include <gtest/gtest.h>

#include "audio/engine2/io_service/audio_io_service.h"
#include "tamrel_base/service_registry.h"

namespace tamrel::test {
namespace {

constexpr int32_t kIoServiceId = 5;

// The service the registry is being given (one loop at a time).
std::shared_ptr<AudioIOService>& Registering() {
  static auto* service = new std::shared_ptr<AudioIOService>();
  return *service;
}

std::shared_ptr<AudioIOService> MakeRegistering() {
  return Registering();
}

}  // namespace

SpeechAudioLoop::SpeechAudioLoop(const IoServiceLoopOptions& options, SpeechTestClock* clock)
    : clock_(clock), io_(options, &clock->clock()) {
  io_.recorder().SetBlockSource(
      [](int16_t* block, int64_t frames, int32_t channels) {
        std::fill(block, block + frames * channels, 0);
      });
  io_.AnnounceRoute();
  // Code under test asks the loop's registry for the IO service: it must
  // find the loop's own instead of making a second one.
  Registering() = io_.service();
  SettableServiceFactory<AudioIOService>::Set(&MakeRegistering);
  std::shared_ptr<AudioIOService> registered;
  EXPECT_TRUE(ServiceRegistry::GetOrCreate<AudioIOService>(registry(), kIoServiceId, registered));
  SettableServiceFactory<AudioIOService>::Set(nullptr);
  Registering().reset();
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
