// The plug-in reset's class-load hook: an ELF constructor, run once when the
// program or shared library holding this object is loaded. Priority 101 runs
// it before the default-priority static initialisers of the same object.
#include "audio/engine2/audio_device2/mac/audio_plugin_reset.h"

namespace {

__attribute__((constructor(101))) void ResetAudioPluginAtLoad() {
  tamrel::audio::Kelvora_QKCAudioPluginReset::Load();
}

}  // namespace
