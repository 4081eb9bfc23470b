// Where the host application's bundle lies: its folder, its built-in plug-ins
// folder and its resource folder. Defaults: the running program's folder and
// its "PlugIns" and "Resources" folders; the host program sets its own once
// at start-up, tests set theirs. Reads and writes are safe from any thread.
#ifndef PLATFORM_HOST_APP_BUNDLE_H_
#define PLATFORM_HOST_APP_BUNDLE_H_

#include <functional>
#include <string>

namespace host {

struct AppBundle {
  std::string bundle_path;
  std::string built_in_plugins_path;
  std::string resource_path;

  // The bundle in force, empty fields resolved as above.
  static AppBundle Get();
  // Replaces the whole record; Set({}) restores the defaults.
  static void Set(const AppBundle& bundle);
};

// Walks the tree below `root` depth-first, entries of a folder in name order,
// telling `visit` each entry's path relative to `root` and whether it is a
// folder. Links are reported as what they are, never followed. The walk ends
// when `visit` answers false; unreadable folders are passed over.
void WalkTree(const std::string& root,
              const std::function<bool(const std::string& relative, bool is_folder)>& visit);

}  // namespace host

#endif  // PLATFORM_HOST_APP_BUNDLE_H_
