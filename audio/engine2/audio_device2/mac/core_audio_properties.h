// Free functions that read or write one Core Audio property of an object
// (the system object, a device or a stream). Each answers a status: 0 on
// success, the Core Audio status when a call fails, and -1 when the output
// pointer is null or the property is absent, unless its comment says
// otherwise. Addresses use element 0 unless an element is named. Stateless;
// any thread. The calls may block on the audio system.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_CORE_AUDIO_PROPERTIES_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_CORE_AUDIO_PROPERTIES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio_hw_sim/core_audio.h"

namespace tamrel::audio {

// A CFString property as UTF-8; a null string gives "".
OSStatus GetObjectStringProperty(AudioObjectID object, AudioObjectPropertyScope scope,
                                 AudioObjectPropertySelector selector, std::string* out);
OSStatus GetDeviceName(AudioObjectID device, AudioObjectPropertyScope scope, std::string* out);
// Global scope.
OSStatus GetDeviceUID(AudioObjectID device, std::string* out);
// Absent: 0, `out` untouched.
OSStatus GetDeviceTransportType(AudioObjectID device, AudioObjectPropertyScope scope,
                                uint32_t* out);
// Absent: 0, `out` untouched.
OSStatus GetDeviceDataSource(AudioObjectID device, AudioObjectPropertyScope scope, uint32_t* out);
// Buffers of the stream configuration times the channels of its first buffer;
// 0 for an empty configuration. A failed size query answers its status.
OSStatus GetDeviceChannelCount(AudioObjectID device, AudioObjectPropertyScope scope, uint32_t* out);
bool HasDeviceChannels(AudioObjectID device, AudioObjectPropertyScope scope);
// Global scope whatever `scope` says.
OSStatus GetDeviceNominalSampleRate(AudioObjectID device, AudioObjectPropertyScope scope,
                                    double* out);
// The device latency in ms, counted twice (each term truncated as it is
// added). `out` is 0 first; an absent or unusable rate answers -1, an absent
// latency counts 0 frames.
OSStatus GetDeviceLatencyMs(AudioObjectID device, AudioObjectPropertyScope scope, uint32_t* out);
// Absent: 0, `out` untouched.
OSStatus GetDefaultInputDevice(uint32_t* out);
OSStatus GetDefaultOutputDevice(uint32_t* out);
// Sets the default output; when reading it back shows another device, sets
// it once more and answers that status.
OSStatus SetDefaultOutputDevice(uint32_t device);
// Every device id, in the system's order. A failed size query or size 0
// empties the vector (releasing its storage) and answers that status (0 for
// size 0); a failed read answers its status and leaves the vector as it was.
OSStatus GetAllDevices(std::vector<uint32_t>* out);
// The setters try element 0 and, only when that fails, elements 1 and 2: a
// property that is present but not settable counts as success with nothing
// written. SetDeviceVolume first mutes the element when |volume| < 1e-6 and
// unmutes it otherwise (where settable; that status is ignored).
OSStatus SetDeviceVolume(AudioObjectID device, AudioObjectPropertyScope scope, float volume);
OSStatus SetDeviceVolumeDb(AudioObjectID device, AudioObjectPropertyScope scope, float db);
OSStatus SetDeviceMute(AudioObjectID device, AudioObjectPropertyScope scope, uint32_t mute);
// Element 0 when present and readable, else the mean of elements 1 and 2.
OSStatus GetDeviceVolume(AudioObjectID device, AudioObjectPropertyScope scope, float* out);
// Element 0 when present and readable, else element 1.
OSStatus GetDeviceVolumeDb(AudioObjectID device, AudioObjectPropertyScope scope, float* out);
OSStatus GetDeviceVolumeRangeDb(AudioObjectID device, AudioObjectPropertyScope scope,
                                AudioValueRange* out);
// Element 0 when present and readable, else 1 only when elements 1 and 2 are
// both muted; on any failure `out` is 0.
OSStatus GetDeviceMute(AudioObjectID device, AudioObjectPropertyScope scope, uint32_t* out);
// `out` is zeroed, then read without an existence check.
OSStatus GetStreamFormat(AudioObjectID object, AudioObjectPropertyScope scope,
                         AudioStreamBasicDescription* out);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_CORE_AUDIO_PROPERTIES_H_
