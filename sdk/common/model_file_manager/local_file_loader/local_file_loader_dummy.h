// The only LocalFileLoader here: the host ships no packages, so it has none.
#ifndef SDK_COMMON_MODEL_FILE_MANAGER_LOCAL_FILE_LOADER_LOCAL_FILE_LOADER_DUMMY_H_
#define SDK_COMMON_MODEL_FILE_MANAGER_LOCAL_FILE_LOADER_LOCAL_FILE_LOADER_DUMMY_H_

#include <string>

#include "sdk/common/model_file_manager/local_file_loader/local_file_loader.h"

namespace tamrel {

class LocalFileLoaderDummy final : public LocalFileLoader {
 public:
  // False for every name, without a log.
  bool HasResource(const std::string& file_name) override;
  // Logs a warning that this platform loads no local packages; false.
  bool Load(const std::string& file_name, const base::FilePath& destination) override;
};

}  // namespace tamrel

#endif  // SDK_COMMON_MODEL_FILE_MANAGER_LOCAL_FILE_LOADER_LOCAL_FILE_LOADER_DUMMY_H_
