/*
 * Keeps one process-wide AppBundle behind a lock. Get copies it under the lock, then fills each
 * empty path outside the lock: the bundle path from the running executable's folder, and the
 * plug-in and resource paths beneath that. WalkTree reports every entry under a root, depth-first
 * in filename order, until the visitor returns false.
 */
#include "platform/host/app_bundle.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/base/synchronization/lock.h"

namespace host {

namespace {

namespace fs = std::filesystem;

struct Slot {
  base::Lock lock;
  AppBundle bundle;
};

Slot& GetSlot() {
  // Allocated once and never freed, so the slot is not destroyed at exit.
  static auto* slot = new Slot;
  return *slot;
}

std::string ProgramFolder() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  // Empty when the executable's link can't be read.
  return error ? std::string() : program.parent_path().string();
}

// Returns false when `visit` asked to stop.
bool Walk(const fs::path& root, const fs::path& relative,
          const std::function<bool(const std::string&, bool)>& visit) {
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  // A listing error ends the loop quietly, so an unreadable folder looks empty.
  for (fs::directory_iterator it(root / relative, error), end; !error && it != end;
       it.increment(error))
    entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const fs::directory_entry& entry : entries) {
    const fs::path child = relative / entry.path().filename();
    // symlink_status keeps a link to a folder from counting as a folder, so links are not
    // followed.
    const bool is_folder = fs::is_directory(entry.symlink_status(error));
    // A folder is reported before its contents, with paths relative to the root, such as "a" then
    // "a/b".
    if (!visit(child.string(), is_folder))
      return false;
    if (is_folder && !Walk(root, child, visit))
      return false;
  }
  return true;
}

}  // namespace

AppBundle AppBundle::Get() {
  AppBundle bundle;
  {
    Slot& slot = GetSlot();
    base::AutoLock hold(slot.lock);
    bundle = slot.bundle;
  }
  if (bundle.bundle_path.empty())
    bundle.bundle_path = ProgramFolder();
  if (bundle.built_in_plugins_path.empty())
    bundle.built_in_plugins_path = bundle.bundle_path + "/PlugIns";
  if (bundle.resource_path.empty())
    bundle.resource_path = bundle.bundle_path + "/Resources";
  return bundle;
}

void AppBundle::Set(const AppBundle& bundle) {
  Slot& slot = GetSlot();
  base::AutoLock hold(slot.lock);
  slot.bundle = bundle;
}

void WalkTree(const std::string& root,
              const std::function<bool(const std::string& relative, bool is_folder)>& visit) {
  if (!root.empty())
    Walk(fs::path(root), fs::path(), visit);
}

}  // namespace host
