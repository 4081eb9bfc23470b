/*
 * Keeps, per registry, a map from a text key of event id and name to listener entries, guarded by
 * the registry's mutex. AddListener and RemoveListener keep shared references to owners, and
 * removed entries, in locals declared before the lock, so any destructors they trigger run after
 * the unlock. GetListeners hands out copies, which lets Publish call back outside the lock.
 */
#include "tamrel_base/listener/listener_registry.h"

#include "platform/base/check.h"

namespace tamrel {

namespace {

constexpr int kRegistryKinds = 4;

}  // namespace

// The decimal id holds no '_', so the first '_' ends it and different pairs give different keys:
// (12, "x") is "12_x", (1, "2_x") is "1_2_x".
std::string MakeListenerKey(uint32_t event_id, const std::string& name) {
  return std::to_string(event_id) + "_" + name;
}

ListenerRegistry* ListenerRegistry::Get(int kind) {
  CHECK(kind >= 0 && kind < kRegistryKinds);
  // Made once as a function-local static, so concurrent first calls share one set, and never
  // deleted, so returned pointers stay valid until process exit.
  static ListenerRegistry* registries[kRegistryKinds] = {
      new ListenerRegistry, new ListenerRegistry, new ListenerRegistry,
      new ListenerRegistry};  // live for the process
  return registries[kind];
}

ListenerRegistry::ListenerRegistry() = default;
ListenerRegistry::~ListenerRegistry() = default;

void ListenerRegistry::AddListener(uint32_t event_id, const std::string& name,
                                   const std::weak_ptr<void>& owner,
                                   std::shared_ptr<ListenerCallback> callback) {
  // Owners locked here are let go after the lock: dropping the last reference
  // runs an owner's destructor, which may use this registry.
  std::vector<std::shared_ptr<void>> held;
  // `held` is declared before the lock_guard and so destroyed after it unlocks; the `callback` of
  // an ignored call is freed on return, also after the unlock.
  held.push_back(owner.lock());
  const bool alive = held.back() != nullptr;
  const void* const address = held.back().get();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ListenerEntry>& entries = listeners_[MakeListenerKey(event_id, name)];
  for (const ListenerEntry& entry : entries) {
    held.push_back(entry.owner.lock());
    // A live entry matches by address; an unset or gone new owner matches any gone entry. So a
    // repeated registration is dropped and the first callback kept.
    if (held.back() ? alive && address == held.back().get() : !alive)
      return;
  }
  entries.push_back({owner, std::move(callback)});
}

void ListenerRegistry::RemoveListener(uint32_t event_id, const std::string& name,
                                      const std::weak_ptr<void>& owner) {
  // As in AddListener, what is locked or removed is let go after the lock.
  std::vector<std::shared_ptr<void>> held;
  std::vector<ListenerEntry> removed;
  held.push_back(owner.lock());
  const void* address = held.back().get();
  // A gone owner has no address to match, so nothing is removed.
  if (!address)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = listeners_.find(MakeListenerKey(event_id, name));
  if (it == listeners_.end())
    return;
  std::vector<ListenerEntry> kept;
  for (ListenerEntry& entry : it->second) {
    held.push_back(entry.owner.lock());
    // Drops the owner's entry and every entry whose owner is gone; this is the only place gone
    // owners' entries are cleared.
    const bool remove = !held.back() || !held.back().get() || held.back().get() == address;
    (remove ? removed : kept).push_back(std::move(entry));
  }
  it->second = std::move(kept);
  // An emptied key is erased, so the map holds no empty lists.
  if (it->second.empty())
    listeners_.erase(it);
}

void ListenerRegistry::RemoveListener(int kind, uint32_t event_id, const std::string& name,
                                      const std::weak_ptr<void>& owner) {
  Get(kind)->RemoveListener(event_id, name, owner);
}

std::vector<ListenerEntry> ListenerRegistry::GetListeners(uint32_t event_id,
                                                          const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = listeners_.find(MakeListenerKey(event_id, name));
  // A copy, so callers walk it without the lock while other threads change the registry.
  return it == listeners_.end() ? std::vector<ListenerEntry>() : it->second;
}

}  // namespace tamrel
