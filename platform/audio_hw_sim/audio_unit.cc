/*
 * Implements the audio-unit C functions of the simulated hardware by forwarding each call, with
 * its arguments unchanged, to the process-wide Hardware object from Hardware::Get(), which holds
 * the units and their devices and produces every status. These functions keep no state of their
 * own, so the call order the header describes (set properties, initialise, start, stop,
 * uninitialise, dispose) is enforced inside Hardware.
 */
#include "platform/audio_hw_sim/audio_unit.h"

#include "platform/audio_hw_sim/hardware.h"

using audio_hw_sim::Hardware;

AudioComponent AudioComponentFindNext(AudioComponent inComponent,
                                      const AudioComponentDescription* inDesc) {
  return Hardware::Get().FindComponent(inComponent, inDesc);
}

OSStatus AudioComponentInstanceNew(AudioComponent inComponent,
                                   AudioComponentInstance* outInstance) {
  return Hardware::Get().NewUnit(inComponent, outInstance);
}

OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance) {
  return Hardware::Get().DisposeUnit(inInstance);
}

OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize) {
  return Hardware::Get().SetUnitProperty(inUnit, inID, inScope, inElement, inData, inDataSize);
}

OSStatus AudioUnitInitialize(AudioUnit inUnit) {
  return Hardware::Get().InitializeUnit(inUnit);
}

OSStatus AudioUnitUninitialize(AudioUnit inUnit) {
  return Hardware::Get().UninitializeUnit(inUnit);
}

OSStatus AudioOutputUnitStart(AudioUnit inUnit) {
  return Hardware::Get().StartUnit(inUnit);
}

OSStatus AudioOutputUnitStop(AudioUnit inUnit) {
  return Hardware::Get().StopUnit(inUnit);
}

// The action flags and timestamp are unnamed and not forwarded; only the unit, bus number, frame
// count and buffer list reach Hardware.
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                         UInt32 inOutputBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData) {
  return Hardware::Get().RenderUnit(inUnit, inOutputBusNumber, inNumberFrames, ioData);
}
