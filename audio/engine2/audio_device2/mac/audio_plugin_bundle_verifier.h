// Checks a plug-in bundle against the signed manifest it carries before it is
// installed, so that downloaded code reaches the driver folder only when its
// publisher signed exactly these files.
//
// The manifest, "Contents/_Signature/Manifest", has one line per regular file
// of the bundle other than the two signature files, sorted by path:
//   <lower-case SHA-256 hex> <size in bytes> <path relative to the bundle>\n
// "Contents/_Signature/Manifest.sig" is the publisher's ECDSA P-256 signature
// (DER) over the SHA-256 digest of the manifest file.
//
// Stateless; any thread. Every refusal logs its reason.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_BUNDLE_VERIFIER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_BUNDLE_VERIFIER_H_

#include <string>
#include <string_view>

namespace tamrel::audio {

inline constexpr char kAudioPluginManifestPath[] = "Contents/_Signature/Manifest";
inline constexpr char kAudioPluginSignaturePath[] = "Contents/_Signature/Manifest.sig";

// True only when the signature verifies with `public_point` (65-byte
// uncompressed P-256 point), every listed file exists with its size and
// digest, no regular file is unlisted, nothing in the bundle is a link or
// another kind of file, and no listed path is absolute, empty or has a "."
// or ".." component.
bool VerifyAudioPluginBundle(const std::string& bundle, std::string_view public_point);

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_PLUGIN_BUNDLE_VERIFIER_H_
