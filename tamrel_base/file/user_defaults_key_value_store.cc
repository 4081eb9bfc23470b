#include "tamrel_base/file/user_defaults_key_value_store.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/base/strings/hex.h"
#include "platform/host/app_identity.h"
#include "tamrel_base/system/system_info.h"

namespace tamrel {

namespace {

// Pieces of two characters from the start, the last of one when the length is
// odd; each piece's leading hex digits make its byte, none make 0. Stored text
// may come from anywhere, so nothing here rejects it.
PooledBytes DecodeStoredHex(std::string_view text) {
  PooledBytes bytes = PooledBytes::Allocate((text.size() + 1) / 2);
  if (!bytes.data())
    return bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const char* const piece = text.data() + i;
    unsigned value = 0;  // stays 0 when the piece has no leading hex digit
    std::from_chars(piece, piece + std::min<size_t>(2, text.size() - i), value, 16);
    bytes.data()[i / 2] = static_cast<uint8_t>(value);
  }
  return bytes;
}

}  // namespace

UserDefaultsKeyValueStore::UserDefaultsKeyValueStore(const std::string& domain)
    : suite_name_(SuiteName(domain,
                            SystemInfo::GetBundleId(),
                            SystemInfo::GetAppName(),
                            host::AppIdentity::Get().process_name)),
      defaults_(host::UserDefaults::Suite(suite_name_)) {}

UserDefaultsKeyValueStore::~UserDefaultsKeyValueStore() = default;

std::string UserDefaultsKeyValueStore::SuiteName(const std::string& domain,
                                                 const std::string& bundle_id,
                                                 const std::string& app_name,
                                                 const std::string& process_name) {
  for (const std::string* prefix : {&bundle_id, &app_name, &process_name}) {
    if (!prefix->empty())
      return *prefix + "-" + domain;
  }
  return domain;
}

void UserDefaultsKeyValueStore::SetUInt32(const std::string& key, uint32_t value) {
  defaults_->SetInteger(key, value);
}

void UserDefaultsKeyValueStore::SetUInt64(const std::string& key, uint64_t value) {
  defaults_->SetInteger(key, static_cast<int64_t>(value));
}

void UserDefaultsKeyValueStore::SetString(const std::string& key, const std::string& value) {
  defaults_->SetString(key, value);
}

void UserDefaultsKeyValueStore::SetBytes(const std::string& key, const PooledBytes& value) {
  defaults_->SetString(key, base::HexEncode(value.bytes()));
}

void UserDefaultsKeyValueStore::Remove(const std::string& key) {
  defaults_->Remove(key);
}

void UserDefaultsKeyValueStore::Flush() {}

bool UserDefaultsKeyValueStore::GetUInt32(const std::string& key, uint32_t* value) const {
  int64_t integer = 0;
  if (!GetInteger(key, &integer))
    return false;
  if (value)
    *value = static_cast<uint32_t>(integer);
  return true;
}

bool UserDefaultsKeyValueStore::GetUInt64(const std::string& key, uint64_t* value) const {
  int64_t integer = 0;
  if (!GetInteger(key, &integer))
    return false;
  if (value)
    *value = static_cast<uint64_t>(integer);
  return true;
}

std::optional<std::string> UserDefaultsKeyValueStore::GetString(const std::string& key) const {
  return defaults_->StringForKey(key);
}

std::optional<PooledBytes> UserDefaultsKeyValueStore::GetBytes(const std::string& key) const {
  const std::optional<std::string> text = defaults_->StringForKey(key);
  if (!text)
    return std::nullopt;
  return DecodeStoredHex(*text);
}

std::vector<std::string> UserDefaultsKeyValueStore::GetAllKeys() const {
  std::vector<std::string> keys;
  for (const auto& [key, value] : defaults_->DictionaryRepresentation())
    keys.push_back(key);
  return keys;
}

bool UserDefaultsKeyValueStore::GetInteger(const std::string& key, int64_t* value) const {
  // Integers, all that these stores write, are read in one step, so presence
  // and value come from the same moment; other objects are left to the
  // platform's conversion.
  const std::optional<host::UserDefaults::Value> object = defaults_->ObjectForKey(key);
  if (!object)
    return false;
  const int64_t* integer = std::get_if<int64_t>(&*object);
  *value = integer ? *integer : defaults_->IntegerForKey(key);
  return true;
}

}  // namespace tamrel
