// Who the host application is: bundle identifier, names, version and the
// process name. The host program sets what it knows once at start-up; tests set
// their own. Reads and writes are safe from any thread.
#ifndef PLATFORM_HOST_APP_IDENTITY_H_
#define PLATFORM_HOST_APP_IDENTITY_H_

#include <string>

namespace host {

struct AppIdentity {
  static constexpr char kDefaultBundleIdentifier[] = "com.tamrel.kelvora.host";

  std::string bundle_identifier;
  std::string display_name;
  std::string name;
  std::string short_version;
  std::string process_name;

  // The identity in force, every field resolved: an empty bundle identifier
  // reads as kDefaultBundleIdentifier, an empty process name as the kernel's
  // (/proc/self/comm), empty names as the process name. The version stays
  // empty unless set.
  static AppIdentity Get();
  // Replaces the whole identity; empty fields take the defaults above, so
  // Set({}) restores them.
  static void Set(const AppIdentity& identity);
};

}  // namespace host

#endif  // PLATFORM_HOST_APP_IDENTITY_H_
