// Named suites of typed settings that outlive the process.
//
// Suite(name) hands out one shared object per suite, safe to use from any
// thread. A suite is loaded from <DefaultsDirectory()>/<name>.defaults when
// first looked up and saved to it after every change, by write, fsync and
// rename, so a crash leaves the old file or the new one. Another process sees
// the changes when it first looks the suite up. A name that is empty, holds
// "/" or starts with "." gives a suite kept in memory only.
//
// Setters return false when the change could not be saved; it still holds for
// this process, and the cause is logged. A suite whose file could not be read
// whole (over 64 MiB, or not a regular file) is never saved, so that what was
// not read is not lost. Loading a suite deletes the temporary files that a
// process killed while saving it left behind (older than a minute).
#ifndef PLATFORM_HOST_USER_DEFAULTS_H_
#define PLATFORM_HOST_USER_DEFAULTS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/synchronization/lock.h"

namespace host {

class UserDefaults {
 public:
  using Data = std::vector<uint8_t>;
  using Value = std::variant<int64_t, double, bool, std::string, Data>;

  // The folder is DefaultsDirectory() at the time of the first look-up: after
  // StorageDirectories::Set moves it, the same name gives another object.
  static std::shared_ptr<UserDefaults> Suite(const std::string& name);

  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  bool SetInteger(const std::string& key, int64_t value);
  bool SetDouble(const std::string& key, double value);
  bool SetBool(const std::string& key, bool value);
  bool SetString(const std::string& key, const std::string& value);
  bool SetData(const std::string& key, const Data& value);
  bool Remove(const std::string& key);

  std::optional<Value> ObjectForKey(const std::string& key) const;

  // Conversions. Strings read as their leading number, as strtoll and strtod
  // read them ("12abc" is 12, "abc" 0); doubles truncate toward zero and
  // saturate; bools are 1 and 0. Missing keys and data read as 0.
  int64_t IntegerForKey(const std::string& key) const;
  double DoubleForKey(const std::string& key) const;
  // Numbers are true when non-zero; strings when "yes" or "true" in any case,
  // or when their leading number is non-zero.
  bool BoolForKey(const std::string& key) const;
  // Numbers as decimal text, bools as "1" or "0"; nullopt for data and
  // missing keys.
  std::optional<std::string> StringForKey(const std::string& key) const;
  // Data values only.
  std::optional<Data> DataForKey(const std::string& key) const;
  // A copy of every key and value, in key order.
  std::map<std::string, Value> DictionaryRepresentation() const;

 private:
  // An empty `path` keeps the suite in memory.
  UserDefaults(std::string name, std::string path);

  bool Store(const std::string& key, Value value);
  bool SaveLocked();

  const std::string name_;
  const std::string path_;
  // Set when the file was not read whole, or is no regular file: saving
  // would destroy what was not read, so changes stay in memory.
  std::string not_saved_because_;
  mutable base::Lock lock_;
  std::map<std::string, Value> values_;  // guarded by lock_
};

}  // namespace host

#endif  // PLATFORM_HOST_USER_DEFAULTS_H_
