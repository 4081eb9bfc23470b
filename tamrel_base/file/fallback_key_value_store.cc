/*
 * Layers a domain store over a global one: every write goes to the domain store, and each read
 * asks the domain store first and falls back to the global store on a miss.
 */
#include "tamrel_base/file/fallback_key_value_store.h"

#include <utility>

namespace tamrel {

FallbackKeyValueStore::FallbackKeyValueStore(base::scoped_refptr<KeyValueStore> global_store,
                                             base::scoped_refptr<KeyValueStore> domain_store)
    : global_store_(std::move(global_store)), domain_store_(std::move(domain_store)) {}

FallbackKeyValueStore::~FallbackKeyValueStore() = default;

// Writes never reach the global store, so a domain value shadows the global one under the same
// key.
void FallbackKeyValueStore::SetUInt32(const std::string& key, uint32_t value) {
  domain_store_->SetUInt32(key, value);
}

void FallbackKeyValueStore::SetUInt64(const std::string& key, uint64_t value) {
  domain_store_->SetUInt64(key, value);
}

void FallbackKeyValueStore::SetString(const std::string& key, const std::string& value) {
  domain_store_->SetString(key, value);
}

void FallbackKeyValueStore::SetBytes(const std::string& key, const PooledBytes& value) {
  domain_store_->SetBytes(key, value);
}

// Only the domain entry is removed, so a later read of the key returns the global value, if there
// is one.
void FallbackKeyValueStore::Remove(const std::string& key) {
  domain_store_->Remove(key);
}

void FallbackKeyValueStore::Flush() {
  domain_store_->Flush();
}

bool FallbackKeyValueStore::GetUInt32(const std::string& key, uint32_t* value) const {
  // The || stops at a domain hit, so the global store is asked only when the domain store reports
  // no value.
  return domain_store_->GetUInt32(key, value) || global_store_->GetUInt32(key, value);
}

bool FallbackKeyValueStore::GetUInt64(const std::string& key, uint64_t* value) const {
  return domain_store_->GetUInt64(key, value) || global_store_->GetUInt64(key, value);
}

std::optional<std::string> FallbackKeyValueStore::GetString(const std::string& key) const {
  if (std::optional<std::string> value = domain_store_->GetString(key))
    return value;
  return global_store_->GetString(key);
}

std::optional<PooledBytes> FallbackKeyValueStore::GetBytes(const std::string& key) const {
  if (std::optional<PooledBytes> value = domain_store_->GetBytes(key))
    return value;
  return global_store_->GetBytes(key);
}

// Global keys are not listed, so a key that GetString can return may be missing from this list.
std::vector<std::string> FallbackKeyValueStore::GetAllKeys() const {
  return domain_store_->GetAllKeys();
}

}  // namespace tamrel
