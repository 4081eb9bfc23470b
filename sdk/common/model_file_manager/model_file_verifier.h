// ModelFileVerifier: decides whether an unpacked model package may be used.
// The package's "sign.dat" (a protobuf message: 1 the DER ECDSA signature,
// 2 repeated file entries {1 name, 2 the 16 raw MD5 bytes}, 3 the version
// text) must carry a valid ECDSA P-256 signature, by the package key, of the
// SHA-1 over each entry's name and digest bytes in file order followed by the
// version; the version must be the expected one; and every listed file must
// have its MD5. Files the signature file does not list are never read. A
// listed name that is absolute or has a ".." component fails the check, and
// only regular files are read (opened without waiting, so a FIFO cannot hang
// the check).
//
// No state beyond the key: each user owns an instance and calls it from one
// thread (the model worker queue). Failures return false and log their cause.
#ifndef SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_VERIFIER_H_
#define SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_VERIFIER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"

namespace tamrel {

struct ModelSignFileEntry {
  std::string name;  // relative to the package folder
  std::string md5;   // the digest bytes as stored (16 when well formed)
};

struct ModelSignInfo {
  std::string signature;
  std::vector<ModelSignFileEntry> files;
  std::string version;
};

class ModelFileVerifier {
 public:
  static constexpr char kSignFileName[] = "sign.dat";
  // ReadFile takes files of at least 1 byte and below this size.
  static constexpr int64_t kMaxSignFileSize = 5242880;
  static constexpr size_t kSignedDigestSize = 20;
  // sign.dat's fields: the signature, the repeated file entries and the
  // version; in an entry, the name and the MD5 bytes.
  static constexpr int32_t kSignatureField = 1;
  static constexpr int32_t kFileEntryField = 2;
  static constexpr int32_t kVersionField = 3;
  static constexpr int32_t kEntryNameField = 1;
  static constexpr int32_t kEntryMd5Field = 2;

  // Verifies with the package key of the build (model_verify_key.h).
  ModelFileVerifier();
  // Verifies with `public_point`, a 65-byte uncompressed P-256 point.
  explicit ModelFileVerifier(std::string public_point);

  // The whole check of the package in `package_dir`; an empty
  // `expected_version` skips the version comparison.
  bool Verify(const base::FilePath& package_dir, const std::string& expected_version);
  bool DecodeSignFile(const base::FilePath& path, ModelSignInfo* info);
  bool VerifySignature(const ModelSignInfo& info);
  // SHA-1 over each entry's name and digest bytes in order, then the version.
  std::array<uint8_t, kSignedDigestSize> ComputeDigest(const ModelSignInfo& info);
  // The 16 MD5 bytes of the regular file at `path`, as a listed file's
  // digest is checked; false when it cannot be opened.
  static bool FileMd5(const base::FilePath& path, std::string* digest);
  // The whole file when it is a regular file of 1 to kMaxSignFileSize - 1
  // bytes.
  bool ReadFile(const base::FilePath& path, std::string* bytes, int64_t* size);

 private:
  const std::string public_point_;
};

}  // namespace tamrel

#endif  // SDK_COMMON_MODEL_FILE_MANAGER_MODEL_FILE_VERIFIER_H_
