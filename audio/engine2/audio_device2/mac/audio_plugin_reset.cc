/*
 * Moves the system default output off the virtual device: it reads the default, checks its name,
 * then scans all devices for a replacement and sets it. It returns without change when the default
 * or its name cannot be read.
 */
#include "audio/engine2/audio_device2/mac/audio_plugin_reset.h"

#include <cstdint>
#include <string>
#include <vector>

#include "audio/engine2/audio_device2/mac/core_audio_properties.h"
#include "audio/engine2/audio_device2/mac/default_output_device_setter.h"

namespace tamrel::audio {

void Kelvora_QKCAudioPluginReset::Load() {
  constexpr AudioObjectPropertyScope kOutput = kAudioObjectPropertyScopeOutput;
  uint32_t current = 0;
  // A zero id counts as no default output, so nothing is compared or moved.
  if (GetDefaultOutputDevice(&current) != noErr || current == 0)
    return;
  std::string name;
  if (GetDeviceName(current, kOutput, &name) != noErr || name != kVirtualAudioDeviceName)
    return;
  std::vector<uint32_t> devices;
  GetAllDevices(&devices);
  uint32_t found = 0;
  for (uint32_t device : devices) {
    if (!HasDeviceChannels(device, kOutput))
      continue;
    uint32_t transport = 0;
    // An unreadable transport is treated as zero, which is neither built-in nor accepted as a
    // fallback.
    if (GetDeviceTransportType(device, kOutput, &transport) != noErr)
      transport = 0;
    if (transport == kAudioDeviceTransportTypeBuiltIn) {
      found = device;
      break;
    }
    // Later matches overwrite earlier ones: for the list USB, virtual, HDMI the result is HDMI. A
    // built-in output wins wherever it appears, because the loop stops on it.
    if (transport != 0 && transport != kAudioDeviceTransportTypeVirtual)
      found = device;
  }
  if (found != 0)
    SetDefaultOutputDevice(found);
}

}  // namespace tamrel::audio
