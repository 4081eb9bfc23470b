/*
 * Reads and writes Core Audio properties of devices and of the system object, answering an
 * OSStatus and filling an out parameter. Small helpers build the property address from selector,
 * scope and element. Most reads of an absent property answer -1, while the optional uint32 reads
 * answer noErr and leave the out value as it was. Volume, decibel and mute setters try element 0
 * and fall back to the channel elements 1 and 2, writing only where the property is settable; the
 * getters read element 0 and fall back to the channels. Strings come back as UTF-8 copies of the
 * system's CFString, and channel counts come from the stream configuration's buffer list.
 */
#include "audio/engine2/audio_device2/mac/core_audio_properties.h"

#include <cmath>
#include <cstddef>
#include <memory>

namespace tamrel::audio {

namespace {

// Answered instead of a system status when an out pointer is null or the property is absent.
constexpr OSStatus kNotAvailable = -1;
constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;
// Volumes closer to zero than this count as silent and set mute.
constexpr float kMuteThreshold = 0.000001f;
// Stream configurations up to this size are read without allocating.
constexpr UInt32 kStackConfigurationBytes = 256;

bool Has(AudioObjectID object, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope,
         AudioObjectPropertyElement element = 0) {
  const AudioObjectPropertyAddress address{selector, scope, element};
  return AudioObjectHasProperty(object, &address);
}

template <typename T>
OSStatus Read(AudioObjectID object, AudioObjectPropertySelector selector,
              AudioObjectPropertyScope scope, AudioObjectPropertyElement element, T* out) {
  const AudioObjectPropertyAddress address{selector, scope, element};
  // The size passed is the type's size, so T has to match the property's data layout.
  UInt32 size = sizeof(T);
  return AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, out);
}

template <typename T>
OSStatus Write(AudioObjectID object, AudioObjectPropertySelector selector,
               AudioObjectPropertyScope scope, AudioObjectPropertyElement element, const T& value) {
  const AudioObjectPropertyAddress address{selector, scope, element};
  return AudioObjectSetPropertyData(object, &address, 0, nullptr, sizeof(T), &value);
}

// Writes the value when the property is settable there; a property that is
// present but not settable answers 0 with nothing written.
template <typename T>
OSStatus WriteIfSettable(AudioObjectID object, AudioObjectPropertySelector selector,
                         AudioObjectPropertyScope scope, AudioObjectPropertyElement element,
                         const T& value) {
  const AudioObjectPropertyAddress address{selector, scope, element};
  // Settable is queried first; a failing query answers its own status and nothing is written.
  Boolean settable = false;
  OSStatus status = AudioObjectIsPropertySettable(object, &address, &settable);
  if (status == noErr && settable)
    status = Write(object, selector, scope, element, value);
  return status;
}

// Element 0; only when that fails, element 1 and then 2.
template <typename SetOnElement>
OSStatus SetByElement(SetOnElement set_on_element) {
  if (set_on_element(0) == noErr)
    return noErr;
  // Element 2 is tried only after element 1 succeeds; a failure on element 1 is answered as it is.
  const OSStatus status = set_on_element(1);
  if (status != noErr)
    return status;
  return set_on_element(2);
}

// Element 0 when present and readable; otherwise `fallback`.
template <typename T, typename Fallback>
OSStatus ReadMainElementOr(AudioObjectID device, AudioObjectPropertySelector selector,
                           AudioObjectPropertyScope scope, T* out, Fallback fallback) {
  if (Has(device, selector, scope, 0)) {
    // A failed read leaves *out untouched before the fallback runs.
    T value{};
    if (Read(device, selector, scope, 0, &value) == noErr) {
      *out = value;
      return noErr;
    }
  }
  return fallback();
}

// The channel elements 1 and 2: -1 unless both are present, else the first
// failing read's status.
template <typename T>
OSStatus ReadChannelPair(AudioObjectID device, AudioObjectPropertySelector selector,
                         AudioObjectPropertyScope scope, T (&channels)[2]) {
  if (!Has(device, selector, scope, 1) || !Has(device, selector, scope, 2))
    return kNotAvailable;
  for (AudioObjectPropertyElement element : {1u, 2u}) {
    // Element n lands in channels[n - 1].
    const OSStatus status = Read(device, selector, scope, element, &channels[element - 1]);
    if (status != noErr)
      return status;
  }
  return noErr;
}

OSStatus SetDeviceVolumeOnElement(AudioObjectID device, AudioObjectPropertyScope scope,
                                  AudioObjectPropertyElement element, float volume) {
  // Example: 0.0000005 gives mute 1 and 0.01 gives mute 0, so any audible volume also unmutes.
  const UInt32 mute = std::fabs(volume) < kMuteThreshold ? 1 : 0;
  // The mute write's status is dropped; only the volume write's status is answered.
  WriteIfSettable(device, kAudioDevicePropertyMute, scope, element, mute);
  return WriteIfSettable(device, kAudioDevicePropertyVolumeScalar, scope, element, Float32{volume});
}

}  // namespace

