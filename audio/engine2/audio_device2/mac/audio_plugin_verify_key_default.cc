// This project's own plug-in key. A deployment whose publisher signs the
// plug-in with another key points KELVORA_AUDIO_PLUGIN_VERIFY_KEY at a file
// that defines its public point.
#include "audio/engine2/audio_device2/mac/audio_plugin_verify_key.h"

namespace tamrel::audio {

namespace {

constexpr char kPoint[] =
    "\x04\x24\xd6\x30\x3b\x59\x3b\xa2\xa4\x84\xef\xc5\xfb\x46\x76\xd3"
    "\x91\xd9\xa0\x3a\x21\x63\x87\x0b\x7b\xd0\x96\xb2\x60\x59\x30\x99"
    "\xd6\xcb\x4b\x57\x3d\x20\xe7\xd6\x8c\xd6\x2a\xb7\x81\x94\xd1\x57"
    "\x69\x14\xc3\x5c\x1c\xe0\xb2\xa3\x70\xab\x4e\x91\xf7\x40\x60\x1c"
    "\xad";

}  // namespace

const std::string_view kAudioPluginVerifyKey(kPoint, sizeof(kPoint) - 1);

}  // namespace tamrel::audio
