// Makes a model package of a folder in the format ModelFileVerifier checks:
// every regular file below the folder is listed in "sign.dat" with its MD5,
// in name order, and the list and the version are signed with the
// deployment's ECDSA P-256 private key.
//
// No state; one call at a time per folder.
#ifndef TOOLS_MODEL_PACK_MODEL_PACK_WRITER_H_
#define TOOLS_MODEL_PACK_MODEL_PACK_WRITER_H_

#include <string>

namespace tamrel {

struct ModelPackResult {
  bool ok = false;
  std::string error;         // what failed, when not ok
  int file_count = 0;        // files listed
  std::string public_point;  // the key's 65-byte point, to verify with
};

// Writes `folder`/sign.dat (replacing one already there, which is not
// listed) signed with the PEM private key `private_key_pem`. Fails on a
// folder holding anything but folders and regular files, or no file at all,
// and on a key that is not a P-256 private key.
ModelPackResult WriteModelPack(const std::string& folder, const std::string& version,
                               const std::string& private_key_pem);

}  // namespace tamrel

#endif  // TOOLS_MODEL_PACK_MODEL_PACK_WRITER_H_
