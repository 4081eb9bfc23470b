// Types and constants of the simulated audio hardware's C interface: object
// ids, property addresses, status codes, buffer lists, stream formats, time
// stamps and the callback shapes. Written for this stand-in; the four-character
// codes are the published values that device code compares against.
#ifndef PLATFORM_AUDIO_HW_SIM_CORE_AUDIO_TYPES_H_
#define PLATFORM_AUDIO_HW_SIM_CORE_AUDIO_TYPES_H_

#include <stdint.h>

// One byte; HasProperty converts its bool result to 0 or 1 through this type.
typedef uint8_t Boolean;
typedef uint32_t UInt32;
typedef uint64_t UInt64;
typedef float Float32;
typedef double Float64;
// Signed 32 bits. The status codes below are built by the four-character macro and then cast. Each
// of their first characters is ASCII below 0x80, so every one stays positive.
typedef int32_t OSStatus;

typedef UInt32 AudioObjectID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;

// The simulator keys each stored property on all three fields. A lookup with a scope other than
// global that finds nothing retries with the global scope and the same element.
struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
};

// Holds the decibel range of a device's volume. The stored decibel volume is interpolated between
// mMinimum and mMaximum.
struct AudioValueRange {
  Float64 mMinimum;
  Float64 mMaximum;
};

struct AudioBuffer {
  UInt32 mNumberChannels;
  UInt32 mDataByteSize;
  void* mData;
};

// Variable length: mNumberBuffers entries follow from mBuffers.
struct AudioBufferList {
  UInt32 mNumberBuffers;
  // Declared with one entry but used as a variable-length tail. A list of n buffers takes
  // offsetof(AudioBufferList, mBuffers) + n * sizeof(AudioBuffer) bytes. On a 64-bit target that
  // is 8 + 2 * 16 = 40 bytes for two buffers.
  AudioBuffer mBuffers[1];
};

// 40 bytes.
struct AudioStreamBasicDescription {
  // FloatFormat fills these for packed float samples. For 2 channels it sets 8 bytes per packet
  // and per frame, 1 frame per packet, 32 bits per channel, and a zero mReserved.
  Float64 mSampleRate;
  UInt32 mFormatID;
  UInt32 mFormatFlags;
  UInt32 mBytesPerPacket;
  UInt32 mFramesPerPacket;
  UInt32 mBytesPerFrame;
  UInt32 mChannelsPerFrame;
  UInt32 mBitsPerChannel;
  UInt32 mReserved;
};

// mHostTime counts nanoseconds of base::TimeTicks.
struct AudioTimeStamp {
  Float64 mSampleTime;
  UInt64 mHostTime;
  Float64 mRateScalar;
  UInt64 mWordClockTime;
  // A bit set of the kAudioTimeStamp...Valid flags below, which say which of the other fields hold
  // meaning.
  UInt32 mFlags;
  UInt32 mReserved;
};

// A pointer to a struct that is declared but not defined here, so it can only be held and compared
// as a handle.
typedef struct OpaqueAudioDeviceIOProcID* AudioDeviceIOProcID;

// Called on the hardware's notification thread with the addresses of one
// registration that changed; the answer is ignored.
typedef OSStatus (*AudioObjectPropertyListenerProc)(AudioObjectID inObjectID,
                                                    UInt32 inNumberAddresses,
                                                    const AudioObjectPropertyAddress* inAddresses,
                                                    void* inClientData);

// Called once per IO cycle on the device's clock thread. The output buffers
// are zeroed before the call; what the procedure writes is played.
typedef OSStatus (*AudioDeviceIOProc)(AudioObjectID inDevice, const AudioTimeStamp* inNow,
                                      const AudioBufferList* inInputData,
                                      const AudioTimeStamp* inInputTime,
                                      AudioBufferList* outOutputData,
                                      const AudioTimeStamp* inOutputTime, void* inClientData);

// Packs four characters into one value with the first in the highest byte. For example, ('a', 'b',
// 'c', 'd') gives 0x61626364.
#define KELVORA_FOUR_CC(a, b, c, d)                                  \
  ((static_cast<UInt32>(a) << 24) | (static_cast<UInt32>(b) << 16) | \
   (static_cast<UInt32>(c) << 8) | static_cast<UInt32>(d))

// Objects.
inline constexpr AudioObjectID kAudioObjectUnknown = 0;
// Device ids start at 40 and only count up, so they cannot collide with this id or with
// kAudioObjectUnknown.
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

// Scopes and elements.
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal =
    KELVORA_FOUR_CC('g', 'l', 'o', 'b');
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput =
    KELVORA_FOUR_CC('i', 'n', 'p', 't');
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput =
    KELVORA_FOUR_CC('o', 'u', 't', 'p');
// Element 0 is the device-wide control. Per-channel controls use elements 1 and 2 when a device is
// configured with them.
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;

