// CoreAudioDevice: one Core Audio device seen in one direction (its input or
// its output scope), with the identity properties read when the record was
// made, its classification into the engine's device types, and the volume,
// decibel, mute and rate accessors built on core_audio_properties.h.
//
// A record is a value without a lock, copied between threads. Every query
// but IsInput and IsOutput calls the audio system and may block; validity
// re-reads the name each time, so a record of a device that has gone stops
// being valid. An invalid record's accessors answer their fallback and write
// nothing.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_CORE_AUDIO_DEVICE_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_CORE_AUDIO_DEVICE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine2/audio_records.h"
#include "platform/audio_hw_sim/core_audio_types.h"

namespace tamrel::audio {

class CoreAudioDevice {
 public:
  // The record of `id`'s input (output) scope when it has channels there,
  // else a copy of the invalid record.
  static CoreAudioDevice MakeInput(AudioObjectID id);
  static CoreAudioDevice MakeOutput(AudioObjectID id);
  // Direction 1 gives the input record, 0 the output record, any other the
  // invalid record. The id text is read as a decimal number after leading
  // white space, up to the first non-digit; no number (or one beyond 32 bits)
  // gives id 0.
  static CoreAudioDevice FromAudioDeviceInfo(const AudioDeviceInfo& info);
  // The one process-wide invalid record (id 0, scope 0), never destroyed.
  static const CoreAudioDevice& Invalid();

  // Identity: id, scope, uid, name, data source and transport type; the
  // derived flags take no part.
  bool operator==(const CoreAudioDevice& other) const;

  AudioObjectID id() const { return id_; }
  AudioObjectPropertyScope scope() const { return scope_; }
  const std::string& uid() const { return uid_; }
  const std::string& name() const { return name_; }
  uint32_t data_source() const { return data_source_; }
  uint32_t transport_type() const { return transport_type_; }

  // No audio system call.
  bool IsInput() const;
  bool IsOutput() const;
  // Id set, scope input or output, and the name readable now and not empty.
  bool IsValid() const;
  bool IsBuiltIn() const;
  bool IsVirtual() const;
  bool IsUsb() const;
  bool IsBluetooth() const;
  bool IsHdmi() const;
  bool IsDisplayPort() const;
  bool IsHeadset() const;
  // An external sound card by the remote configuration's lists 28 (UID
  // substrings) and 29 (name substrings); a positive answer is cached.
  bool IsSoundcard() const;
  // A phone or tablet lent to the computer as an audio device.
  bool IsContinuityDevice() const;
  // The system default device of the record's direction.
  bool IsDefault() const;
  // First match of: virtual, Bluetooth, headset, sound card, USB, built-in,
  // HDMI, DisplayPort; else unknown.
  AudioDeviceType GetAudioDeviceType() const;

  // 0..100; 0 when unreadable.
  uint32_t GetVolume() const;
  // Also mutes the device when `volume` is 0.
  void SetVolume(uint32_t volume) const;
  // 0.0 when unreadable.
  float GetVolumeDB() const;
  void SetVolumeDB(float db) const;
  std::optional<AudioValueRange> GetVolumeDBRange() const;
  bool IsMute() const;
  void SetMute(bool mute) const;
  // Hz; 0 when unreadable.
  uint32_t GetSampleRate() const;

 private:
  CoreAudioDevice() = default;
  CoreAudioDevice(AudioObjectID id, AudioObjectPropertyScope scope);
  static CoreAudioDevice Make(AudioObjectID id, AudioObjectPropertyScope scope);
  void Fill();

  AudioObjectID id_ = kAudioObjectUnknown;
  AudioObjectPropertyScope scope_ = 0;
  std::string uid_;
  std::string name_;
  uint32_t data_source_ = 0;
  uint32_t transport_type_ = 0;
  bool is_headset_ = false;
  mutable bool is_soundcard_ = false;
};

// Both records of every device in the system's order: input first (kept when
// valid and not a continuity device), then output (kept when valid). No
// devices when the list cannot be read.
std::vector<CoreAudioDevice> EnumerateAllDevices();
std::vector<CoreAudioDevice> EnumerateInputDevices();
std::vector<CoreAudioDevice> EnumerateOutputDevices();

// An invalid record gives empty texts, direction 0, type 0, value -1 and flag
// false.
AudioDeviceInfo ToAudioDeviceInfo(const CoreAudioDevice& device);
// Input and output records only; the system default of each direction goes
// to the front, the others keep their order.
std::vector<AudioDeviceInfo> ToAudioDeviceInfoList(const std::vector<CoreAudioDevice>& devices);

// Where IsSoundcard finds its lists: GlobalCdnConfig::Get by default. Null
// restores it. Any thread.
using SoundcardListSource = std::vector<std::string> (*)(uint32_t key_id);
void SetSoundcardListSourceForTesting(SoundcardListSource source);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_CORE_AUDIO_DEVICE_H_
