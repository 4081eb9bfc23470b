// AudioDeviceEventMonitor turns Core Audio property notifications into device
// events: changes of the device list and of the default input and output
// devices (listened to on the system object), of the sample rate, mute and
// data source of each monitored device, and of its volume (polled every 2 s,
// since volume is not listened to).
//
// Threads: everything but the listener procedure runs on the
// "tamrel_audio_api" queue (business id 100): make, call and destroy the
// monitor there; the observer is told there. The procedure runs on the audio
// system's notification thread, takes the device snapshot there when the list
// or a data source changed, and posts the rest to that queue. Its client data
// is a token, not the monitor: a notification arriving after the monitor is
// gone (the audio system may deliver one queued before the listener was
// removed) finds no monitor under the token and is dropped.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_DEVICE_EVENT_MONITOR_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_DEVICE_EVENT_MONITOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine2/audio_device2/mac/core_audio_device.h"
#include "platform/audio_hw_sim/core_audio_types.h"
#include "platform/base/timer/timer.h"

namespace tamrel::audio {

// One registered listener: an object and a property address.
struct PropertyListener {
  bool operator==(const PropertyListener& other) const;
  // "PropertyListener device=<object> property=<selector as decimal>".
  std::string ToString() const;

  AudioObjectID object = kAudioObjectUnknown;
  AudioObjectPropertyAddress address{};
};

// One watched volume; the key is (device id, direction).
struct VolumeWatchEntry {
  uint32_t device_id;
  int32_t direction;  // 1 input, else output
  CoreAudioDevice device;
  uint32_t last_volume;  // 0..100
};

class AudioDeviceEventMonitorObserver {
 public:
  virtual void OnDevicesAdded(const std::vector<CoreAudioDevice>& devices) = 0;
  virtual void OnDevicesRemoved(const std::vector<CoreAudioDevice>& devices) = 0;
  virtual void OnSampleRateChanged(uint32_t device_id) = 0;
  virtual void OnMuteChanged(uint32_t device_id, int32_t direction) = 0;
  virtual void OnVolumeChanged(uint32_t device_id, int32_t direction, uint32_t volume) = 0;
  virtual void OnDefaultOutputChanged(uint32_t device_id) = 0;
  virtual void OnDefaultInputChanged(uint32_t device_id) = 0;
  virtual ~AudioDeviceEventMonitorObserver() = default;
};

class AudioDeviceEventMonitor : public std::enable_shared_from_this<AudioDeviceEventMonitor> {
 public:
  static constexpr int64_t kVolumePollIntervalMs = 2000;

  explicit AudioDeviceEventMonitor(std::weak_ptr<AudioDeviceEventMonitorObserver> observer);
  // Uninit.
  ~AudioDeviceEventMonitor();
  AudioDeviceEventMonitor(const AudioDeviceEventMonitor&) = delete;
  AudioDeviceEventMonitor& operator=(const AudioDeviceEventMonitor&) = delete;

  // Takes the device snapshot and listens to the device list and the default
  // devices. The monitor must be owned by a std::shared_ptr.
  void StartDeviceListMonitoring();
  // Listens to the device's sample rate and, for direction 0 (1), to its
  // output (input) mute and data source, and watches its volume. Id 0 adds
  // no listener (three warnings) but is still watched.
  void AddDevice(uint32_t id, int32_t direction);
  void RemoveDevice(uint32_t id, int32_t direction);
  // Removes every listener, stops the poll and forgets the watches; the
  // stored device list stays.
  void Uninit();

  void AddPropertyListener(const PropertyListener& listener);
  void RemovePropertyListener(const PropertyListener& listener);

  // For tests.
  const std::vector<PropertyListener>& listeners() const { return listeners_; }
  const std::vector<VolumeWatchEntry>& volume_watches() const { return volume_watches_; }
  bool IsPolling() const { return volume_timer_.IsRunning(); }

 private:
  // The listener procedure; `client_data` is the monitor's token.
  static OSStatus OnPropertiesChanged(AudioObjectID object, UInt32 count,
                                      const AudioObjectPropertyAddress* addresses,
                                      void* client_data);
  static void DispatchNotification(std::weak_ptr<AudioDeviceEventMonitor> monitor,
                                   AudioObjectID object,
                                   std::vector<AudioObjectPropertyAddress> addresses,
                                   std::vector<CoreAudioDevice> snapshot);
  void HandleNotification(AudioObjectID object,
                          const std::vector<AudioObjectPropertyAddress>& addresses,
                          const std::vector<CoreAudioDevice>& snapshot);
  // The listeners of a monitored device; none (and three warnings) for id 0.
  static std::vector<PropertyListener> DeviceListeners(uint32_t id, int32_t direction);
  void HandleDefaultInputChange();
  void HandleDefaultOutputChange();
  void HandleDeviceListChange(const std::vector<CoreAudioDevice>& snapshot);
  void WatchVolume(uint32_t id, int32_t direction);
  void DropVolumeWatch(uint32_t id, int32_t direction);
  void EnsurePolling();
  void PollVolumes();
  void* ClientData();

  // Registered on the first listener; 0 until then.
  uintptr_t token_ = 0;
  base::RepeatingTimer volume_timer_;
  std::vector<VolumeWatchEntry> volume_watches_;
  std::vector<PropertyListener> listeners_;
  std::vector<CoreAudioDevice> devices_;
  std::weak_ptr<AudioDeviceEventMonitorObserver> observer_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_DEVICE_EVENT_MONITOR_H_
