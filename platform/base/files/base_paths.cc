/*
 * Answers the base path keys from the environment, the working directory, the password database
 * and /proc. Each helper writes *result only on success, so a false return leaves it unchanged.
 */
#include "platform/base/files/base_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/files/file_util.h"

namespace base {

namespace {

// Longer paths than this are not worth supporting.
constexpr size_t kMaxPathLength = 64 * 1024;

bool GetCurrentDirectory(FilePath* result) {
  // glibc sizes the buffer itself when given none.
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  if (!cwd)
    return false;
  *result = FilePath(cwd.get());
  return true;
}

bool GetHomeDirectory(FilePath* result) {
  const char* home = getenv("HOME");
  // An unset or empty HOME falls through to the password database entry for the real user id.
  if (home && *home) {
    *result = FilePath(home);
    return true;
  }
  passwd entry;
  passwd* found = nullptr;
  std::vector<char> buffer(16 * 1024);
  // A 16 KiB buffer too small for the entry makes getpwuid_r fail, which is treated like a missing
  // entry.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir) {
    return false;
  }
  *result = FilePath(found->pw_dir);
  return true;
}

bool GetExecutablePath(FilePath* result) {
  // readlink(2) truncates silently, so a full buffer means try a larger one.
  for (size_t size = 256; size <= kMaxPathLength; size *= 2) {
    // Tries 256, 512 and so on up to 65536 bytes, nine sizes in all; readlink writes no
    // terminator, so the returned length sets the string's size.
    std::string buffer(size, '\0');
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
      return false;
    // A length equal to size may be truncated, so only a shorter result is accepted.
    if (static_cast<size_t>(length) < size) {
      buffer.resize(static_cast<size_t>(length));
      *result = FilePath(buffer);
      return true;
    }
  }
  return false;
}

}  // namespace

bool PathProvider(int key, FilePath* result) {
  switch (key) {
    case DIR_CURRENT:
      return GetCurrentDirectory(result);
    case DIR_HOME:
      return GetHomeDirectory(result);
    case DIR_TEMP:
      *result = GetTempDir();
      return true;
    case FILE_EXE:
      return GetExecutablePath(result);
    case DIR_EXE: {
      FilePath exe;
      if (!GetExecutablePath(&exe))
        return false;
      *result = exe.DirName();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace base
