// The audio listener events (registry kind 1, empty name) that the device
// layer raises.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_EVENTS_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_EVENTS_H_

#include <cstdint>

namespace tamrel::audio {

inline constexpr uint32_t kAudioRouteChangedEvent = 11;
inline constexpr uint32_t kSystemVolumeTypeChangedEvent = 12;
inline constexpr uint32_t kDeviceAddedEvent = 17;
inline constexpr uint32_t kDeviceRemovedEvent = 18;
// A default device of either side changed; one AudioDeviceInfo, the new one.
inline constexpr uint32_t kDefaultDeviceChangedEvent = 19;
inline constexpr uint32_t kHardwareVolumeChangedEvent = 20;
inline constexpr uint32_t kHardwareMuteChangedEvent = 21;
inline constexpr uint32_t kBoostLevelChangedEvent = 22;
inline constexpr uint32_t kApplicationVolumeChangedEvent = 24;
inline constexpr uint32_t kIODevicePropertiesChangedEvent = 25;
// A device restarted after abnormal IO: (int32 source type, int32 value,
// std::string text).
inline constexpr uint32_t kDeviceRestartedEvent = 26;

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_AUDIO_DEVICE_EVENTS_H_
