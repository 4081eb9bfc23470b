/*
 * Provides fake player and recorder wrappers plus speaker and microphone managers for audio engine
 * tests. The wrappers pass every device call on to `inner_` and note what the engine did to them.
 * The player wrapper records each idle-run request and counts those made off the main queue. The
 * recorder wrapper tells its start/stop listener around the inner device's start and stop. The
 * managers keep per-device values through `Store` and `Load`, each tagged with the call's name;
 * the speaker manager can hand out an override player.
 */
#include "testing/audio/fake_audio_device_managers.h"

#include <utility>

#include "tamrel_base/main_queue.h"

namespace tamrel::test {

// --- Wrappers ---

FakePlayerWrapper::~FakePlayerWrapper() = default;

std::vector<bool> FakePlayerWrapper::idle_runs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_runs_;
}

void FakePlayerWrapper::SetDataSource(std::weak_ptr<audio::AudioPlayerDataSource> source) {
  inner_->SetDataSource(std::move(source));
}

void FakePlayerWrapper::SetObserver(std::weak_ptr<audio::AudioPlayerObserver> observer) {
  inner_->SetObserver(std::move(observer));
}

void FakePlayerWrapper::SetDeviceInfo(const audio::AudioIODeviceInfo& device) {
  inner_->SetDeviceInfo(device);
}

// Each request is kept, in call order, and `idle_runs` returns them. Calls from any sequence other
// than the main queue's are also counted.
void FakePlayerWrapper::EnableIdleRun(bool enable) {
  if (!MainQueue()->RunsTasksInCurrentSequence())
    ++idle_runs_off_main_queue_;
  std::lock_guard<std::mutex> lock(mutex_);
  idle_runs_.push_back(enable);
}

FakeRecorderWrapper::~FakeRecorderWrapper() = default;

// The listener is held weakly, so this returns null once its owner is gone, and `Start` and `Stop`
// then tell no one.
std::shared_ptr<audio::RecorderStartStopListener> FakeRecorderWrapper::listener() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listener_.lock();
}

// The inner device starts before the listener hears of it. `Stop` mirrors this, telling the
// listener before the inner device stops.
void FakeRecorderWrapper::Start() {
  inner_->Start();
  if (std::shared_ptr<audio::RecorderStartStopListener> told = listener())
    told->OnRecorderStart();
}

void FakeRecorderWrapper::Stop() {
  if (std::shared_ptr<audio::RecorderStartStopListener> told = listener())
    told->OnRecorderStop();
  inner_->Stop();
}

void FakeRecorderWrapper::SetDataSink(std::weak_ptr<audio::AudioRecorderDataSink> sink) {
  inner_->SetDataSink(std::move(sink));
}

void FakeRecorderWrapper::SetObserver(std::weak_ptr<audio::AudioRecorderObserver> observer) {
  inner_->SetObserver(std::move(observer));
}

void FakeRecorderWrapper::SetDeviceInfo(const audio::AudioIODeviceInfo& device) {
  inner_->SetDeviceInfo(device);
}

void FakeRecorderWrapper::SetStartStopListener(
    std::weak_ptr<audio::RecorderStartStopListener> listener) {
  // Every call is counted, including ones that replace or clear an earlier listener.
  ++set_listener_count_;
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

// --- Speaker manager ---

FakeSpeakerManager::FakeSpeakerManager() = default;
FakeSpeakerManager::~FakeSpeakerManager() = default;

// Passing null removes the override, and `GetPlayer` goes back to `player_`.
void FakeSpeakerManager::SetPlayerForTest(std::shared_ptr<audio::AudioPlayerCommonWrapper> player) {
  std::lock_guard<std::mutex> lock(mutex_);
  handed_out_ = std::move(player);
}

// An override set through `SetPlayerForTest` takes precedence over the manager's own player.
std::shared_ptr<audio::AudioPlayerCommonWrapper> FakeSpeakerManager::GetPlayer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handed_out_)
    return handed_out_;
  return player_;
}

void FakeSpeakerManager::SetApplicationPlayVolume(const audio::AudioDeviceInfo& device,
                                                  uint32_t volume) {
  Store("SetApplicationPlayVolume", device, &application_volume_, volume);
}

uint32_t FakeSpeakerManager::GetApplicationPlayVolume(const audio::AudioDeviceInfo& device) {
  return Load("GetApplicationPlayVolume", device, &application_volume_);
}

void FakeSpeakerManager::SetApplicationPlayMuteState(const audio::AudioDeviceInfo& device,
                                                     bool mute) {
  Store("SetApplicationPlayMuteState", device, &application_mute_, mute);
}

bool FakeSpeakerManager::GetApplicationPlayMuteState(const audio::AudioDeviceInfo& device) {
  return Load("GetApplicationPlayMuteState", device, &application_mute_);
}

// --- Microphone manager ---

FakeMicrophoneManager::FakeMicrophoneManager() = default;
FakeMicrophoneManager::~FakeMicrophoneManager() = default;

// This sets what `GetVolumeDB` returns. `SetVolumeDB` writes to `set_db_` instead, so the engine's
// writes never change what it reads back.
void FakeMicrophoneManager::SetVolumeDBInfo(const audio::VolumeDBInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  volume_db_ = info;
}

void FakeMicrophoneManager::SetVolumeDB(const audio::AudioDeviceInfo& device, float db) {
  Store("SetVolumeDB", device, &set_db_, db);
}

audio::VolumeDBInfo FakeMicrophoneManager::GetVolumeDB(const audio::AudioDeviceInfo& device) {
  return Load("GetVolumeDB", device, &volume_db_);
}

void FakeMicrophoneManager::SetHardwareGainEnabled(const audio::AudioDeviceInfo& device,
                                                   bool enabled) {
  Store("SetHardwareGainEnabled", device, &hardware_gain_, enabled);
}

bool FakeMicrophoneManager::GetHardwareGainEnabled(const audio::AudioDeviceInfo& device) {
  return Load("GetHardwareGainEnabled", device, &hardware_gain_);
}

void FakeMicrophoneManager::SetDeviceBoostLevel(const audio::AudioDeviceInfo& device,
                                                std::optional<int32_t> step, float level) {
  // Only a line is recorded, such as "SetDeviceBoostLevel mic0 none 1.000000" when no step is
  // given. Nothing is stored, so `GetDeviceBoostInfo` does not reflect it.
  Record("SetDeviceBoostLevel " + device.id + " " +
         (step ? std::to_string(*step) : std::string("none")) + " " + std::to_string(level));
}

audio::DeviceBoostInfo FakeMicrophoneManager::GetDeviceBoostInfo(
    const audio::AudioDeviceInfo& device) {
  return Load("GetDeviceBoostInfo", device, &boost_);
}

}  // namespace tamrel::test
