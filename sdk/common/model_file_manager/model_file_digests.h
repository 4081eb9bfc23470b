// The digest texts that name each model package on the deployment's server
// (and its archive on disk): 32 lowercase hexadecimal digits per package id.
//
// The default definitions are placeholders. A deployment replaces them all at
// once by pointing the CMake cache variable KELVORA_MODEL_FILE_DIGESTS at its
// own definition file, as it does for the environment tables. Constant data;
// any thread.
#ifndef SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_DIGESTS_H_
#define SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_DIGESTS_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace tamrel::model_file_digests {

struct PackageDigest {
  int32_t id;
  std::string_view md5;
};

// One entry per package id of the model table.
extern const std::span<const PackageDigest> kPackageDigests;

}  // namespace tamrel::model_file_digests

#endif  // SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_DIGESTS_H_