OSStatus GetObjectStringProperty(AudioObjectID object, AudioObjectPropertyScope scope,
                                 AudioObjectPropertySelector selector, std::string* out) {
  if (out == nullptr || !Has(object, selector, scope))
    return kNotAvailable;
  CFStringRef text = nullptr;
  // The property is read as a CFStringRef, which is released below after the copy.
  const OSStatus status = Read(object, selector, scope, 0, &text);
  if (status != noErr)
    return status;
  // Cleared only after a successful read; a null string gives empty text with noErr.
  out->clear();
  if (text == nullptr)
    return noErr;
  // The largest UTF-8 size plus one byte for the terminator; a failed conversion leaves the text
  // empty yet still answers noErr.
  const CFIndex capacity =
      CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
  auto buffer = std::make_unique<char[]>(static_cast<size_t>(capacity));
  if (CFStringGetCString(text, buffer.get(), capacity, kCFStringEncodingUTF8))
    out->assign(buffer.get());
  CFRelease(text);
  return noErr;
}

OSStatus GetDeviceName(AudioObjectID device, AudioObjectPropertyScope scope, std::string* out) {
  return GetObjectStringProperty(device, scope, kAudioObjectPropertyName, out);
}

OSStatus GetDeviceUID(AudioObjectID device, std::string* out) {
  return GetObjectStringProperty(device, kGlobal, kAudioDevicePropertyDeviceUID, out);
}

namespace {

// A uint32 property whose absence answers 0 and leaves `out` as it was.
OSStatus ReadOptionalUInt32(AudioObjectID object, AudioObjectPropertySelector selector,
                            AudioObjectPropertyScope scope, uint32_t* out) {
  if (out == nullptr)
    return kNotAvailable;
  if (!Has(object, selector, scope))
    return noErr;
  return Read(object, selector, scope, 0, out);
}

}  // namespace

OSStatus GetDeviceTransportType(AudioObjectID device, AudioObjectPropertyScope scope,
                                uint32_t* out) {
  return ReadOptionalUInt32(device, kAudioDevicePropertyTransportType, scope, out);
}

OSStatus GetDeviceDataSource(AudioObjectID device, AudioObjectPropertyScope scope, uint32_t* out) {
  return ReadOptionalUInt32(device, kAudioDevicePropertyDataSource, scope, out);
}

