/*
 * Implements the layered settings: one set of three level maps for integers and one for strings,
 * all guarded by one read-write lock, with level 1 backed by the persisted key/value store. Get
 * walks override, persisted and remote in that order. It fills level 1 lazily from the store and
 * records keys the store lacks in absent_keys_, so the store is asked once per key. Set takes the
 * old answer through Get and writes the level; persisted writes also update the store and arm a
 * one-shot flush timer on the flush queue. Observer bookkeeping and notification run only as tasks
 * on the observer queue, bound to weak_this_.
 */
#include "tamrel_base/config_center/config_center.h"

#include <type_traits>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "tamrel_base/file/persist_storage.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/thread_manager.h"
#include "tamrel_base/thread_options.h"

namespace tamrel {

namespace {

// Levels that hold entries: 0 to 2. Anything else is -1.
int StoredLevelIndex(ConfigLevel level) {
  const int index = static_cast<int>(level);
  // kDefault (3) and any out-of-range cast value give -1, which Set and Remove treat as nothing to
  // do.
  return index >= 0 && index <= 2 ? index : -1;
}

}  // namespace

ConfigCenter* ConfigCenter::GetInstance() {
  // Function-local static initialisation runs once even when several threads call first.
  static ConfigCenter* const instance = new ConfigCenter(PersistStorage::Get(GetPersistDomain()));
  return instance;
}

std::string ConfigCenter::GetPersistDomain() {
  uint32_t app_id = 0;
  if (PersistStorage::Get(PersistStorage::kGlobalDomain)->GetUInt32(kPersistAppIdKey, &app_id)) {
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__, " GetPersistDomain with persist_appid: %u",
                     app_id);
  } else {
    // Forces 0 whatever the failed read left in app_id, so a missing key always yields the domain
    // ending in 0.
    app_id = 0;
  }
  return kPersistDomainPrefix + std::to_string(app_id);
}

ConfigCenter::ConfigCenter(base::scoped_refptr<KeyValueStore> store,
                           std::shared_ptr<DispatchQueue> main_queue,
                           std::shared_ptr<DispatchQueue> flush_queue)
    : store_(std::move(store)),
      main_queue_(std::move(main_queue)),
      flush_queue_(std::move(flush_queue)) {
  // Taken once here so that tasks bound on any thread only copy it.
  weak_this_ = weak_factory_.GetWeakPtr();
}

ConfigCenter::~ConfigCenter() = default;

template <>
ConfigCenter::Levels<int64_t>& ConfigCenter::LevelsOf<int64_t>() {
  return ints_;
}

template <>
ConfigCenter::Levels<std::string>& ConfigCenter::LevelsOf<std::string>() {
  return strings_;
}

template <typename T>
std::optional<T> ConfigCenter::ReadStoreLocked(const std::string& key) {
  if constexpr (std::is_same_v<T, int64_t>) {
    // Integers pass through the store as unsigned 64-bit and are cast back, so -1 round-trips as
    // all bits set.
    uint64_t stored = 0;
    if (!store_->GetUInt64(key, &stored))
      return std::nullopt;
    return static_cast<int64_t>(stored);
  } else {
    return store_->GetString(key);
  }
}

template <typename T>
void ConfigCenter::WriteStoreLocked(const std::string& key, const std::optional<T>& value) {
  if (!value) {
    store_->Remove(key);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    store_->SetUInt64(key, static_cast<uint64_t>(*value));
  } else {
    store_->SetString(key, *value);
  }
}

