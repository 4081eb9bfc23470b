// A stand-in for the audio device service (registry id 4) that hands out a
// FakePlatformRecorder and a FakePlatformPlayer and answers
// GetCurrentIODeviceInfo from records the test sets; the other operations
// keep what they are given and answer it back.
//
// Install makes the registry's maker for id 4 return the installed service,
// so code under test that asks a fresh ServiceRegistry for id 4 gets it.
// Any thread.
#ifndef TESTING_AUDIO_FAKE_AUDIO_DEVICE_SERVICE_H_
#define TESTING_AUDIO_FAKE_AUDIO_DEVICE_SERVICE_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/engine2/audio_device2/audio_device_service.h"
#include "testing/audio/fake_platform_audio_io.h"

namespace tamrel::test {

class FakeAudioDeviceService final : public AudioDeviceService {
 public:
  // A service with its self reference set, handing out `recorder` and
  // `player` (new fakes when null).
  static std::shared_ptr<FakeAudioDeviceService> Create(
      std::shared_ptr<FakePlatformRecorder> recorder = nullptr,
      std::shared_ptr<FakePlatformPlayer> player = nullptr);
  // What SettableServiceFactory<AudioDeviceService> makes from now on; null
  // uninstalls.
  static void Install(std::shared_ptr<FakeAudioDeviceService> service);

  FakeAudioDeviceService(std::shared_ptr<FakePlatformRecorder> recorder,
                         std::shared_ptr<FakePlatformPlayer> player);
  ~FakeAudioDeviceService() override;

  const std::shared_ptr<FakePlatformRecorder>& recorder() const { return recorder_; }
  const std::shared_ptr<FakePlatformPlayer>& player() const { return player_; }
  // What GetCurrentIODeviceInfo answers for `source` (by default a fresh
  // record of the source).
  void SetCurrentIODeviceInfo(int32_t source, const audio::AudioIODeviceInfo& info);
  int init_count() const { return init_count_.load(); }
  int get_current_io_device_info_count() const { return io_device_info_count_.load(); }
  // The last SetSystemVolumeType, -1 before any.
  int32_t system_volume_type();

  // AudioDeviceService:
  std::shared_ptr<AudioDeviceService> shared_from_this() override;
  void Init() override;
  void Reset() override {}
  void SetMicrophoneHardwareGainEnabled(bool enabled) override;
  bool GetMicrophoneHardwareGainEnabled() override;
  void SetSystemVolumeType(int32_t type) override;
  void SetPlayRoute(int32_t route) override;
  int32_t GetPlayRoute() override { return -1; }
  void SetPlatformFlag(bool /*flag*/) override {}
  void SetRealParameter(double /*value*/) override {}
  void ReservedOperation1() override {}
  void ReservedOperation2() override {}
  int32_t GetReservedValue() override { return 2; }
  void SetAudioCaptureDirection(int32_t /*direction*/) override {}
  void SetPlayRouteEx(int32_t /*route*/) override {}
  void ReservedOperation3() override {}
  void SetCurrentDevice(const audio::AudioDeviceInfo& device) override;
  audio::AudioDeviceInfo GetCurrentDevice(int32_t direction) override;
  void SetDeviceVolume(int32_t direction, uint32_t volume) override;
  uint32_t GetDeviceVolume(int32_t direction) override;
  void SetDeviceMute(int32_t direction, bool mute) override;
  bool IsDeviceMute(int32_t direction) override;
  void SetMicrophoneVolumeDB(float db) override;
  audio::VolumeDBInfo GetMicrophoneVolumeDB() override;
  void SetApplicationPlayVolume(uint32_t volume) override;
  uint32_t GetApplicationPlayVolume() override;
  void SetApplicationPlayMuteState(bool mute) override;
  bool GetApplicationPlayMuteState() override;
  void SetDeviceBoostLevel(std::optional<int32_t> step, float level) override;
  audio::DeviceBoostInfo GetDeviceBoostInfo() override;
  audio::AudioIODeviceInfo GetCurrentIODeviceInfo(int32_t source) override;
  std::shared_ptr<audio::PlatformAudioRecorder> GetRecorder() override { return recorder_; }
  std::shared_ptr<audio::PlatformAudioPlayer> GetPlayer() override { return player_; }

 private:
  // 1 for the microphone side, 0 for every other direction.
  static int Side(int32_t direction) { return direction == 1 ? 1 : 0; }

  const std::shared_ptr<FakePlatformRecorder> recorder_;
  const std::shared_ptr<FakePlatformPlayer> player_;
  std::weak_ptr<FakeAudioDeviceService> self_;
  std::atomic<int> init_count_{0};
  std::atomic<int> io_device_info_count_{0};

  std::mutex mutex_;  // guards the members below
  std::map<int32_t, audio::AudioIODeviceInfo> io_device_infos_;
  audio::AudioDeviceInfo current_devices_[2];
  uint32_t volumes_[2] = {100, 100};
  bool mutes_[2] = {false, false};
  bool hardware_gain_ = false;
  int32_t system_volume_type_ = -1;
  float microphone_db_ = -1.0f;
  uint32_t application_volume_ = 100;
  bool application_mute_ = false;
  audio::DeviceBoostInfo boost_;
};

}  // namespace tamrel::test

#endif  // TESTING_AUDIO_FAKE_AUDIO_DEVICE_SERVICE_H_
