// Model packages for tests: files, a "sign.dat" signed with a key pair made
// once per build tree, and optionally the zip archive, all written by
// make_model_package.py with independent tools (hashlib, the `openssl`
// command line, Python's zipfile).
#ifndef SDK_COMMON_MODEL_FILE_MANAGER_TEST_MODEL_PACKAGE_TEST_SUPPORT_H_
#define SDK_COMMON_MODEL_FILE_MANAGER_TEST_MODEL_PACKAGE_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"

namespace tamrel::test {

struct PackageFile {
  std::string name;
  std::string data;
  bool listed = true;  // named in sign.dat
};

// Ways to make a broken package.
struct PackageOptions {
  bool hex_digests = false;     // digests as 32 hex characters, signed so
  bool extra_byte = false;      // a byte after the DER signature
  bool reorder = false;         // entries reversed after signing
  bool signed_by_other = false; // signed with a key the verifier does not hold
  std::vector<int> omit;        // sign.dat fields left out
  int64_t pad_to = 0;           // sign.dat filled to this size
  base::FilePath zip;           // also write the package's zip here
};

// One package to make: what Make takes.
struct PackageSpec {
  base::FilePath dir;
  std::string version;
  std::vector<PackageFile> files;
  PackageOptions options;
};

// One thread.
class ModelPackageMaker {
 public:
  ModelPackageMaker();
  ~ModelPackageMaker();
  ModelPackageMaker(const ModelPackageMaker&) = delete;
  ModelPackageMaker& operator=(const ModelPackageMaker&) = delete;

  // The 65-byte public point of the maker's key.
  const std::string& public_point() const { return point_; }

  // Writes `files` and sign.dat into `dir` (made when missing); the signed
  // SHA-1 in lowercase hex, empty when the maker failed.
  std::string Make(const base::FilePath& dir, const std::string& version,
                   const std::vector<PackageFile>& files, const PackageOptions& options = {});
  // Makes every package of a table in one run of the maker (an interpreter
  // start costs more than a package); their digests in order, or none when
  // the maker failed.
  std::vector<std::string> MakeAll(const std::vector<PackageSpec>& specs);

 private:
  base::FilePath folder_;
  base::FilePath keys_;
  std::string point_;
};

}  // namespace tamrel::test

#endif  // SDK_COMMON_MODEL_FILE_MANAGER_TEST_MODEL_PACKAGE_TEST_SUPPORT_H_
