/*
 * Gives platforms without local model packages a loader that never finds a resource and never
 * loads one; the factory returns it under the LocalFileLoader interface.
 */
#include "sdk/common/model_file_manager/local_file_loader/local_file_loader_dummy.h"

#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

bool LocalFileLoaderDummy::HasResource(const std::string& /*file_name*/) {
  return false;
}

bool LocalFileLoaderDummy::Load(const std::string& /*file_name*/,
                                const base::FilePath& /*destination*/) {
  LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__,
                   "%s current platform does not support local model file loading",
                   "[LocalFileLoader]");
  return false;
}

// Each call returns a new loader that the caller owns.
std::unique_ptr<LocalFileLoader> CreateLocalFileLoader() {
  return std::make_unique<LocalFileLoaderDummy>();
}

}  // namespace tamrel
