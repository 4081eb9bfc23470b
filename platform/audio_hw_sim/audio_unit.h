// The audio-unit part of the simulated audio hardware's C interface: the one
// component it knows, the HAL output unit, bound to a device of the machine
// that platform/audio_hw_sim/hardware.h keeps.
//
// A unit moves interleaved signed 16-bit PCM of 1 or 2 channels between its
// client and its device, one device buffer (a period) per callback, without
// converting rates: the client format's rate is taken as the device's. The
// capture bus is input scope element 1 (its client side: output scope element
// 1), the playout bus output scope element 0 (client side: input scope element
// 0). Once started, a unit runs on a thread of its own, paced by its device's
// clock; the input callback is called with no buffer list and fetches the
// period's input with AudioUnitRender, the render callback fills a list that
// comes pre-filled with audio_hw_sim::kPlayoutMarkerSample.
//
// Every call may come from any thread. Refusals answer the named statuses
// below: kAudio_ParamError for an unknown unit or missing argument,
// kAudioUnitErr_InvalidProperty for a property a HAL output unit lacks (the
// voice-processing mute 2104 included), kAudioUnitErr_InvalidScope and
// kAudioUnitErr_InvalidElement for an address it lacks,
// kAudioUnitErr_InvalidParameter for a value of the wrong size or a buffer list
// without a buffer, kAudioUnitErr_FormatNotSupported for a client format that
// is not linear PCM, signed integer and packed, 16 bits, 1 or 2 channels with
// consistent byte counts, kAudioUnitErr_PropertyNotWritable for the device
// side's format, kAudioUnitErr_InvalidPropertyValue for a device the machine
// lacks, kAudioUnitErr_NoConnection for a device without channels for an
// enabled bus, kAudioUnitErr_Initialized for IO or device changes of an
// initialised unit, kAudioUnitErr_FailedInitialization for initialising
// without a device, kAudioUnitErr_Uninitialized for starting an uninitialised
// unit, kAudioUnitErr_CannotDoInCurrentContext for a render outside the unit's
// input callback or a dispose from its own thread, and
// kAudioUnitErr_TooManyFramesToProcess for a render into a list too small.
#ifndef PLATFORM_AUDIO_HW_SIM_AUDIO_UNIT_H_
#define PLATFORM_AUDIO_HW_SIM_AUDIO_UNIT_H_

#include "platform/audio_hw_sim/core_audio_types.h"

typedef UInt32 OSType;
typedef struct OpaqueAudioComponent* AudioComponent;
typedef struct ComponentInstanceRecord* AudioComponentInstance;
typedef AudioComponentInstance AudioUnit;
typedef UInt32 AudioUnitPropertyID;
typedef UInt32 AudioUnitScope;
typedef UInt32 AudioUnitElement;
typedef UInt32 AudioUnitRenderActionFlags;

struct AudioComponentDescription {
  OSType componentType;
  OSType componentSubType;
  OSType componentManufacturer;
  UInt32 componentFlags;
  UInt32 componentFlagsMask;
};

// Render callbacks get bus 0 and a one-buffer list to fill; input callbacks
// bus 1 and no list. Called on the unit's thread; the answer is ignored.
typedef OSStatus (*AURenderCallback)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                     const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                                     UInt32 inNumberFrames, AudioBufferList* ioData);

struct AURenderCallbackStruct {
  AURenderCallback inputProc;
  void* inputProcRefCon;
};

// The component.
inline constexpr OSType kAudioUnitType_Output = KELVORA_FOUR_CC('a', 'u', 'o', 'u');
inline constexpr OSType kAudioUnitSubType_HALOutput = KELVORA_FOUR_CC('a', 'h', 'a', 'l');
inline constexpr OSType kAudioUnitManufacturer_Apple = KELVORA_FOUR_CC('a', 'p', 'p', 'l');

// Scopes.
inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Input = 1;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;

// Properties.
inline constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_CurrentDevice = 2000;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_EnableIO = 2003;
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_SetInputCallback = 2005;
inline constexpr AudioUnitPropertyID kAUVoiceIOProperty_MuteOutput = 2104;

// Statuses.
inline constexpr OSStatus kAudio_ParamError = -50;
inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
inline constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
inline constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
inline constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
inline constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
inline constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
inline constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
inline constexpr OSStatus kAudioUnitErr_PropertyNotWritable = -10865;
inline constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
inline constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
inline constexpr OSStatus kAudioUnitErr_Initialized = -10849;

extern "C" {

// With no previous component and exactly the HAL output description
// (flags and mask 0): the HAL output component; null for anything else.
AudioComponent AudioComponentFindNext(AudioComponent inComponent,
                                      const AudioComponentDescription* inDesc);
OSStatus AudioComponentInstanceNew(AudioComponent inComponent,
                                   AudioComponentInstance* outInstance);
// Stops and uninitialises first; the handle is gone afterwards.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);

OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize);
OSStatus AudioUnitInitialize(AudioUnit inUnit);
// Stops first.
OSStatus AudioUnitUninitialize(AudioUnit inUnit);
OSStatus AudioOutputUnitStart(AudioUnit inUnit);
// Off the unit's thread, returns once no callback of the unit is in flight;
// from inside a callback, the current one finishes.
OSStatus AudioOutputUnitStop(AudioUnit inUnit);
// From the unit's input callback, bus 1: the period's device input as int16
// in the client format, interleaved into the first buffer of ioData.
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                         UInt32 inNumberFrames, AudioBufferList* ioData);

}  // extern "C"

#endif  // PLATFORM_AUDIO_HW_SIM_AUDIO_UNIT_H_
