// UserDefaultsKeyValueStore: the KeyValueStore of one domain, kept in the
// user-defaults suite "<prefix>-<domain>" (platform/host/user_defaults.h),
// where the prefix is the host's bundle identifier, else its application
// name, else its process name; with no prefix at all the suite is the bare
// domain. Every store of one suite in the process shares one suite object, so
// they see each other's writes; another process sees them when it first opens
// the suite.
//
// Values are stored one suite key per store key: SetUInt32 and SetUInt64 as
// integers (a uint64 above INT64_MAX as its two's-complement bit pattern, so
// GetUInt64 gives it back, though GetString shows it negative), strings as
// strings, bytes as upper-case hex text. Any thread.
#ifndef TAMREL_BASE_FILE_USER_DEFAULTS_KEY_VALUE_STORE_H_
#define TAMREL_BASE_FILE_USER_DEFAULTS_KEY_VALUE_STORE_H_

#include <memory>
#include <string>

#include "platform/host/user_defaults.h"
#include "tamrel_base/file/key_value_store.h"

namespace tamrel {

class UserDefaultsKeyValueStore final : public KeyValueStore {
 public:
  // Opens the suite of `domain` for the host as SystemInfo describes it.
  explicit UserDefaultsKeyValueStore(const std::string& domain);

  // The suite name of `domain`: the first non-empty of the three prefixes,
  // "-" and the domain, or the domain alone when all three are empty.
  static std::string SuiteName(const std::string& domain,
                               const std::string& bundle_id,
                               const std::string& app_name,
                               const std::string& process_name);

  const std::string& suite_name() const { return suite_name_; }

  void SetUInt32(const std::string& key, uint32_t value) override;
  void SetUInt64(const std::string& key, uint64_t value) override;
  void SetString(const std::string& key, const std::string& value) override;
  void SetBytes(const std::string& key, const PooledBytes& value) override;
  void Remove(const std::string& key) override;
  void Flush() override;
  bool GetUInt32(const std::string& key, uint32_t* value) const override;
  bool GetUInt64(const std::string& key, uint64_t* value) const override;
  std::optional<std::string> GetString(const std::string& key) const override;
  std::optional<PooledBytes> GetBytes(const std::string& key) const override;
  std::vector<std::string> GetAllKeys() const override;

 private:
  ~UserDefaultsKeyValueStore() override;

  // The stored object as a signed integer, as the platform converts it.
  bool GetInteger(const std::string& key, int64_t* value) const;

  const std::string suite_name_;
  const std::shared_ptr<host::UserDefaults> defaults_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_FILE_USER_DEFAULTS_KEY_VALUE_STORE_H_
