/*
 * Resolves the user's home and this application's storage folders without creating them. Each
 * storage getter first checks a process-wide override set through StorageDirectories::Set.
 * Otherwise it takes the absolute XDG variable, or a folder under the home, and appends the bundle
 * identifier and a suffix. The overrides are one struct behind a lock, so Set may run while
 * getters read. An empty result means no home could be found.
 */
#include "platform/host/host_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/base/synchronization/lock.h"
#include "platform/host/app_identity.h"

namespace host {

namespace {

struct Overrides {
  base::Lock lock;
  StorageDirectories directories;
};

Overrides& GetOverrides() {
  // Allocated and never deleted, so a getter called while the process exits still finds the lock
  // and strings.
  static auto* overrides = new Overrides;
  return *overrides;
}

// Null counts as not absolute, so an unset variable falls back like a relative one; an empty
// string fails on its terminator.
bool IsAbsolute(const char* path) {
  return path && path[0] == '/';
}

// $variable, else ~/home_relative; empty without a home.
std::string XdgBaseDirectory(const char* variable, const char* home_relative) {
  const char* value = std::getenv(variable);
  if (IsAbsolute(value))
    return value;
  const std::string home = HomeDirectory();
  return home.empty() ? std::string() : home + "/" + home_relative;
}

// <$variable, else ~/home_relative>/<bundle id><suffix>, unless overridden.
std::string StorageDirectory(std::string StorageDirectories::*field,
                             const char* variable,
                             const char* home_relative,
                             const char* suffix) {
  {
    Overrides& overrides = GetOverrides();
    // Held only while the override is read; getenv and AppIdentity run after it is released.
    base::AutoLock hold(overrides.lock);
    // The member pointer picks one of the three fields. An override is returned as given, with no
    // bundle identifier or suffix added.
    if (!(overrides.directories.*field).empty())
      return overrides.directories.*field;
  }
  const std::string base_directory = XdgBaseDirectory(variable, home_relative);
  if (base_directory.empty())
    return std::string();
  // Example: XDG_CONFIG_HOME unset, HOME=/home/u, bundle com.example.paths and suffix "/defaults"
  // give /home/u/.config/com.example.paths/defaults.
  return base_directory + "/" + AppIdentity::Get().bundle_identifier + suffix;
}

}  // namespace

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home))
    return home;
  // sysconf gives -1 when it states no limit; 16384 bytes are used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry;
  passwd* result = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry; that, an error and a
  // relative pw_dir all give empty.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result ||
      !IsAbsolute(result->pw_dir)) {
    return std::string();
  }
  // pw_dir points into buffer, so it is copied into the returned string before buffer is freed.
  return result->pw_dir;
}

std::string DataHomeDirectory() {
  return XdgBaseDirectory("XDG_DATA_HOME", ".local/share");
}

std::string DocumentsDirectory() {
  return StorageDirectory(&StorageDirectories::documents, "XDG_DATA_HOME", ".local/share", "");
}

std::string CachesDirectory() {
  return StorageDirectory(&StorageDirectories::caches, "XDG_CACHE_HOME", ".cache", "");
}

std::string DefaultsDirectory() {
  return StorageDirectory(&StorageDirectories::defaults, "XDG_CONFIG_HOME", ".config", "/defaults");
}

// Replaces all three fields at once; Set({}) clears every override.
void StorageDirectories::Set(const StorageDirectories& directories) {
  Overrides& overrides = GetOverrides();
  base::AutoLock hold(overrides.lock);
  overrides.directories = directories;
}

}  // namespace host
