// What tests of the simulated hardware and of its users read back from it.
#ifndef PLATFORM_AUDIO_HW_SIM_HARDWARE_TEST_UTIL_H_
#define PLATFORM_AUDIO_HW_SIM_HARDWARE_TEST_UTIL_H_

#include <cstring>
#include <string>
#include <vector>

#include "platform/audio_hw_sim/hardware.h"

namespace audio_hw_sim::test {

inline std::string DeviceName(AudioObjectID device) {
  const std::vector<uint8_t> bytes = Hardware::Get().RawValue(
      device, {kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0});
  return std::string(bytes.begin(), bytes.end());
}

// The device list, in its order.
inline std::vector<AudioObjectID> DeviceIds() {
  const std::vector<uint8_t> bytes = Hardware::Get().RawValue(
      kAudioObjectSystemObject,
      {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0});
  std::vector<AudioObjectID> ids(bytes.size() / sizeof(AudioObjectID));
  if (!ids.empty())
    std::memcpy(ids.data(), bytes.data(), ids.size() * sizeof(AudioObjectID));
  return ids;
}

// The names on the device list, in its order.
inline std::vector<std::string> DeviceNames() {
  std::vector<std::string> names;
  for (AudioObjectID id : DeviceIds())
    names.push_back(DeviceName(id));
  return names;
}

// The default output's name; empty without one.
inline std::string DefaultOutputName() {
  const auto device = Hardware::Get().Value<AudioObjectID>(
      kAudioObjectSystemObject,
      {kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0});
  return device && *device != kAudioObjectUnknown ? DeviceName(*device) : std::string();
}

}  // namespace audio_hw_sim::test

#endif  // PLATFORM_AUDIO_HW_SIM_HARDWARE_TEST_UTIL_H_
