// A source of model packages shipped with the host application. The model
// file manager asks it by the package's digest text (the md5 of its
// ModelFileInfo) before it downloads, when the requester allows local
// packages. Called on the model worker queue.
#ifndef SDK_COMMON_MODEL_FILE_MANAGER_LOCAL_FILE_LOADER_LOCAL_FILE_LOADER_H_
#define SDK_COMMON_MODEL_FILE_MANAGER_LOCAL_FILE_LOADER_LOCAL_FILE_LOADER_H_

#include <memory>
#include <string>

#include "platform/base/files/file_path.h"

namespace tamrel {

class LocalFileLoader {
 public:
  virtual ~LocalFileLoader() = default;
  virtual bool HasResource(const std::string& file_name) = 0;
  // Unpacks the package into `destination`; true when it did.
  virtual bool Load(const std::string& file_name, const base::FilePath& destination) = 0;
};

// The loader of this platform: LocalFileLoaderDummy, which has no packages.
std::unique_ptr<LocalFileLoader> CreateLocalFileLoader();

}  // namespace tamrel

#endif  // SDK_COMMON_MODEL_FILE_MANAGER_LOCAL_FILE_LOADER_LOCAL_FILE_LOADER_H_
