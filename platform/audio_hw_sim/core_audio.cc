/*
 * Implements the property, listener and IO-procedure functions of the simulated hardware's C
 * interface by handing each call to the process-wide Hardware object from Hardware::Get(). Each
 * function is a single forwarding call with no state of its own, so validation, statuses, listener
 * bookkeeping and threading all live in Hardware. The qualifier size and data parameters are
 * unnamed and never passed on, which is how qualifiers come to be ignored.
 */
#include "platform/audio_hw_sim/core_audio.h"

#include "platform/audio_hw_sim/hardware.h"

using audio_hw_sim::Hardware;

Boolean AudioObjectHasProperty(AudioObjectID inObjectID,
                               const AudioObjectPropertyAddress* inAddress) {
  return Hardware::Get().HasProperty(inObjectID, inAddress);
}

OSStatus AudioObjectIsPropertySettable(AudioObjectID inObjectID,
                                       const AudioObjectPropertyAddress* inAddress,
                                       Boolean* outIsSettable) {
  return Hardware::Get().IsPropertySettable(inObjectID, inAddress, outIsSettable);
}

// Only the object, address and output pointer go on; the size therefore cannot depend on a
// qualifier.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress, UInt32,
                                        const void*, UInt32* outDataSize) {
  return Hardware::Get().GetPropertyDataSize(inObjectID, inAddress, outDataSize);
}

OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress, UInt32,
                                    const void*, UInt32* ioDataSize, void* outData) {
  // The same ioDataSize pointer carries the buffer capacity in and the bytes written out, so
  // Hardware does both the size check and the count.
  return Hardware::Get().GetPropertyData(inObjectID, inAddress, ioDataSize, outData);
}

OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress, UInt32,
                                    const void*, UInt32 inDataSize, const void* inData) {
  // The value size goes on unchanged, so the exact-size rule is checked in Hardware.
  return Hardware::Get().SetPropertyData(inObjectID, inAddress, inDataSize, inData);
}

OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener,
                                        void* inClientData) {
  // All four parts of the registration are forwarded, so a later removal must match the object,
  // address, procedure and client data.
  return Hardware::Get().AddPropertyListener(inObjectID, inAddress, inListener, inClientData);
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID,
                                           const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener,
                                           void* inClientData) {
  // Removal forwards the same four parts, so Hardware can find the matching registration and drop
  // one instance of it.
  return Hardware::Get().RemovePropertyListener(inObjectID, inAddress, inListener, inClientData);
}

OSStatus AudioDeviceCreateIOProcID(AudioObjectID inDevice, AudioDeviceIOProc inProc,
                                   void* inClientData, AudioDeviceIOProcID* outIOProcID) {
  return Hardware::Get().CreateIOProcID(inDevice, inProc, inClientData, outIOProcID);
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inIOProcID) {
  return Hardware::Get().DestroyIOProcID(inDevice, inIOProcID);
}

OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
  // Start and stop address a procedure by its id from AudioDeviceCreateIOProcID, not by the
  // procedure pointer.
  return Hardware::Get().StartIOProc(inDevice, inProcID);
}

OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID) {
  return Hardware::Get().StopIOProc(inDevice, inProcID);
}
