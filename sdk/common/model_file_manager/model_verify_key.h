// The public key that model packages' "sign.dat" files are verified with:
// a NIST P-256 point in its 65-byte uncompressed form (0x04, X, Y). The
// package signer holds the matching private key.
//
// A setting of the build: the default is this project's own key, and a
// deployment replaces it by pointing the CMake cache variable
// KELVORA_MODEL_VERIFY_KEY at its own definition file, as it does for the
// environment tables. Constant data; any thread.
#ifndef SDK_COMMON_MODEL_FILE_MANAGER_MODEL_VERIFY_KEY_H_
#define SDK_COMMON_MODEL_FILE_MANAGER_MODEL_VERIFY_KEY_H_

#include <string_view>

namespace tamrel {

extern const std::string_view kModelPackageVerifyKey;

}  // namespace tamrel

#endif  // SDK_COMMON_MODEL_FILE_MANAGER_MODEL_VERIFY_KEY_H_