OSStatus GetDeviceChannelCount(AudioObjectID device, AudioObjectPropertyScope scope,
                               uint32_t* out) {
  if (out == nullptr || !Has(device, kAudioDevicePropertyStreamConfiguration, scope))
    return kNotAvailable;
  const AudioObjectPropertyAddress address{kAudioDevicePropertyStreamConfiguration, scope, 0};
  UInt32 size = 0;
  // The size is asked first because the buffer list grows with the number of streams.
  OSStatus status = AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size);
  if (status != noErr)
    return status;
  *out = 0;
  if (size == 0)
    return noErr;
  // Aligned for AudioBufferList so the cast below is valid when the stack buffer is used.
  alignas(AudioBufferList) uint8_t stack[kStackConfigurationBytes];
  std::unique_ptr<AudioBuffer[]> heap;
  void* storage = stack;
  if (size > sizeof(stack)) {
    // size / sizeof(AudioBuffer) + 1 buffers cover at least size bytes.
    heap = std::make_unique<AudioBuffer[]>(size / sizeof(AudioBuffer) + 1);
    storage = heap.get();
  }
  status = AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, storage);
  if (status != noErr)
    return status;
  // A reply too short to hold the buffer count is taken as zero channels.
  if (size < offsetof(AudioBufferList, mBuffers))
    return noErr;
  const auto* list = static_cast<const AudioBufferList*>(storage);
  // Channels are the buffer count times the first buffer's channel count: two buffers of 2
  // channels give 4.
  if (list->mNumberBuffers > 0 && size >= offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer))
    *out = list->mNumberBuffers * list->mBuffers[0].mNumberChannels;
  return noErr;
}

bool HasDeviceChannels(AudioObjectID device, AudioObjectPropertyScope scope) {
  uint32_t channels = 0;
  // A failed read and a zero count both answer false.
  return GetDeviceChannelCount(device, scope, &channels) == noErr && channels > 0;
}

// The scope argument is unused; the rate is always read in the global scope.
OSStatus GetDeviceNominalSampleRate(AudioObjectID device, AudioObjectPropertyScope, double* out) {
  if (out == nullptr || !Has(device, kAudioDevicePropertyNominalSampleRate, kGlobal))
    return kNotAvailable;
  return Read(device, kAudioDevicePropertyNominalSampleRate, kGlobal, 0, out);
}

OSStatus GetDeviceLatencyMs(AudioObjectID device, AudioObjectPropertyScope scope, uint32_t* out) {
  if (out == nullptr)
    return kNotAvailable;
  *out = 0;
  double rate = 0;
  OSStatus status = GetDeviceNominalSampleRate(device, kGlobal, &rate);
  if (status != noErr)
    return status;
  // A rate of zero would make the latency infinite.
  if (!(rate > 0))
    return kNotAvailable;
  for (int term = 0; term < 2; ++term) {
    uint32_t frames = 0;
    if (Has(device, kAudioDevicePropertyLatency, scope)) {
      status = Read(device, kAudioDevicePropertyLatency, scope, 0, &frames);
      if (status != noErr)
        return status;
    }
    *out = static_cast<uint32_t>(frames / rate * 1000 + *out);
  }
  return noErr;
}

OSStatus GetDefaultInputDevice(uint32_t* out) {
  // An absent property answers noErr with *out left as the caller preset it.
  return ReadOptionalUInt32(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultInputDevice,
                            kGlobal, out);
}

OSStatus GetDefaultOutputDevice(uint32_t* out) {
  return ReadOptionalUInt32(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice,
                            kGlobal, out);
}

OSStatus SetDefaultOutputDevice(uint32_t device) {
  const OSStatus status = Write(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice,
                                kGlobal, 0, AudioObjectID{device});
  if (status != noErr)
    return status;
  // The default is read back after the write; when it differs, the same write is made once more
  // and its status answered.
  uint32_t current = 0;
  if (GetDefaultOutputDevice(&current) != noErr)
    current = 0;
  if (current == device)
    return noErr;
  return Write(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, kGlobal, 0,
               AudioObjectID{device});
}

OSStatus GetAllDevices(std::vector<uint32_t>* out) {
  if (out == nullptr)
    return kNotAvailable;
  const AudioObjectPropertyAddress address{kAudioHardwarePropertyDevices, kGlobal, 0};
  UInt32 size = 0;
  OSStatus status = kNotAvailable;
  // A missing device list answers -1, an unreadable size its own status.
  if (AudioObjectHasProperty(kAudioObjectSystemObject, &address))
    status = AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &address, 0, nullptr, &size);
  if (status != noErr || size == 0) {
    // Swapping with a temporary empties the vector and frees its storage; a size of 0 answers
    // noErr with no devices.
    std::vector<uint32_t>().swap(*out);
    return status;
  }
  std::vector<uint32_t> ids(size / sizeof(AudioObjectID));
  status =
      AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, ids.data());
  if (status != noErr)
    return status;
  // The read may report fewer bytes than first sized, so the list shrinks to what was written.
  ids.resize(size / sizeof(AudioObjectID));
  out->swap(ids);
  return noErr;
}

