// The public key plug-in bundles are verified with: a NIST P-256 point in its
// 65-byte uncompressed form (0x04, X, Y). The plug-in's publisher holds the
// matching private key.
//
// A setting of the build: the default is this project's own key, and a
// deployment replaces it by pointing the CMake cache variable
// KELVORA_AUDIO_PLUGIN_VERIFY_KEY at its own definition file. Constant data;
// any thread.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_VERIFY_KEY_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_VERIFY_KEY_H_

#include <string_view>

namespace tamrel::audio {

extern const std::string_view kAudioPluginVerifyKey;

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_VERIFY_KEY_H_