// Status codes.
inline constexpr OSStatus noErr = 0;
// Same value as noErr. Fault fields compare against it to mean that no fault is set.
inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareUnspecifiedError =
    static_cast<OSStatus>(KELVORA_FOUR_CC('w', 'h', 'a', 't'));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError =
    static_cast<OSStatus>(KELVORA_FOUR_CC('w', 'h', 'o', '?'));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError =
    static_cast<OSStatus>(KELVORA_FOUR_CC('!', 's', 'i', 'z'));
inline constexpr OSStatus kAudioHardwareIllegalOperationError =
    static_cast<OSStatus>(KELVORA_FOUR_CC('n', 'o', 'p', 'e'));
inline constexpr OSStatus kAudioHardwareBadObjectError =
    static_cast<OSStatus>(KELVORA_FOUR_CC('!', 'o', 'b', 'j'));

// Properties of the system object.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices =
    KELVORA_FOUR_CC('d', 'e', 'v', '#');
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice =
    KELVORA_FOUR_CC('d', 'I', 'n', ' ');
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice =
    KELVORA_FOUR_CC('d', 'O', 'u', 't');

// Properties of devices.
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName =
    KELVORA_FOUR_CC('l', 'n', 'a', 'm');
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID =
    KELVORA_FOUR_CC('u', 'i', 'd', ' ');
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType =
    KELVORA_FOUR_CC('t', 'r', 'a', 'n');
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDataSource =
    KELVORA_FOUR_CC('s', 's', 'r', 'c');
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration =
    KELVORA_FOUR_CC('s', 'l', 'a', 'y');
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamFormat =
    KELVORA_FOUR_CC('s', 'f', 'm', 't');
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize =
    KELVORA_FOUR_CC('f', 's', 'i', 'z');
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate =
    KELVORA_FOUR_CC('n', 's', 'r', 't');
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyLatency =
    KELVORA_FOUR_CC('l', 't', 'n', 'c');
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyMute =
    KELVORA_FOUR_CC('m', 'u', 't', 'e');
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeScalar =
    KELVORA_FOUR_CC('v', 'o', 'l', 'm');
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeDecibels =
    KELVORA_FOUR_CC('v', 'o', 'l', 'd');
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeRangeDecibels =
    KELVORA_FOUR_CC('v', 'd', 'b', '#');

// Transport types ('tran').
inline constexpr UInt32 kAudioDeviceTransportTypeBuiltIn = KELVORA_FOUR_CC('b', 'l', 't', 'n');
// When a device config has a transport type, it is stored as the 4-byte value of the
// transport-type property.
inline constexpr UInt32 kAudioDeviceTransportTypeVirtual = KELVORA_FOUR_CC('v', 'i', 'r', 't');
inline constexpr UInt32 kAudioDeviceTransportTypeUSB = KELVORA_FOUR_CC('u', 's', 'b', ' ');
inline constexpr UInt32 kAudioDeviceTransportTypeBluetooth = KELVORA_FOUR_CC('b', 'l', 'u', 'e');
inline constexpr UInt32 kAudioDeviceTransportTypeBluetoothLE = KELVORA_FOUR_CC('b', 'l', 'e', 'a');
inline constexpr UInt32 kAudioDeviceTransportTypeHDMI = KELVORA_FOUR_CC('h', 'd', 'm', 'i');
inline constexpr UInt32 kAudioDeviceTransportTypeDisplayPort = KELVORA_FOUR_CC('d', 'p', 'r', 't');
inline constexpr UInt32 kAudioDeviceTransportTypeContinuityCaptureWired =
    KELVORA_FOUR_CC('c', 'c', 'w', 'd');
inline constexpr UInt32 kAudioDeviceTransportTypeContinuityCaptureWireless =
    KELVORA_FOUR_CC('c', 'c', 'w', 'l');
inline constexpr UInt32 kAudioDeviceTransportTypeContinuityCapture =
    KELVORA_FOUR_CC('c', 'c', 'a', 'p');

// Stream formats ('sfmt').
inline constexpr UInt32 kAudioFormatLinearPCM = KELVORA_FOUR_CC('l', 'p', 'c', 'm');
// FloatFormat combines this with kAudioFormatFlagIsPacked, giving 1 | 8 = 9. The non-interleaved
// bit stays clear, so its samples are interleaved.
inline constexpr UInt32 kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr UInt32 kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr UInt32 kAudioFormatFlagIsPacked = 1u << 3;
inline constexpr UInt32 kAudioFormatFlagIsNonInterleaved = 1u << 5;

// Time stamp flags.
inline constexpr UInt32 kAudioTimeStampSampleTimeValid = 1u << 0;
// Marks mHostTime as meaningful, in the same way kAudioTimeStampSampleTimeValid marks mSampleTime.
inline constexpr UInt32 kAudioTimeStampHostTimeValid = 1u << 1;

#endif  // PLATFORM_AUDIO_HW_SIM_CORE_AUDIO_TYPES_H_
