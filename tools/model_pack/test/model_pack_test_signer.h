// Signs folders as model packages for tests, with the package tool's writer
// and a P-256 key made for the signer; the model file manager verifies them
// with public_point(). One thread.
#ifndef TOOLS_MODEL_PACK_TEST_MODEL_PACK_TEST_SIGNER_H_
#define TOOLS_MODEL_PACK_TEST_MODEL_PACK_TEST_SIGNER_H_

#include <string>

#include "platform/base/files/file_path.h"

namespace tamrel::test {

class ModelPackTestSigner {
 public:
  ModelPackTestSigner();

  // Writes `folder`/sign.dat over every file in the folder, as
  // kelvora_model_pack does; false when the writer fails.
  bool Sign(const base::FilePath& folder, const std::string& version);
  // The key's 65-byte point, once a folder was signed.
  const std::string& public_point() const { return point_; }

 private:
  std::string private_key_pem_;
  std::string point_;
};

}  // namespace tamrel::test

#endif  // TOOLS_MODEL_PACK_TEST_MODEL_PACK_TEST_SIGNER_H_
