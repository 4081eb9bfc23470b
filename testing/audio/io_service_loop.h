// The audio IO service over fake devices under virtual time: a
// FakePlatformRecorder and a FakePlatformPlayer behind the fake device
// service (installed for registry id 4), the service made in a registry of
// its own, and a tick of 10 ms in which the player asks for one block, the
// recorder hands over the block it heard during the tick before, and the
// preprocess and SDK main queues run until idle.
//
// One loop at a time per process: it uninstalls the device service and drops
// the capture status set when it goes. The test thread drives it.
#ifndef TESTING_AUDIO_IO_SERVICE_LOOP_H_
#define TESTING_AUDIO_IO_SERVICE_LOOP_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/engine2/io_service/audio_io_service_impl.h"
#include "tamrel_base/service_registry.h"
#include "testing/audio/fake_audio_device_service.h"
#include "testing/base/virtual_clock.h"

namespace tamrel::test {

struct IoServiceLoopOptions {
  int32_t capture_rate = 16000;
  int32_t capture_channels = 1;
  int32_t playout_rate = 16000;
  int32_t playout_channels = 1;
};

class IoServiceLoop {
 public:
  static constexpr int64_t kTickMs = 10;

  // The loop's time is `clock`'s (which must outlive the loop).
  IoServiceLoop(const IoServiceLoopOptions& options, base::test::ScopedVirtualClock* clock);
  ~IoServiceLoop();
  IoServiceLoop(const IoServiceLoop&) = delete;
  IoServiceLoop& operator=(const IoServiceLoop&) = delete;

  const std::shared_ptr<audio::AudioIOServiceImpl>& service() const { return service_; }
  ServiceRegistry* registry() const { return registry_.get(); }
  FakePlatformRecorder& recorder() const { return *recorder_; }
  FakePlatformPlayer& player() const { return *player_; }

  // Tells the service the route became the speakerphone, as the devices'
  // start expects; then runs the queues until idle.
  void AnnounceRoute();
  // The first half of a tick: moves the clock by one tick (not before the
  // first tick).
  void BeginTick();
  // The second half: the block the player was given (empty while it is
  // stopped), the recorder's block, the queues run until idle.
  std::vector<int16_t> MoveDevices();
  // A whole tick.
  std::vector<int16_t> Tick();
  // Runs the preprocess queue and the SDK main queue until idle.
  static void Drain();

 private:
  base::test::ScopedVirtualClock* const clock_;
  std::shared_ptr<FakePlatformRecorder> recorder_;
  std::shared_ptr<FakePlatformPlayer> player_;
  std::shared_ptr<FakeAudioDeviceService> devices_;
  std::unique_ptr<ServiceRegistry> registry_;
  std::shared_ptr<audio::AudioIOServiceImpl> service_;
  int64_t tick_ = 0;
};

}  // namespace tamrel::test

#endif  // TESTING_AUDIO_IO_SERVICE_LOOP_H_