template <typename T>
ConfigValue<T> ConfigCenter::Get(const std::string& key, const std::optional<T>& default_value) {
  LevelMap<T>* const maps = LevelsOf<T>().maps;
  std::optional<T> stored;
  bool asked_store = false;
  {
    base::subtle::AutoReadLock read(lock_);
    if (auto it = maps[0].find(key); it != maps[0].end())
      return {it->second, ConfigLevel::kOverride};
    if (auto it = maps[1].find(key); it != maps[1].end())
      return {it->second, ConfigLevel::kPersisted};
    // Only keys not known to be missing cause a store read; a hit is cached in maps[1] below, so
    // later reads stop at the persisted level.
    if (!absent_keys_.contains(key)) {
      stored = ReadStoreLocked<T>(key);
      asked_store = true;
    }
  }
  // The read lock is dropped and a write lock taken, so another thread may have changed level 1 or
  // absent_keys_ in between.
  if (asked_store) {
    base::subtle::AutoWriteLock write(lock_);
    // A writer may have run since the read section; its entry wins over what
    // was read from the store before it.
    if (stored) {
      auto it = maps[1].try_emplace(key, std::move(stored)).first;
      return {it->second, ConfigLevel::kPersisted};
    }
    // A miss is recorded only while level 1 is still empty for the key; later Gets then skip the
    // store and go straight to the remote level.
    if (!maps[1].contains(key))
      absent_keys_.insert(key);
  }
  {
    base::subtle::AutoReadLock read(lock_);
    // An entry without value here still ends the search, returning an empty value at kRemote
    // instead of the default.
    if (auto it = maps[2].find(key); it != maps[2].end())
      return {it->second, ConfigLevel::kRemote};
  }
  return {default_value, ConfigLevel::kDefault};
}

template <typename T>
bool ConfigCenter::Set(const std::string& key, const std::optional<T>& value, ConfigLevel level,
                       const std::optional<T>& default_value) {
  const int index = StoredLevelIndex(level);
  if (index < 0)
    return false;
  const ConfigValue<T> old = Get<T>(key, default_value);
  LevelMap<T>& map = LevelsOf<T>().maps[index];
  if (level != ConfigLevel::kPersisted) {
    base::subtle::AutoWriteLock write(lock_);
    // operator[] keeps an entry even for an empty value, which is how a level is cleared yet still
    // ends the search.
    map[key] = value;
  } else {
    {
      base::subtle::AutoWriteLock write(lock_);
      map[key] = value;
      // Keeps absent_keys_ in step with the store: a value means the store now has the key, none
      // means Get may skip asking it.
      if (value)
        absent_keys_.erase(key);
      else
        absent_keys_.insert(key);
    }
    {
      // Under the read lock, concurrent Gets are not held up while the store is written.
      base::subtle::AutoReadLock read(lock_);
      WriteStoreLocked<T>(key, value);
    }
    // Each persisted write restarts the one-second delay, so a burst of writes ends in a single
    // flush.
    ArmFlush();
  }
  // Example: old answer at kOverride (0) and a write at kRemote (2) give 0 < 2, so the write is
  // hidden and false comes back. With no entry anywhere old.level is kDefault (3), so a write at
  // any stored level counts and the value comparison decides.
  if (old.level < level)
    return false;
  // Two empty optionals compare equal; an empty one differs from any value.
  return old.value != value;
}

ConfigValue<int64_t> ConfigCenter::GetInt(const std::string& key, bool has_default,
                                          int64_t default_value) {
  return Get<int64_t>(key, has_default ? std::optional<int64_t>(default_value) : std::nullopt);
}

ConfigValue<std::string> ConfigCenter::GetString(const std::string& key,
                                                 const std::optional<std::string>& default_value) {
  return Get<std::string>(key, default_value);
}

std::string ConfigCenter::GetString(const std::string& key, const std::string& default_value) {
  // Asks with no default, so a missing key and an entry without value both fall back to
  // default_value.
  return Get<std::string>(key, std::nullopt).value.value_or(default_value);
}

bool ConfigCenter::SetInt(const std::string& key, std::optional<int64_t> value, ConfigLevel level,
                          std::optional<int64_t> default_value) {
  return Set<int64_t>(key, value, level, default_value);
}

void ConfigCenter::SetString(const std::string& key, std::optional<std::string> value,
                             ConfigLevel level, std::optional<std::string> default_value) {
  if (Set<std::string>(key, value, level, default_value))
    NotifyObservers(key);
}

