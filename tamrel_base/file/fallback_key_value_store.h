// FallbackKeyValueStore: a domain's view that reads its own store first and
// the global store second. Writes, removals and flushes go to the domain store
// only, so a domain value shadows a global one until it is removed; GetAllKeys
// lists the domain's keys only. Holds a reference to each store for its life.
// Any thread.
#ifndef TAMREL_BASE_FILE_FALLBACK_KEY_VALUE_STORE_H_
#define TAMREL_BASE_FILE_FALLBACK_KEY_VALUE_STORE_H_

#include "platform/base/memory/ref_counted.h"
#include "tamrel_base/file/key_value_store.h"

namespace tamrel {

class FallbackKeyValueStore final : public KeyValueStore {
 public:
  FallbackKeyValueStore(base::scoped_refptr<KeyValueStore> global_store,
                        base::scoped_refptr<KeyValueStore> domain_store);

  KeyValueStore* global_store() const { return global_store_.get(); }
  KeyValueStore* domain_store() const { return domain_store_.get(); }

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
  ~FallbackKeyValueStore() override;

  const base::scoped_refptr<KeyValueStore> global_store_;
  const base::scoped_refptr<KeyValueStore> domain_store_;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_FILE_FALLBACK_KEY_VALUE_STORE_H_
