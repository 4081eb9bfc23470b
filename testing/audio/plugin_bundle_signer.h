// Plug-in bundles as their publisher makes and signs them, independently of the
// library's verifier: the manifest by Python's hashlib, the key pair and the
// signature by the openssl command line.
#ifndef TESTING_AUDIO_PLUGIN_BUNDLE_SIGNER_H_
#define TESTING_AUDIO_PLUGIN_BUNDLE_SIGNER_H_

#include <string>

#include "platform/base/files/file_path.h"

namespace tamrel::test {

// Writes a plug-in bundle at `path` (made with its parents): an Info.plist
// giving `version` and a driver file. True when it worked.
bool WritePluginBundle(const std::string& path, const std::string& version);

// Makes a P-256 key pair as `dir`/<name>.pem; answers its public point (65
// bytes, uncompressed), empty on failure.
std::string MakePluginSigningKey(const base::FilePath& dir, const std::string& name);

// Writes the bundle's manifest ("Contents/_Signature/Manifest", one line
// "<sha256> <size> <path>" per regular file, sorted; `extra_line` added when
// not empty) and its signature with the key `key_pem`. True when it worked.
bool SignPluginBundle(const std::string& bundle, const base::FilePath& key_pem,
                      const std::string& extra_line = "");

}  // namespace tamrel::test

#endif  // TESTING_AUDIO_PLUGIN_BUNDLE_SIGNER_H_
