// The audio engine's process-wide services by small integer id: 4 the audio
// device service, 5 the audio IO service, 6 the background-music service.
// GetOrCreate makes a service on first use with its type's factory, calls its
// Init once and holds it for the rest of the process; nothing is removed.
//
// Safe from any thread. One recursive lock serialises lookups and creation,
// so two threads never make the same service. The factory and Init run under
// it: they may use the registry (the IO service's Init gets the device
// service) but must not wait for another thread that does. A null factory
// result leaves the registry as it was; the next call tries again. An id holds
// one service type; asking for it as another type ends the process.
#ifndef TAMREL_BASE_SERVICE_REGISTRY_H_
#define TAMREL_BASE_SERVICE_REGISTRY_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace tamrel {

// How the registry makes a T; specialised beside each service interface:
//   template <> struct ServiceFactory<Foo> {
//     static std::shared_ptr<Foo> Make();  // null when it cannot be made
//   };
// T offers the virtual operations `std::shared_ptr<T> shared_from_this()`
// and `Init()`.
template <typename T>
struct ServiceFactory;

// A maker installed at run time, for a service whose subsystem supplies it
// later; until then Make returns null. Safe from any thread.
template <typename T>
class SettableServiceFactory {
 public:
  using Function = std::shared_ptr<T> (*)();

  // Null uninstalls.
  static void Set(Function function) { function_.store(function); }
  static std::shared_ptr<T> Make() {
    const Function function = function_.load();
    return function ? function() : nullptr;
  }

 private:
  static inline std::atomic<Function> function_{nullptr};
};

class ServiceRegistry {
 public:
  // The process's registry, made on first use and never destroyed.
  static ServiceRegistry* GetInstance();

  // Clears `result`, then sets it to the one service under `id`, made now if
  // absent. True when `result` holds the service.
  template <typename T>
  static bool GetOrCreate(ServiceRegistry* registry, const int32_t& id,
                          std::shared_ptr<T>& result) {
    result.reset();
    const std::shared_ptr<void> service = registry->FindOrMake(id, typeid(T), &MakeAndInit<T>);
    if (service)
      result = static_cast<T*>(service.get())->shared_from_this();
    return result != nullptr;
  }

  // A registry of one's own, apart from the process's (tests).
  ServiceRegistry();
  ~ServiceRegistry();
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

 private:
  struct Entry {
    std::shared_ptr<void> service;  // points at the T, never null
    const std::type_info* type;
  };

  template <typename T>
  static std::shared_ptr<void> MakeAndInit() {
    std::shared_ptr<T> service = ServiceFactory<T>::Make();
    if (service)
      service->Init();
    return service;
  }

  std::shared_ptr<void> FindOrMake(int32_t id, const std::type_info& type,
                                   std::shared_ptr<void> (*make)());

  std::recursive_mutex mutex_;
  std::map<int32_t, Entry> services_;  // guarded by mutex_
};

}  // namespace tamrel

#endif  // TAMREL_BASE_SERVICE_REGISTRY_H_
