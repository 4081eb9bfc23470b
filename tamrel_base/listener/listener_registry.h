// Process-wide registries through which components publish events to
// listeners they do not know. There are four, by kind: 0 carries process
// events (thread exceptions among them), 1 audio events; 2 and 3 are unused.
// Each maps the key "<event id>_<name>" to its listeners in registration order.
//
// A listener is a weak owner plus a shared ListenerCallback. One owner has at
// most one callback per key: a second registration is ignored. The entries of
// a gone owner stay until a live owner removes under the same key; their
// callbacks do nothing meanwhile.
//
// Safe from any thread: each registry has its own lock. Publish calls the
// callbacks on the caller's thread, outside the lock, on a copy of the list,
// so a callback may add or remove listeners; that counts from the next
// publication. A kind outside 0..3 ends the process.
#ifndef TAMREL_BASE_LISTENER_LISTENER_REGISTRY_H_
#define TAMREL_BASE_LISTENER_LISTENER_REGISTRY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace tamrel {

inline constexpr int kProcessListeners = 0;
inline constexpr int kAudioListeners = 1;

// A closure made by the registering code. The event's arguments reach
// `invoke` as a pointer to a std::tuple of their decayed types, named by
// `args_type`; a publication with other argument types skips the callback.
// Destroying the callback destroys the context.
class ListenerCallback {
 public:
  using DestroyFunction = void (*)(void* context);
  using InvokeFunction = void (*)(void* context, const void* args);

  ListenerCallback(void* context, DestroyFunction destroy, InvokeFunction invoke,
                   const std::type_info& args_type)
      : context_(context), destroy_(destroy), invoke_(invoke), args_type_(&args_type) {}
  ~ListenerCallback() {
    if (destroy_)
      destroy_(context_);
  }
  ListenerCallback(const ListenerCallback&) = delete;
  ListenerCallback& operator=(const ListenerCallback&) = delete;

  void Invoke(const void* args, const std::type_info& args_type) const {
    if (invoke_ && *args_type_ == args_type)
      invoke_(context_, args);
  }

 private:
  void* const context_;
  const DestroyFunction destroy_;
  const InvokeFunction invoke_;
  const std::type_info* const args_type_;
};

// A callback that calls `method` on the owner while holding it, and does
// nothing once the owner is gone.
template <typename Owner, typename... Params>
std::shared_ptr<ListenerCallback> MakeListenerCallback(std::weak_ptr<Owner> owner,
                                                       void (Owner::*method)(Params...)) {
  struct Context {
    std::weak_ptr<Owner> owner;
    void (Owner::*method)(Params...);
  };
  using Args = std::tuple<std::decay_t<Params>...>;
  return std::make_shared<ListenerCallback>(
      new Context{std::move(owner), method},
      [](void* context) { delete static_cast<Context*>(context); },
      [](void* context, const void* args) {
        const Context* self = static_cast<const Context*>(context);
        const std::shared_ptr<Owner> owner = self->owner.lock();
        if (!owner)
          return;
        std::apply([&](const auto&... values) { ((*owner).*(self->method))(values...); },
                   *static_cast<const Args*>(args));
      },
      typeid(Args));
}

struct ListenerEntry {
  std::weak_ptr<void> owner;  // compared by object address
  std::shared_ptr<ListenerCallback> callback;
};

// "<event id>_<name>"; keys compare as text.
std::string MakeListenerKey(uint32_t event_id, const std::string& name);

class ListenerRegistry {
 public:
  // The registry of `kind` (0..3), made on first use, never destroyed.
  static ListenerRegistry* Get(int kind);

  // A registry of one's own, apart from the process's four (tests).
  ListenerRegistry();
  ~ListenerRegistry();
  ListenerRegistry(const ListenerRegistry&) = delete;
  ListenerRegistry& operator=(const ListenerRegistry&) = delete;

  // Ignored when `owner` already has an entry under the key (an unset or gone
  // owner counts as the same as any other unset or gone one).
  void AddListener(uint32_t event_id, const std::string& name, const std::weak_ptr<void>& owner,
                   std::shared_ptr<ListenerCallback> callback);
  // Removes the owner's entry and every entry of a gone owner under the key.
  // Does nothing when `owner` is gone itself.
  void RemoveListener(uint32_t event_id, const std::string& name,
                      const std::weak_ptr<void>& owner);
  static void RemoveListener(int kind, uint32_t event_id, const std::string& name,
                             const std::weak_ptr<void>& owner);
  // A copy of the key's list, empty when it has none.
  std::vector<ListenerEntry> GetListeners(uint32_t event_id, const std::string& name) const;

  // Calls every callback of the key, in registration order, with `args`.
  template <typename... Args>
  void Publish(uint32_t event_id, const std::string& name, Args&&... args) const {
    using Values = std::tuple<std::decay_t<Args>...>;
    const Values values(std::forward<Args>(args)...);
    for (const ListenerEntry& entry : GetListeners(event_id, name)) {
      if (entry.callback)
        entry.callback->Invoke(&values, typeid(Values));
    }
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<ListenerEntry>> listeners_;  // guarded by mutex_
};

}  // namespace tamrel

#endif  // TAMREL_BASE_LISTENER_LISTENER_REGISTRY_H_
