/*
 * Builds a listing by decoding the folder's sign.dat with the verifier and keeping each entry's
 * name. An empty path or a sign.dat that fails to decode gives an empty listing, which lists no
 * file.
 */
#include "sdk/common/model_file_manager/model_package_listing.h"

#include "sdk/common/model_file_manager/model_file_verifier.h"

namespace tamrel {

// static
ModelPackageListing ModelPackageListing::Read(const base::FilePath& package_dir) {
  ModelPackageListing listing;
  ModelSignInfo info;
  if (package_dir.empty() ||
      !ModelFileVerifier().DecodeSignFile(package_dir.Append(ModelFileVerifier::kSignFileName),
                                          &info))
    return listing;
  for (const ModelSignFileEntry& entry : info.files)
    listing.names_.insert(entry.name);
  return listing;
}

}  // namespace tamrel
