/*
 * Drives the audio I/O service in ticks of a virtual clock with a test recorder and player: each
 * tick moves the clock, lets the player take one buffer and the recorder hand over one block, then
 * runs the preprocess and main queues until idle. The devices are installed before the service is
 * created, and the destructor takes everything down in reverse order.
 */
#include "testing/audio/io_service_loop.h"

#include <gtest/gtest.h>

#include "audio/engine2/audio_records.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/thread_manager.h"
#include "testing/base/run_until_idle.h"

namespace tamrel::test {
namespace {

// The business id of the preprocess queue.
constexpr uint32_t kPreprocessQueue = 101;
// The route event of the audio listeners (from unknown to speakerphone).
constexpr uint32_t kRouteChangedEvent = audio::AudioIOServiceImpl::kRouteChangedEvent;

}  // namespace

IoServiceLoop::IoServiceLoop(const IoServiceLoopOptions& options,
                             base::test::ScopedVirtualClock* clock)
    : clock_(clock) {
  recorder_ = std::make_shared<FakePlatformRecorder>(options.capture_rate,
                                                     options.capture_channels,
                                                     static_cast<int32_t>(kTickMs));
  // Each request covers one tick of playout: 48000 Hz and a 10 ms tick give 480 samples per
  // channel.
  player_ = std::make_shared<FakePlatformPlayer>(
      options.playout_rate, options.playout_channels,
      static_cast<int32_t>(options.playout_rate * kTickMs / 1000));
  devices_ = FakeAudioDeviceService::Create(recorder_, player_);
  FakeAudioDeviceService::Install(devices_);
  registry_ = std::make_unique<ServiceRegistry>();
  service_ = audio::AudioIOServiceImpl::Create(registry_.get());
  service_->Init();
}

IoServiceLoop::~IoServiceLoop() {
  // Pending tasks run first, so none of them reach the service after it is gone.
  Drain();
  // The service was created with registry_.get(), so it must go before the registry.
  service_.reset();
  registry_.reset();
  FakeAudioDeviceService::Install(nullptr);
  devices_.reset();
  recorder_->SetBlockSource(nullptr);
  audio::AudioStatusRegistry::RemoveCaptureStatusSet();
}

void IoServiceLoop::AnnounceRoute() {
  // The event reports a route change from unknown to speakerphone, and the drain lets its handlers
  // run before the call returns.
  ListenerRegistry::Get(kAudioListeners)
      ->Publish(kRouteChangedEvent, "", audio::AudioDeviceEventMessage("speakerphone"),
                static_cast<int32_t>(audio::kAudioRouteUnknown),
                static_cast<int32_t>(audio::kAudioRouteSpeakerPhone));
  Drain();
}

void IoServiceLoop::BeginTick() {
  // The first tick leaves the clock where it is; each later tick moves it by one tick.
  if (tick_ > 0)
    clock_->Advance(base::TimeDelta::FromMilliseconds(kTickMs));
}

std::vector<int16_t> IoServiceLoop::MoveDevices() {
  // What the player is given now sounds during this tick; the recorder hands
  // over what it heard during the previous one.
  std::vector<int16_t> played;
  if (player_->IsStarted())
    played = player_->Request();
  if (tick_ > 0 && recorder_->IsStarted())
    recorder_->Deliver(1);
  Drain();
  ++tick_;
  return played;
}

std::vector<int16_t> IoServiceLoop::Tick() {
  BeginTick();
  return MoveDevices();
}

// static
void IoServiceLoop::Drain() {
  // ASSERT_TRUE returns from Drain when it fails, so the main queue is not run if the preprocess
  // queue never goes idle.
  ASSERT_TRUE(base::test::RunUntilIdle(
      ThreadManager::GetDispatchQueue(kPreprocessQueue, -1)->GetTaskRunner()));
  ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
}

}  // namespace tamrel::test
