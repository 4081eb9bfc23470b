// The load-time reset of the virtual audio plug-in. A process that ends while
// loopback runs leaves the plug-in's virtual device as the system's default
// output, and the machine silent; loading the library moves the default back
// to a real output.
//
// It runs once when the library is loaded (audio_plugin_reset_hook.cc),
// before the library's own static initialisers: what it reaches keeps
// function-local statics only, starts no thread and logs nothing.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_RESET_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_RESET_H_

namespace tamrel::audio {

class Kelvora_QKCAudioPluginReset {
 public:
  // When the default output is the virtual device, makes the first built-in
  // output the default or, without one, the last output of the device list
  // whose transport is readable and not virtual. Stops silently at the first
  // failed query. Any thread.
  static void Load();
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_RESET_H_
