/*
 * Tests the fallback store against two in-memory stores that record every call reaching them. The
 * tests check that each writing call reaches only the domain store and that reads prefer the
 * domain. They also check that keys are listed from the domain only, and that the fallback store
 * holds one reference to each store until it is released. The call logs show which store served an
 * operation.
 */
#include "tamrel_base/file/fallback_key_value_store.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel {
namespace {

// An in-memory store that records which operations reached it.
class RecordingStore final : public KeyValueStore {
 public:
  // Both number setters write one map, so a key set as 32 bits reads back as 64 bits and the other
  // way round.
  void SetUInt32(const std::string& key, uint32_t value) override {
    calls_.push_back("SetUInt32");
    numbers_[key] = value;
  }
  void SetUInt64(const std::string& key, uint64_t value) override {
    calls_.push_back("SetUInt64");
    numbers_[key] = value;
  }
  void SetString(const std::string& key, const std::string& value) override {
    calls_.push_back("SetString");
    strings_[key] = value;
  }
  void SetBytes(const std::string& key, const PooledBytes& value) override {
    calls_.push_back("SetBytes");
    bytes_[key] = std::vector<uint8_t>(value.bytes().begin(), value.bytes().end());
  }
  void Remove(const std::string& key) override {
    calls_.push_back("Remove");
    numbers_.erase(key);
    strings_.erase(key);
    bytes_.erase(key);
  }
  void Flush() override { calls_.push_back("Flush"); }
  // The stored 64-bit value is narrowed, so a value above 32 bits loses its high bits.
  bool GetUInt32(const std::string& key, uint32_t* value) const override {
    const auto it = numbers_.find(key);
    if (it == numbers_.end())
      return false;
    *value = static_cast<uint32_t>(it->second);
    return true;
  }
  bool GetUInt64(const std::string& key, uint64_t* value) const override {
    const auto it = numbers_.find(key);
    if (it == numbers_.end())
      return false;
    *value = it->second;
    return true;
  }
  std::optional<std::string> GetString(const std::string& key) const override {
    const auto it = strings_.find(key);
    return it == strings_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<PooledBytes> GetBytes(const std::string& key) const override {
    const auto it = bytes_.find(key);
    if (it == bytes_.end())
      return std::nullopt;
    return PooledBytes::CopyOf(it->second);
  }
  // Only keys of the number map are listed and string or byte keys are not, which is why the key
  // listing test sets numbers.
  std::vector<std::string> GetAllKeys() const override {
    std::vector<std::string> keys;
    for (const auto& [key, value] : numbers_)
      keys.push_back(key);
    return keys;
  }

  const std::vector<std::string>& calls() const { return calls_; }

 private:
  // The destructor is private, so the store is deleted only when its last reference is released.
  ~RecordingStore() override = default;

  std::vector<std::string> calls_;
  std::map<std::string, uint64_t> numbers_;
  std::map<std::string, std::string> strings_;
  std::map<std::string, std::vector<uint8_t>> bytes_;
};

class FallbackKeyValueStoreTest : public ::testing::Test {
 protected:
  // The recording stores convert to KeyValueStore references, so the fixture and the fallback
  // store each hold one reference to each store.
  base::scoped_refptr<RecordingStore> global_ = new RecordingStore;
  base::scoped_refptr<RecordingStore> domain_ = new RecordingStore;
  base::scoped_refptr<KeyValueStore> store_ = new FallbackKeyValueStore(global_, domain_);
};

// Remove and Flush are recorded even though "a" is erased and nothing is buffered; the global log
// must stay empty after all six calls.
TEST_F(FallbackKeyValueStoreTest, WritingOperationsReachTheDomainStoreOnly) {
  store_->SetUInt32("a", 1);
  store_->SetUInt64("b", 2);
  store_->SetString("c", "3");
  store_->SetBytes("d", PooledBytes::CopyOf(std::vector<uint8_t>{4}));
  store_->Remove("a");
  store_->Flush();
  EXPECT_EQ(domain_->calls(), (std::vector<std::string>{"SetUInt32", "SetUInt64", "SetString",
                                                        "SetBytes", "Remove", "Flush"}));
  EXPECT_TRUE(global_->calls().empty());
}

TEST_F(FallbackKeyValueStoreTest, ReadsTheDomainFirstAndTheGlobalStoreSecond) {
  struct Case {
    const char* label;
    bool in_global;
    bool in_domain;
    const char* expected;  // "global", "domain" or null for not found
  };
  const Case kCases[] = {
      {"global only", true, false, "global"},
      {"domain only", false, true, "domain"},
      {"both: domain wins", true, true, "domain"},
      {"neither", false, false, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Each case uses its label as the key, so values from earlier cases never answer a later one.
    const std::string key = c.label;
    if (c.in_global) {
      global_->SetUInt64(key, 1);
      global_->SetString(key, "global");
      global_->SetBytes(key, PooledBytes::CopyOf(std::vector<uint8_t>{1}));
    }
    if (c.in_domain) {
      domain_->SetUInt64(key, 2);
      domain_->SetString(key, "domain");
      domain_->SetBytes(key, PooledBytes::CopyOf(std::vector<uint8_t>{2}));
    }
    const std::string expected = c.expected ? c.expected : "";
    // Global values are 1 and domain values 2, so in the case with both, an expected 2 shows the
    // domain won; in the case with neither, the number is never checked.
    const uint64_t number = expected == "global" ? 1 : 2;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    // The 32-bit read finds the value the 64-bit setter wrote, because both use one number map.
    EXPECT_EQ(store_->GetUInt32(key, &u32), c.expected != nullptr);
    EXPECT_EQ(store_->GetUInt64(key, &u64), c.expected != nullptr);
    EXPECT_EQ(store_->GetString(key),
              c.expected ? std::optional<std::string>(expected) : std::nullopt);
    std::optional<PooledBytes> bytes = store_->GetBytes(key);
    EXPECT_EQ(bytes.has_value(), c.expected != nullptr);
    if (c.expected) {
      EXPECT_EQ(u32, number);
      EXPECT_EQ(u64, number);
      ASSERT_EQ(bytes->size(), 1u);
      EXPECT_EQ(bytes->bytes()[0], number);
    }
  }
}

TEST_F(FallbackKeyValueStoreTest, ListsTheDomainKeysOnly) {
  global_->SetUInt32("global key", 1);
  domain_->SetUInt32("domain key", 1);
  EXPECT_EQ(store_->GetAllKeys(), std::vector<std::string>{"domain key"});
}

TEST_F(FallbackKeyValueStoreTest, HoldsAReferenceToEachStoreForItsLife) {
  // Each count is 2, one from the fixture member and one from the fallback store. Dropping store_
  // releases the fallback store's last reference, and its destructor then releases both stores,
  // leaving 1 each.
  EXPECT_EQ(global_->ref_count(), 2);
  EXPECT_EQ(domain_->ref_count(), 2);
  store_ = nullptr;
  EXPECT_EQ(global_->ref_count(), 1);
  EXPECT_EQ(domain_->ref_count(), 1);
}

}  // namespace
}  // namespace tamrel
