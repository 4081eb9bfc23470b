// PathService: named folders and files, looked up by integer key.
//
// Any thread. A key's path comes from, in order: an Override, the cache, or
// the providers whose key range holds the key, newest first, until one
// succeeds. Results are cached per key (DIR_CURRENT excepted); an Override
// clears the cache, since providers may build on other keys. Providers run
// without the lock held, so they may call Get for other keys, and must be
// safe to call from any thread. Keys of the base kit are in base_paths.h.
#ifndef PLATFORM_BASE_FILES_PATH_SERVICE_H_
#define PLATFORM_BASE_FILES_PATH_SERVICE_H_

#include "platform/base/files/file_path.h"

namespace base {

class PathService {
 public:
  // Fills `result` and returns true for the keys it knows.
  using ProviderFunc = bool (*)(int key, FilePath* result);

  // False, leaving `result` alone, when no one knows the key.
  static bool Get(int key, FilePath* result);
  // False for an empty path; the override lasts for the process.
  static bool Override(int key, const FilePath& path);
  // Adds `provider` for keys in [key_start, key_end); ranges may overlap
  // earlier ones, which it then comes before. False for a null provider or an
  // empty range.
  static bool RegisterProvider(ProviderFunc provider, int key_start, int key_end);

  PathService() = delete;
};

}  // namespace base

#endif  // PLATFORM_BASE_FILES_PATH_SERVICE_H_
