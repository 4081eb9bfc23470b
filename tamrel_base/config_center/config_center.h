// ConfigCenter: the process-wide settings, each a 64-bit signed integer or a
// string, read by key. A key may hold a value at four levels and reads answer
// from the most important level that holds it:
//   kOverride  set in this process, memory only;
//   kPersisted kept in the persisted key/value store across runs;
//   kRemote    delivered at run time, memory only;
//   kDefault   the default the reader passes; never stored.
// Integer and string values of a key are separate; only the persisted store
// answers one type from a value stored as the other, by its own conversion.
// A level can hold an entry without value: it still ends the search there.
//
// Every operation is safe from any thread. Observers are told, and added or
// removed, on the SDK main queue only; level-1 writes go to the store at once
// and the store is flushed on the "tamrel_common" queue 1 s after the last of
// them. Writes at kDefault or beyond are ignored. Nothing reports an error.
#ifndef TAMREL_BASE_CONFIG_CENTER_CONFIG_CENTER_H_
#define TAMREL_BASE_CONFIG_CENTER_CONFIG_CENTER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "platform/base/memory/ref_counted.h"
#include "platform/base/memory/weak_ptr.h"
#include "platform/base/synchronization/lock.h"
#include "platform/base/time/time.h"
#include "platform/base/timer/timer.h"
#include "tamrel_base/config_center/config_observer.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/file/key_value_store.h"

namespace tamrel {

enum class ConfigLevel : int {
  kOverride = 0,
  kPersisted = 1,
  kRemote = 2,
  kDefault = 3,
};

// A read's answer and the level it came from.
template <typename T>
struct ConfigValue {
  std::optional<T> value;
  ConfigLevel level = ConfigLevel::kDefault;
};

class ConfigCenter {
 public:
  static constexpr char kPersistAppIdKey[] = "tamrel.config.center.appid";
  static constexpr char kPersistDomainPrefix[] = "com.tamrel.config.";
  static constexpr base::TimeDelta kFlushDelay = base::TimeDelta::FromSeconds(1);

  // The process's instance, made on first use and never destroyed.
  static ConfigCenter* GetInstance();
  // "com.tamrel.config." and the uint32 the global store holds under
  // "tamrel.config.center.appid", else 0.
  static std::string GetPersistDomain();

  // For tests: a center over `store`. Null queues stand for the SDK main
  // queue and the "tamrel_common" queue. Destroy it on the thread that runs
  // both queues' tasks, or drop those tasks first.
  explicit ConfigCenter(base::scoped_refptr<KeyValueStore> store,
                        std::shared_ptr<DispatchQueue> main_queue = nullptr,
                        std::shared_ptr<DispatchQueue> flush_queue = nullptr);
  ~ConfigCenter();
  ConfigCenter(const ConfigCenter&) = delete;
  ConfigCenter& operator=(const ConfigCenter&) = delete;

  // Without a value at any level, the default (when `has_default`) at
  // kDefault.
  ConfigValue<int64_t> GetInt(const std::string& key, bool has_default = false,
                              int64_t default_value = 0);
  ConfigValue<std::string> GetString(const std::string& key,
                                     const std::optional<std::string>& default_value);
  // The value when there is one, else `default_value`.
  std::string GetString(const std::string& key, const std::string& default_value);
  std::string GetString(const std::string& key, const char* default_value) {
    return GetString(key, std::string(default_value));
  }

  // No value clears the level (it then holds an entry without value).
  // True when the effective value changed: never when a more important level
  // holds the key; else when presence or value differs from the old answer,
  // `default_value` counting as the old value when no level holds the key.
  // Does not notify; callers post NotifyObservers when it returns true.
  bool SetInt(const std::string& key, std::optional<int64_t> value, ConfigLevel level,
              std::optional<int64_t> default_value = std::nullopt);
  // As SetInt, but notifies by itself.
  void SetString(const std::string& key, std::optional<std::string> value, ConfigLevel level,
                 std::optional<std::string> default_value = std::nullopt);
  // Removes the key's entry at `level`, the integer one first when both types
  // hold it; at kPersisted the store drops the key too. Notifies when an
  // entry went.
  void Remove(const std::string& key, ConfigLevel level);

  // Posts the notification of `key` to the main queue; never inline.
  void NotifyObservers(const std::string& key);
  // On the main queue (inline when already there). One registration per
  // observer object and key.
  void AddObserver(const std::string& key, std::weak_ptr<ConfigObserver> observer);
  void RemoveObserver(const std::string& key, std::weak_ptr<ConfigObserver> observer);

 private:
  template <typename T>
  using LevelMap = std::map<std::string, std::optional<T>, std::less<>>;
  // Levels 0 to 2 of one value type; [1] caches the store.
  template <typename T>
  struct Levels {
    LevelMap<T> maps[3];
  };
  using ObserverSet =
      std::set<std::weak_ptr<ConfigObserver>, std::owner_less<std::weak_ptr<ConfigObserver>>>;

  template <typename T>
  Levels<T>& LevelsOf();
  template <typename T>
  std::optional<T> ReadStoreLocked(const std::string& key);
  template <typename T>
  void WriteStoreLocked(const std::string& key, const std::optional<T>& value);
  template <typename T>
  ConfigValue<T> Get(const std::string& key, const std::optional<T>& default_value);
  template <typename T>
  bool Set(const std::string& key, const std::optional<T>& value, ConfigLevel level,
           const std::optional<T>& default_value);

  std::shared_ptr<DispatchQueue> ObserverQueue() const;
  void ArmFlush();
  void DoArmFlush(base::scoped_refptr<base::SingleThreadTaskRunner> task_runner);
  void OnFlushTimer();
  void DoNotifyObservers(const std::string& key);
  void DoAddObserver(const std::string& key, std::weak_ptr<ConfigObserver> observer);
  void DoRemoveObserver(const std::string& key, std::weak_ptr<ConfigObserver> observer);

  base::subtle::ReadWriteLock lock_;  // the maps and the absent-key set
  const base::scoped_refptr<KeyValueStore> store_;
  Levels<int64_t> ints_;
  std::unordered_set<std::string> absent_keys_;  // keys the store is known not to hold
  Levels<std::string> strings_;
  const std::shared_ptr<DispatchQueue> main_queue_;
  const std::shared_ptr<DispatchQueue> flush_queue_;
  std::map<std::string, ObserverSet> observers_;  // main queue only
  base::OneShotTimer flush_timer_;                 // flush queue only
  base::WeakPtr<ConfigCenter> weak_this_;          // copied by any thread
  base::WeakPtrFactory<ConfigCenter> weak_factory_{this};
};

}  // namespace tamrel

#endif  // TAMREL_BASE_CONFIG_CENTER_CONFIG_CENTER_H_
