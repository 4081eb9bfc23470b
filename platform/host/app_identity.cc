/*
 * Keeps one process-wide identity behind a lock: Set stores the host's record as given, and Get
 * copies it and fills each empty field with its default at read time.
 */
#include "platform/host/app_identity.h"

#include <optional>

#include "platform/base/synchronization/lock.h"
#include "platform/host/file_io.h"

namespace host {

namespace {

struct IdentityState {
  base::Lock lock;
  AppIdentity set;  // as the host gave it, empty fields unresolved
  std::optional<std::string> kernel_process_name;
};

IdentityState& State() {
  // Allocated once and never freed, so it outlives static destructors.
  static auto* state = new IdentityState;
  return *state;
}

}  // namespace

AppIdentity AppIdentity::Get() {
  IdentityState& state = State();
  base::AutoLock hold(state.lock);
  // Read on the first Get only and cached, even when the read fails and leaves it empty.
  if (!state.kernel_process_name)
    state.kernel_process_name = internal::ReadFirstLine("/proc/self/comm").value_or("");
  AppIdentity identity = state.set;
  if (identity.bundle_identifier.empty())
    identity.bundle_identifier = kDefaultBundleIdentifier;
  if (identity.process_name.empty())
    identity.process_name = *state.kernel_process_name;
  if (identity.name.empty())
    identity.name = identity.process_name;
  if (identity.display_name.empty())
    identity.display_name = identity.process_name;
  return identity;
}

void AppIdentity::Set(const AppIdentity& identity) {
  IdentityState& state = State();
  base::AutoLock hold(state.lock);
  state.set = identity;
}

}  // namespace host
