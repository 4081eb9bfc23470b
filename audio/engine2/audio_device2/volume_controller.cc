/*
 * Caches volume, mute, dB, boost and application-volume state for each direction, fed both by
 * setters and by device events, and reports changes to registered observers after a quiet period.
 * Each side holds current state, the last reported state and a limiter; device events arm the
 * limiter. When the limiter fires, OnQuiet posts Flush to the main queue, and Flush sends only the
 * fields that changed. ResetDevice with a non-empty id has to come first; until then, setters and
 * events are dropped and getters return defaults.
 */
#include "audio/engine2/audio_device2/volume_controller.h"

#include <algorithm>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "tamrel_base/main_queue.h"

namespace tamrel::audio {

// Duplicates are ignored. Pointers are not owned, so an observer must be removed before it is
// destroyed. Because Flush calls a copy of the list, an observer removed during a flush can still
// receive that flush's callbacks.
void VolumeController::AddObserver(AudioSystemApiObserver* observer) {
  base::AutoLock hold(lock_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void VolumeController::RemoveObserver(AudioSystemApiObserver* observer) {
  base::AutoLock hold(lock_);
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it != observers_.end())
    observers_.erase(it);
}

// An empty id clears the side and returns before the old limiter is replaced. That limiter stays,
// but any Flush it triggers returns early because current is empty.
void VolumeController::ResetDevice(const AudioDeviceInfo& device) {
  std::unique_ptr<Limiter> old_limiter;
  {
    base::AutoLock hold(lock_);
    Side& side = SideLocked(device.direction);
    side.current.reset();
    side.reported.reset();
    if (device.id.empty())
      return;
    // Both current and reported start from defaults, so the first flush reports only the fields
    // that events moved away from those defaults.
    side.current.emplace();
    side.reported.emplace();
    old_limiter = std::move(side.limiter);
    // weak_from_this requires the controller to be owned by a std::shared_ptr; otherwise OnQuiet
    // finds nothing and never flushes. The weak binding also keeps the limiter from holding the
    // controller alive.
    side.limiter = std::make_unique<Limiter>(
        kQuietPeriodMs,
        base::BindRepeating(&VolumeController::OnQuiet, weak_from_this(), device.direction),
        nullptr, Limiter::Options{.leading = false, .restart = true});
  }
  // Destroyed without the lock: it waits for a flush it may be delivering,
  // and the flush takes the lock.
  old_limiter.reset();
}

// Setters change current but never arm the limiter, so their values reach observers only with the
// next flush that a device event causes.
void VolumeController::SetVolume(int32_t direction, uint32_t volume) {
  base::AutoLock hold(lock_);
  if (auto& state = SideLocked(direction).current)
    state->volume = volume;
}

void VolumeController::SetMute(int32_t direction, bool mute) {
  base::AutoLock hold(lock_);
  if (auto& state = SideLocked(direction).current)
    state->mute = mute;
}

void VolumeController::SetVolumeDB(int32_t direction, const VolumeDBInfo& info) {
  base::AutoLock hold(lock_);
  if (auto& state = SideLocked(direction).current)
    state->db_info = info;
}

// Boost exists only on the microphone side, and application volume and mute only on the speaker
// side.
void VolumeController::SetDeviceBoostInfo(const DeviceBoostInfo& info) {
  base::AutoLock hold(lock_);
  if (auto& state = microphone_.current)
    state->boost_info = info;
}

void VolumeController::SetApplicationVolume(uint32_t volume) {
  base::AutoLock hold(lock_);
  if (auto& state = speaker_.current)
    state->application_volume = volume;
}

void VolumeController::SetApplicationMute(bool mute) {
  base::AutoLock hold(lock_);
  if (auto& state = speaker_.current)
    state->application_mute = mute;
}

uint32_t VolumeController::GetVolume(int32_t direction) {
  base::AutoLock hold(lock_);
  // With no device set, this returns the field of a default DeviceVolumeState.
  return SideLocked(direction).current.value_or(DeviceVolumeState()).volume;
}

bool VolumeController::IsMute(int32_t direction) {
  base::AutoLock hold(lock_);
  return SideLocked(direction).current.value_or(DeviceVolumeState()).mute;
}

VolumeDBInfo VolumeController::GetVolumeDB(int32_t direction) {
  base::AutoLock hold(lock_);
  return SideLocked(direction).current.value_or(DeviceVolumeState()).db_info;
}

DeviceBoostInfo VolumeController::GetDeviceBoostInfo() {
  base::AutoLock hold(lock_);
  return microphone_.current.value_or(DeviceVolumeState()).boost_info;
}

uint32_t VolumeController::GetApplicationVolume() {
  base::AutoLock hold(lock_);
  return speaker_.current.value_or(DeviceVolumeState()).application_volume;
}

bool VolumeController::GetApplicationMute() {
  base::AutoLock hold(lock_);
  return speaker_.current.value_or(DeviceVolumeState()).application_mute;
}

template <typename Update>
void VolumeController::OnEvent(const AudioDeviceInfo& device, Update update) {
  base::AutoLock hold(lock_);
  Side& side = SideLocked(device.direction);
  // The event's direction alone picks the side; the event's device id is never compared with the
  // id passed to ResetDevice.
  if (side.current)
    update(*side.current);
  // Call only posts; nothing comes back into the controller here.
  if (side.limiter)
    side.limiter->Call(device, MainQueueTaskRunner());
}

void VolumeController::OnVolumeChanged(const AudioDeviceInfo& device, uint32_t volume) {
  OnEvent(device, [volume](DeviceVolumeState& state) { state.volume = volume; });
}

void VolumeController::OnMuteChanged(const AudioDeviceInfo& device, bool mute) {
  OnEvent(device, [mute](DeviceVolumeState& state) { state.mute = mute; });
}

void VolumeController::OnApplicationVolumeChanged(const AudioDeviceInfo& device, uint32_t volume,
                                                  bool mute) {
  OnEvent(device, [volume, mute](DeviceVolumeState& state) {
    state.application_volume = volume;
    state.application_mute = mute;
  });
}

// Takes a weak reference so that a controller already destroyed gets no flush. The bound strong
// reference keeps it alive until Flush runs.
void VolumeController::OnQuiet(std::weak_ptr<VolumeController> controller, int32_t direction,
                               const AudioDeviceInfo& device) {
  std::shared_ptr<VolumeController> strong = controller.lock();
  if (!strong)
    return;
  RunOrPostOnMainQueue(
      FROM_HERE, base::BindOnce(&VolumeController::Flush, std::move(strong), direction, device));
}

// Example: reported volume 50, current 70, mute unchanged. Each observer gets
// OnVolumeChanged(device, 70) and reported becomes 70. A second flush with no new changes sends
// nothing.
void VolumeController::Flush(int32_t direction, const AudioDeviceInfo& device) {
  std::vector<AudioSystemApiObserver*> observers;
  DeviceVolumeState now;
  bool volume_changed = false;
  bool mute_changed = false;
  bool application_changed = false;
  {
    base::AutoLock hold(lock_);
    Side& side = SideLocked(direction);
    if (!side.current || !side.reported)
      return;
    now = *side.current;
    DeviceVolumeState& reported = *side.reported;
    volume_changed = now.volume != reported.volume;
    if (volume_changed)
      reported.volume = now.volume;
    mute_changed = now.mute != reported.mute;
    if (mute_changed)
      reported.mute = now.mute;
    // Application volume and mute are compared and reported together as one callback.
    application_changed = now.application_volume != reported.application_volume ||
                          now.application_mute != reported.application_mute;
    if (application_changed) {
      reported.application_volume = now.application_volume;
      reported.application_mute = now.application_mute;
    }
    // The copy lets callbacks run without the lock, so observers can add or remove observers, or
    // call getters, from inside a callback.
    observers = observers_;
  }
  for (AudioSystemApiObserver* observer : observers) {
    // For each observer, volume is reported first, then mute, then application volume.
    if (volume_changed)
      observer->OnVolumeChanged(device, static_cast<int32_t>(now.volume));
    if (mute_changed)
      observer->OnMuteChanged(device, now.mute);
    if (application_changed)
      observer->OnApplicationVolumeChanged(device, now.application_volume, now.application_mute);
  }
}

}  // namespace tamrel::audio
