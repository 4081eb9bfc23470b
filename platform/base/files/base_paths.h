// Keys of the paths the base kit knows, for PathService::Get. Other
// components register providers for their own ranges, above PATH_END.
#ifndef PLATFORM_BASE_FILES_BASE_PATHS_H_
#define PLATFORM_BASE_FILES_BASE_PATHS_H_

#include "platform/base/files/file_path.h"

namespace base {

enum BasePathKey {
  PATH_START = 0,
  DIR_CURRENT,  // The working folder; read afresh on every Get.
  DIR_HOME,     // $HOME, else the password database's entry.
  DIR_TEMP,     // $TMPDIR, else /tmp.
  FILE_EXE,     // This executable, from /proc/self/exe.
  DIR_EXE,      // The folder holding FILE_EXE.
  PATH_END
};

// The provider of the keys above; PathService registers it first.
bool PathProvider(int key, FilePath* result);

}  // namespace base

#endif  // PLATFORM_BASE_FILES_BASE_PATHS_H_
