/*
 * Implements the fake audio device service. Create builds one and stores a weak self reference so
 * shared_from_this can answer it. Install puts a service into a process-lifetime slot and points
 * SettableServiceFactory<AudioDeviceService> at a maker that reads that slot on each call. The
 * device, volume, mute, gain, decibel and boost operations store values under one mutex, in
 * two-slot arrays picked by Side, and the getters answer them back. GetCurrentIODeviceInfo prefers
 * a record the test set and otherwise builds one from the current device and the system volume
 * type.
 */
#include "testing/audio/fake_audio_device_service.h"

#include <utility>

namespace tamrel::test {

namespace {

// The installed service; made on first use and never destroyed.
struct InstalledService {
  std::mutex mutex;
  std::shared_ptr<FakeAudioDeviceService> service;
};

// Allocated once and never deleted, so the mutex is still alive for calls made during static
// destruction; the function-local static makes first use thread-safe.
InstalledService& Installed() {
  static InstalledService* const installed = new InstalledService;
  return *installed;
}

// The maker handed to the factory reads the slot on every call, so a later Install with another
// service changes what it returns without registering again.
std::shared_ptr<AudioDeviceService> MakeInstalled() {
  InstalledService& installed = Installed();
  std::lock_guard<std::mutex> lock(installed.mutex);
  return installed.service;
}

}  // namespace

std::shared_ptr<FakeAudioDeviceService> FakeAudioDeviceService::Create(
    std::shared_ptr<FakePlatformRecorder> recorder, std::shared_ptr<FakePlatformPlayer> player) {
  if (!recorder)
    recorder = std::make_shared<FakePlatformRecorder>();
  if (!player)
    player = std::make_shared<FakePlatformPlayer>();
  auto service = std::make_shared<FakeAudioDeviceService>(std::move(recorder), std::move(player));
  // self_ is weak, so the service doesn't keep itself alive; one built with the constructor
  // instead of Create has an empty self_, and shared_from_this answers null.
  service->self_ = service;
  return service;
}

void FakeAudioDeviceService::Install(std::shared_ptr<FakeAudioDeviceService> service) {
  InstalledService& installed = Installed();
  // Taken before the move empties service; null clears the factory's maker as well as the slot.
  const bool any = service != nullptr;
  {
    std::lock_guard<std::mutex> lock(installed.mutex);
    installed.service = std::move(service);
  }
  SettableServiceFactory<AudioDeviceService>::Set(any ? &MakeInstalled : nullptr);
}

FakeAudioDeviceService::FakeAudioDeviceService(std::shared_ptr<FakePlatformRecorder> recorder,
                                               std::shared_ptr<FakePlatformPlayer> player)
    : recorder_(std::move(recorder)), player_(std::move(player)) {
  // Slot 1 is the microphone side of Side, so its default device is marked with direction 1; slot
  // 0 keeps the default-constructed direction.
  current_devices_[1].direction = 1;
}

FakeAudioDeviceService::~FakeAudioDeviceService() = default;

std::shared_ptr<AudioDeviceService> FakeAudioDeviceService::shared_from_this() {
  return self_.lock();
}

void FakeAudioDeviceService::Init() {
  ++init_count_;
}

void FakeAudioDeviceService::SetCurrentIODeviceInfo(int32_t source,
                                                    const audio::AudioIODeviceInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  io_device_infos_[source] = info;
}

audio::AudioIODeviceInfo FakeAudioDeviceService::GetCurrentIODeviceInfo(int32_t source) {
  // Counted on every call, including those answered from a stored record, and outside the lock
  // since the counter is atomic.
  ++io_device_info_count_;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = io_device_infos_.find(source);
  if (it != io_device_infos_.end())
    return it->second;
  audio::AudioIODeviceInfo info;
  info.source = source;
  // Only the recorder source reads the microphone slot; any other source gets the slot-0 device.
  info.device = current_devices_[source == audio::kAudioIOSourceRecorder ? 1 : 0];
  info.volume_type = system_volume_type_;
  return info;
}

void FakeAudioDeviceService::SetMicrophoneHardwareGainEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  hardware_gain_ = enabled;
}

bool FakeAudioDeviceService::GetMicrophoneHardwareGainEnabled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return hardware_gain_;
}

void FakeAudioDeviceService::SetSystemVolumeType(int32_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  system_volume_type_ = type;
}

int32_t FakeAudioDeviceService::system_volume_type() {
  std::lock_guard<std::mutex> lock(mutex_);
  return system_volume_type_;
}

// The route is dropped; nothing reads it back.
void FakeAudioDeviceService::SetPlayRoute(int32_t /*route*/) {}

void FakeAudioDeviceService::SetCurrentDevice(const audio::AudioDeviceInfo& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Example: direction 1 writes slot 1, while 0, 2 or -1 all write slot 0, so every non-microphone
  // direction shares one device, volume and mute.
  current_devices_[Side(device.direction)] = device;
}

audio::AudioDeviceInfo FakeAudioDeviceService::GetCurrentDevice(int32_t direction) {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_devices_[Side(direction)];
}

void FakeAudioDeviceService::SetDeviceVolume(int32_t direction, uint32_t volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  volumes_[Side(direction)] = volume;
}

uint32_t FakeAudioDeviceService::GetDeviceVolume(int32_t direction) {
  std::lock_guard<std::mutex> lock(mutex_);
  return volumes_[Side(direction)];
}

void FakeAudioDeviceService::SetDeviceMute(int32_t direction, bool mute) {
  std::lock_guard<std::mutex> lock(mutex_);
  mutes_[Side(direction)] = mute;
}

bool FakeAudioDeviceService::IsDeviceMute(int32_t direction) {
  std::lock_guard<std::mutex> lock(mutex_);
  return mutes_[Side(direction)];
}

void FakeAudioDeviceService::SetMicrophoneVolumeDB(float db) {
  std::lock_guard<std::mutex> lock(mutex_);
  microphone_db_ = db;
}

audio::VolumeDBInfo FakeAudioDeviceService::GetMicrophoneVolumeDB() {
  std::lock_guard<std::mutex> lock(mutex_);
  audio::VolumeDBInfo info;
  // Only current_db is filled and the rest of the record stays default; before any
  // SetMicrophoneVolumeDB, current_db is -1.
  info.current_db = microphone_db_;
  return info;
}

void FakeAudioDeviceService::SetApplicationPlayVolume(uint32_t volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  application_volume_ = volume;
}

uint32_t FakeAudioDeviceService::GetApplicationPlayVolume() {
  std::lock_guard<std::mutex> lock(mutex_);
  return application_volume_;
}

void FakeAudioDeviceService::SetApplicationPlayMuteState(bool mute) {
  std::lock_guard<std::mutex> lock(mutex_);
  application_mute_ = mute;
}

bool FakeAudioDeviceService::GetApplicationPlayMuteState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return application_mute_;
}

// step is dropped; valid turns true on the first call and stays true.
void FakeAudioDeviceService::SetDeviceBoostLevel(std::optional<int32_t> /*step*/, float level) {
  std::lock_guard<std::mutex> lock(mutex_);
  boost_.current_level = level;
  boost_.valid = true;
}

audio::DeviceBoostInfo FakeAudioDeviceService::GetDeviceBoostInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  return boost_;
}

}  // namespace tamrel::test
