// ModelPackageListing: the files of a model package that its "sign.dat"
// lists. ModelFileVerifier checks the listed files alone, so a package's
// users open a file only when its name is listed here: anything else in the
// folder (copied in after signing) is unverified and counts as missing.
//
// Read from a folder the model file manager reported ready, whose sign.dat
// it has verified; the signature is not checked again here. A folder without
// a readable sign.dat lists nothing. Immutable once read; any thread.
#ifndef SDK_COMMON_MODEL_FILE_MANAGER_MODEL_PACKAGE_LISTING_H_
#define SDK_COMMON_MODEL_FILE_MANAGER_MODEL_PACKAGE_LISTING_H_

#include <set>
#include <string>

#include "platform/base/files/file_path.h"

namespace tamrel {

class ModelPackageListing {
 public:
  static ModelPackageListing Read(const base::FilePath& package_dir);

  // `name`, relative to the package folder, is listed as sign.dat spells it.
  bool Lists(const std::string& name) const { return names_.count(name) != 0; }

 private:
  std::set<std::string> names_;
};

}  // namespace tamrel

#endif  // SDK_COMMON_MODEL_FILE_MANAGER_MODEL_PACKAGE_LISTING_H_
