// The user's home and the application's storage folders, after the XDG base
// directory rules. Paths are returned, never created. Safe from any thread.
#ifndef PLATFORM_HOST_HOST_PATHS_H_
#define PLATFORM_HOST_HOST_PATHS_H_

#include <string>

namespace host {

// $HOME, else the password database's entry for this user; empty when neither
// gives an absolute path.
std::string HomeDirectory();

// $XDG_DATA_HOME, by default ~/.local/share: the user's data folders of
// every application.
std::string DataHomeDirectory();
// $XDG_DATA_HOME/<bundle id>, by default ~/.local/share/<bundle id>.
std::string DocumentsDirectory();
// $XDG_CACHE_HOME/<bundle id>, by default ~/.cache/<bundle id>.
std::string CachesDirectory();
// $XDG_CONFIG_HOME/<bundle id>/defaults, by default
// ~/.config/<bundle id>/defaults: where user-defaults suites are saved.
std::string DefaultsDirectory();
// Relative XDG variables are ignored, as the XDG rules ask. Without a home the
// defaults are empty.

// Set by the host or by tests; an empty field keeps the default above.
struct StorageDirectories {
  std::string documents;
  std::string caches;
  std::string defaults;

  static void Set(const StorageDirectories& directories);
};

}  // namespace host

#endif  // PLATFORM_HOST_HOST_PATHS_H_
