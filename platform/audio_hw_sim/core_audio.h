// The C interface of the simulated audio hardware: property access, property
// listeners and device IO procedures over the machine that
// platform/audio_hw_sim/hardware.h keeps (a default machine at process start;
// tests reshape it through that header).
//
// Every call may come from any thread and never calls back into the caller
// on its own thread: listeners run on the hardware's notification thread, IO
// procedures on each device's clock thread. Failures answer the status codes
// of core_audio_types.h: kAudioHardwareBadObjectError for an unknown object,
// kAudioHardwareUnknownPropertyError for a property the object lacks,
// kAudioHardwareBadPropertySizeError for a buffer or value of the wrong size,
// kAudioHardwareIllegalOperationError for a write that is not allowed, a
// missing argument or an unknown registration. Qualifiers are ignored.
#ifndef PLATFORM_AUDIO_HW_SIM_CORE_AUDIO_H_
#define PLATFORM_AUDIO_HW_SIM_CORE_AUDIO_H_

#include "platform/audio_hw_sim/cf_string.h"
#include "platform/audio_hw_sim/core_audio_types.h"

extern "C" {

Boolean AudioObjectHasProperty(AudioObjectID inObjectID,
                               const AudioObjectPropertyAddress* inAddress);

OSStatus AudioObjectIsPropertySettable(AudioObjectID inObjectID,
                                       const AudioObjectPropertyAddress* inAddress,
                                       Boolean* outIsSettable);

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize, const void* inQualifierData,
                                        UInt32* outDataSize);

// Fixed-size properties need *ioDataSize of at least their size; the device
// list copies as many ids as fit. *ioDataSize receives the bytes written.
// Names and UIDs are written as a CFStringRef the caller releases.
OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32* ioDataSize, void* outData);

// The value must have the property's exact size. A change that takes effect
// notifies the listeners of that address.
OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData,
                                    UInt32 inDataSize, const void* inData);

// A registration is (object, address, procedure, client data); the same one
// may be added more than once and is then removed once per removal. A
// notification already queued may still arrive after the removal when the
// hardware is in its late-delivery mode, as real hardware layers do.
OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener,
                                        void* inClientData);
OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID,
                                           const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener,
                                           void* inClientData);

OSStatus AudioDeviceCreateIOProcID(AudioObjectID inDevice, AudioDeviceIOProc inProc,
                                   void* inClientData, AudioDeviceIOProcID* outIOProcID);
// Stops the procedure first when it runs.
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inIOProcID);
OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
// Called off the clock thread, returns once the procedure is no longer
// running; called from inside an IO procedure, the current cycle finishes.
OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);

}  // extern "C"

#endif  // PLATFORM_AUDIO_HW_SIM_CORE_AUDIO_H_