void ConfigCenter::Remove(const std::string& key, ConfigLevel level) {
  const int index = StoredLevelIndex(level);
  if (index < 0)
    return;
  bool removed = false;
  {
    base::subtle::AutoWriteLock write(lock_);
    // The || stops after an integer erase, so when both types hold the key only the integer entry
    // goes; a second call takes the string one.
    removed = ints_.maps[index].erase(key) > 0 || strings_.maps[index].erase(key) > 0;
    // The store drops the key even when neither map held it.
    if (level == ConfigLevel::kPersisted)
      store_->Remove(key);
  }
  if (removed)
    NotifyObservers(key);
}

std::shared_ptr<DispatchQueue> ConfigCenter::ObserverQueue() const {
  // A null main_queue_ means the SDK main queue, looked up on each call.
  return main_queue_ ? main_queue_ : GetMainQueue();
}

void ConfigCenter::ArmFlush() {
  std::shared_ptr<DispatchQueue> queue =
      flush_queue_ ? flush_queue_ : ThreadManager::GetDispatchQueue(kBizIdCommon);
  base::scoped_refptr<base::SingleThreadTaskRunner> task_runner = queue->GetTaskRunner();
  // Runs inline when already on the flush queue, so the timer is only touched from that queue.
  queue->RunOrPostTask(FROM_HERE, base::BindOnce(&ConfigCenter::DoArmFlush, weak_this_,
                                                 std::move(task_runner)));
}

void ConfigCenter::DoArmFlush(base::scoped_refptr<base::SingleThreadTaskRunner> task_runner) {
  // The task runner is set only while idle; a running timer keeps the one it started on.
  if (!flush_timer_.IsRunning())
    flush_timer_.SetTaskRunner(std::move(task_runner));
  // Starting a running timer restarts its delay from now.
  flush_timer_.Start(FROM_HERE, kFlushDelay,
                     base::BindOnce(&ConfigCenter::OnFlushTimer, weak_this_));
}

void ConfigCenter::OnFlushTimer() {
  // The read lock keeps Remove, which changes the store under the write lock, from running during
  // the flush.
  base::subtle::AutoReadLock read(lock_);
  store_->Flush();
}

void ConfigCenter::NotifyObservers(const std::string& key) {
  // Always posted, so observers run only after the caller's setter has returned.
  ObserverQueue()->PostTask(FROM_HERE,
                        base::BindOnce(&ConfigCenter::DoNotifyObservers, weak_this_, key));
}

void ConfigCenter::AddObserver(const std::string& key, std::weak_ptr<ConfigObserver> observer) {
  ObserverQueue()->RunOrPostTask(FROM_HERE, base::BindOnce(&ConfigCenter::DoAddObserver, weak_this_,
                                                       key, std::move(observer)));
}

void ConfigCenter::RemoveObserver(const std::string& key, std::weak_ptr<ConfigObserver> observer) {
  ObserverQueue()->RunOrPostTask(FROM_HERE, base::BindOnce(&ConfigCenter::DoRemoveObserver,
                                                       weak_this_, key, std::move(observer)));
}

void ConfigCenter::DoNotifyObservers(const std::string& key) {
  // Keys without any registration return here; a key left with an empty set just iterates nothing.
  auto found = observers_.find(key);
  if (found == observers_.end())
    return;
  // A copy: an observer may add or remove observers while it is told.
  const ObserverSet observers = found->second;
  for (const std::weak_ptr<ConfigObserver>& weak : observers) {
    // Observers already destroyed fail lock() and are skipped; their expired entries stay in the
    // set.
    if (std::shared_ptr<ConfigObserver> observer = weak.lock())
      observer->OnConfigChanged(key);
  }
}

void ConfigCenter::DoAddObserver(const std::string& key, std::weak_ptr<ConfigObserver> observer) {
  // owner_less compares ownership, so adding the same object twice keeps one entry, and removal
  // still matches after the object has died.
  observers_[key].insert(std::move(observer));
}

void ConfigCenter::DoRemoveObserver(const std::string& key,
                                    std::weak_ptr<ConfigObserver> observer) {
  // operator[] creates an empty set for an unseen key, which DoNotifyObservers then finds and
  // iterates without effect.
  observers_[key].erase(observer);
}

}  // namespace tamrel