OSStatus SetDeviceVolume(AudioObjectID device, AudioObjectPropertyScope scope, float volume) {
  return SetByElement([&](AudioObjectPropertyElement element) {
    return SetDeviceVolumeOnElement(device, scope, element, volume);
  });
}

OSStatus SetDeviceVolumeDb(AudioObjectID device, AudioObjectPropertyScope scope, float db) {
  return SetByElement([&](AudioObjectPropertyElement element) {
    return WriteIfSettable(device, kAudioDevicePropertyVolumeDecibels, scope, element, Float32{db});
  });
}

OSStatus SetDeviceMute(AudioObjectID device, AudioObjectPropertyScope scope, uint32_t mute) {
  return SetByElement([&](AudioObjectPropertyElement element) {
    return WriteIfSettable(device, kAudioDevicePropertyMute, scope, element, UInt32{mute});
  });
}

OSStatus GetDeviceVolume(AudioObjectID device, AudioObjectPropertyScope scope, float* out) {
  if (out == nullptr)
    return kNotAvailable;
  // The channel fallback averages elements 1 and 2: 0.2 and 0.6 give 0.4.
  return ReadMainElementOr(device, kAudioDevicePropertyVolumeScalar, scope, out, [&] {
    Float32 channels[2] = {0, 0};
    const OSStatus status =
        ReadChannelPair(device, kAudioDevicePropertyVolumeScalar, scope, channels);
    if (status == noErr)
      *out = (channels[0] + channels[1]) / 2;
    return status;
  });
}

namespace {

// Element 0 when present and readable, else element 1.
template <typename T>
OSStatus ReadMainOrFirstElement(AudioObjectID device, AudioObjectPropertySelector selector,
                                AudioObjectPropertyScope scope, T* out) {
  if (out == nullptr)
    return kNotAvailable;
  return ReadMainElementOr(device, selector, scope, out, [&] {
    // Without element 1 the answer is -1.
    if (!Has(device, selector, scope, 1))
      return kNotAvailable;
    return Read(device, selector, scope, 1, out);
  });
}

}  // namespace

OSStatus GetDeviceVolumeDb(AudioObjectID device, AudioObjectPropertyScope scope, float* out) {
  return ReadMainOrFirstElement(device, kAudioDevicePropertyVolumeDecibels, scope, out);
}

OSStatus GetDeviceVolumeRangeDb(AudioObjectID device, AudioObjectPropertyScope scope,
                                AudioValueRange* out) {
  return ReadMainOrFirstElement(device, kAudioDevicePropertyVolumeRangeDecibels, scope, out);
}

OSStatus GetDeviceMute(AudioObjectID device, AudioObjectPropertyScope scope, uint32_t* out) {
  if (out == nullptr)
    return kNotAvailable;
  return ReadMainElementOr(device, kAudioDevicePropertyMute, scope, out, [&] {
    UInt32 channels[2] = {0, 0};
    const OSStatus status = ReadChannelPair(device, kAudioDevicePropertyMute, scope, channels);
    *out = status == noErr && channels[0] != 0 && channels[1] != 0 ? 1 : 0;
    return status;
  });
}

OSStatus GetStreamFormat(AudioObjectID object, AudioObjectPropertyScope scope,
                         AudioStreamBasicDescription* out) {
  if (out == nullptr)
    return kNotAvailable;
  *out = AudioStreamBasicDescription{};
  return Read(object, kAudioDevicePropertyStreamFormat, scope, 0, out);
}

}  // namespace tamrel::audio
