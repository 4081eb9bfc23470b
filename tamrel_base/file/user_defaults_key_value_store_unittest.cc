/*
 * Tests UserDefaultsKeyValueStore against the platform suite it writes to. It covers the suite
 * name taken from the first non-empty prefix, the platform object each typed setter stores, round
 * trips at the edges of each type, and missing keys. It also checks reads of foreign objects under
 * another type, hex decoding of stored text, key listing, and sharing between stores. The fixture
 * points the defaults folder into a fresh temp folder and opens both the store and the same
 * platform suite by the store's suite name. Tests can therefore write objects the store never
 * writes itself, and inspect what the store wrote.
 */
#include "tamrel_base/file/user_defaults_key_value_store.h"

#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/file/storage_test_support.h"
#include "testing/base/log_capture.h"

namespace tamrel {
namespace {

using Value = host::UserDefaults::Value;
using Data = host::UserDefaults::Data;


// Every test saves its suites into a fresh defaults folder.
class UserDefaultsKeyValueStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    host::StorageDirectories::Set({.defaults = temp_.Append("defaults").value()});
    // The store's destructor is private, so it is held by scoped_refptr.
    store_ = new UserDefaultsKeyValueStore(test::kTestDomain);
    // Stores of one suite share one suite object, so suite_ sees the store's writes at once.
    suite_ = host::UserDefaults::Suite(store_->suite_name());
  }
  void TearDown() override { host::StorageDirectories::Set({}); }

  test::ScopedTempFolder temp_;
  base::scoped_refptr<UserDefaultsKeyValueStore> store_;
  std::shared_ptr<host::UserDefaults> suite_;  // the platform object beneath
};

TEST(UserDefaultsSuiteNameTest, TakesTheFirstPrefixPresent) {
  struct Case {
    const char* bundle_id;
    const char* app_name;
    const char* process_name;
    const char* domain;
    const char* suite;
  };
  // An empty domain still keeps the "-", giving "B-".
  const Case kCases[] = {
      {"B", "A", "P", "com.tamrel.storage.global", "B-com.tamrel.storage.global"},
      {"", "A", "P", "d", "A-d"},
      {"", "", "P", "d", "P-d"},
      {"", "", "", "d", "d"},
      {"B", "", "", "", "B-"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.suite);
    EXPECT_EQ(
        UserDefaultsKeyValueStore::SuiteName(c.domain, c.bundle_id, c.app_name, c.process_name),
        c.suite);
  }
}

TEST_F(UserDefaultsKeyValueStoreTest, OpensTheSuiteOfTheHostAndDomain) {
  EXPECT_EQ(store_->suite_name(), std::string(test::kTestBundleId) + "-" + test::kTestDomain);
  store_->SetUInt32("k", 1);
  // The test expects "<suite>.defaults" under the defaults folder right after one write, with no
  // Flush.
  EXPECT_TRUE(base::PathExists(
      temp_.Append("defaults")
          .Append(std::string(test::kTestBundleId) + "-" + test::kTestDomain + ".defaults")));
}

TEST_F(UserDefaultsKeyValueStoreTest, EachTypeIsStoredAsThePlatformObjectOfTheTable) {
  const std::vector<uint8_t> kBytes = {0x00, 0xAB, 0x10};
  // 4000000000 exceeds INT32_MAX but fits int64, so it is stored as that positive integer.
  store_->SetUInt32("u32", 4000000000u);
  store_->SetUInt64("u64", uint64_t{1} << 40);
  // UINT64_MAX is stored as its bit pattern, the int64 -1.
  store_->SetUInt64("u64 top bit", std::numeric_limits<uint64_t>::max());
  store_->SetString("string", "text");
  store_->SetBytes("bytes", PooledBytes::CopyOf(kBytes));
  // Empty bytes encode to an empty string, so the key exists rather than being absent.
  store_->SetBytes("no bytes", PooledBytes());

  struct Case {
    const char* key;
    Value object;
  };
  const Case kCases[] = {
      {"u32", int64_t{4000000000}},     {"u64", int64_t{1} << 40},
      {"u64 top bit", int64_t{-1}},     {"string", std::string("text")},
      {"bytes", std::string("00AB10")}, {"no bytes", std::string()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(suite_->ObjectForKey(c.key), c.object);
  }
}

TEST_F(UserDefaultsKeyValueStoreTest, ValuesComeBackUnderTheirOwnType) {
  const uint32_t kUInt32s[] = {0, 1, 0x7FFFFFFF, 0x80000000, std::numeric_limits<uint32_t>::max()};
  for (const uint32_t value : kUInt32s) {
    SCOPED_TRACE(value);
    store_->SetUInt32("u32", value);
    // The seed 12345 would survive if the getter wrote nothing.
    uint32_t read = 12345;
    ASSERT_TRUE(store_->GetUInt32("u32", &read));
    EXPECT_EQ(read, value);
  }
  const uint64_t kUInt64s[] = {0, uint64_t{1} << 32, uint64_t{std::numeric_limits<int64_t>::max()},
                               uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()};
  for (const uint64_t value : kUInt64s) {
    SCOPED_TRACE(value);
    store_->SetUInt64("u64", value);
    uint64_t read = 12345;
    ASSERT_TRUE(store_->GetUInt64("u64", &read));
    EXPECT_EQ(read, value);
  }
  const std::string kStrings[] = {"", "plain",
                                  "gr\xc3\xbc\xc3\x9f"
                                  "e",
                                  "tab\tline\nend%", std::string("nul\0inside", 10)};
  // The embedded NUL case has length 10 and must come back whole.
  for (const std::string& value : kStrings) {
    SCOPED_TRACE(value);
    store_->SetString("string", value);
    EXPECT_EQ(store_->GetString("string"), value);
  }
  std::vector<uint8_t> all_bytes(256);
  std::iota(all_bytes.begin(), all_bytes.end(), 0);
  const std::vector<uint8_t> kByteValues[] = {{}, {0x00, 0xAB, 0x10}, all_bytes};
  for (const std::vector<uint8_t>& value : kByteValues) {
    SCOPED_TRACE(value.size());
    store_->SetBytes("bytes", PooledBytes::CopyOf(value));
    std::optional<PooledBytes> read = store_->GetBytes("bytes");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(test::BytesOf(*read), value);
    // Decoding allocates (hex length + 1) / 2 bytes; 512 hex characters for 256 bytes give exactly
    // 256, so capacity equals size.
    EXPECT_EQ(read->capacity(), read->size());
  }
}

TEST_F(UserDefaultsKeyValueStoreTest, MissingAndRemovedKeysAreNotFound) {
  store_->SetUInt64("gone", 5);
  store_->Remove("gone");
  store_->Remove("never there");
  store_->Flush();
  for (const char* key : {"gone", "never there"}) {
    SCOPED_TRACE(key);
    uint32_t u32 = 77;
    uint64_t u64 = 77;
    EXPECT_FALSE(store_->GetUInt32(key, &u32));
    EXPECT_FALSE(store_->GetUInt64(key, &u64));
    // A failed getter must not write its output.
    EXPECT_EQ(u32, 77u);
    EXPECT_EQ(u64, 77u);
    EXPECT_EQ(store_->GetString(key), std::nullopt);
    EXPECT_FALSE(store_->GetBytes(key).has_value());
  }
  // Removed keys vanish from the listing too.
  EXPECT_TRUE(store_->GetAllKeys().empty());
}

// A value read under another type is what the platform makes of the stored
// object; the platform's own integer reading is the oracle.
TEST_F(UserDefaultsKeyValueStoreTest, ReadsUnderAnotherTypeConvertAsThePlatformDoes) {
  struct Case {
    const char* label;
    Value stored;
    uint32_t u32;
    uint64_t u64;
    std::optional<std::string> text;
  };
  // "low 32 bits": 0x100000005 is read as an int64 and cast, so uint32 keeps 5. "too large
  // saturates": the platform gives INT64_MAX, and its low 32 bits give 0xFFFFFFFF. Data has no
  // text, so GetString gives nothing while the integers read 0.
  const Case kCases[] = {
      {"number as text", int64_t{42}, 42, 42, "42"},
      {"negative number", int64_t{-1}, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, "-1"},
      {"low 32 bits", int64_t{0x100000005}, 5, 0x100000005, "4294967301"},
      {"leading blanks and sign", std::string("  -5abc"), 0xFFFFFFFB, 0xFFFFFFFFFFFFFFFB,
       "  -5abc"},
      {"plus sign", std::string("+12"), 12, 12, "+12"},
      {"no digits", std::string("abc"), 0, 0, "abc"},
      {"empty text", std::string(), 0, 0, ""},
      {"hex is not read", std::string("0x10"), 0, 0, "0x10"},
      {"too large saturates", std::string("99999999999999999999"), 0xFFFFFFFF,
       uint64_t{std::numeric_limits<int64_t>::max()}, "99999999999999999999"},
      {"double truncates", 3.9, 3, 3, "3.9"},
      {"negative double", -1.5, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, "-1.5"},
      {"bool", true, 1, 1, "1"},
      {"data", Data{1, 2}, 0, 0, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Each alternative is written with its matching platform setter, so the store meets objects it
    // never writes itself.
    std::visit(
        [this](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, int64_t>)
            suite_->SetInteger("k", v);
          else if constexpr (std::is_same_v<T, double>)
            suite_->SetDouble("k", v);
          else if constexpr (std::is_same_v<T, bool>)
            suite_->SetBool("k", v);
          else if constexpr (std::is_same_v<T, std::string>)
            suite_->SetString("k", v);
          else
            suite_->SetData("k", v);
        },
        c.stored);
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    ASSERT_TRUE(store_->GetUInt32("k", &u32));
    ASSERT_TRUE(store_->GetUInt64("k", &u64));
    EXPECT_EQ(u32, c.u32);
    EXPECT_EQ(u64, c.u64);
    // Stored int64 values are taken directly; everything else goes through IntegerForKey, so both
    // routes must match the platform.
    EXPECT_EQ(u64, static_cast<uint64_t>(suite_->IntegerForKey("k")));
    EXPECT_EQ(store_->GetString("k"), c.text);
  }
}

TEST_F(UserDefaultsKeyValueStoreTest, StoredTextIsReadAsHexInPiecesOfTwo) {
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;
  };
  // Each piece is read by from_chars in base 16 from its leading digits. "1g" gives 1, while "g1",
  // "-1" and " 1" give 0, because from_chars takes no sign or leading blank for an unsigned value.
  const Case kCases[] = {
      {"00AB10", {0x00, 0xAB, 0x10}},
      {"00ab1", {0x00, 0xAB, 0x01}},  // odd length: a last piece of one digit
      {"F", {0x0F}},
      {"", {}},
      {"aBcD", {0xAB, 0xCD}},
      {"1g", {0x01}},  // the leading digit only
      {"g1", {0x00}},  // no leading digit
      {"zz00", {0x00, 0x00}},
      {"-1", {0x00}},
      {" 1", {0x00}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    store_->SetString("hex", c.text);
    std::optional<PooledBytes> bytes = store_->GetBytes("hex");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(test::BytesOf(*bytes), c.bytes);
    EXPECT_EQ(bytes->size(), bytes->capacity());
  }
  // A number is read through its decimal text; data has no text.
  store_->SetUInt32("number", 42);
  // The integer 42 is read as the text "42", a single piece decoded as the byte 0x42.
  EXPECT_EQ(test::BytesOf(*store_->GetBytes("number")), std::vector<uint8_t>{0x42});
  suite_->SetData("data", {1, 2});
  // Data has no string form, so GetBytes finds nothing.
  EXPECT_FALSE(store_->GetBytes("data").has_value());
}

TEST_F(UserDefaultsKeyValueStoreTest, AllKeysAreTheSuitesInKeyOrder) {
  store_->SetString("b", "1");
  store_->SetUInt32("a", 1);
  store_->SetBytes("c", PooledBytes::CopyOf(std::vector<uint8_t>{1}));
  suite_->SetDouble("d", 1.0);
  store_->Remove("b");
  // Keys come back sorted and include "d", written straight to the suite; "b" is gone after
  // Remove.
  EXPECT_EQ(store_->GetAllKeys(), (std::vector<std::string>{"a", "c", "d"}));
}

TEST_F(UserDefaultsKeyValueStoreTest, StoresOfOneSuiteShareTheirValues) {
  // A second store of the same domain shares the suite object, so its write is visible at once.
  base::scoped_refptr<KeyValueStore> other = new UserDefaultsKeyValueStore(test::kTestDomain);
  other->SetString("shared", "from other");
  EXPECT_EQ(store_->GetString("shared"), "from other");

  base::scoped_refptr<KeyValueStore> elsewhere =
      new UserDefaultsKeyValueStore("com.test.elsewhere");
  // Another domain opens a different suite, which lacks the key.
  EXPECT_EQ(elsewhere->GetString("shared"), std::nullopt);
}

TEST_F(UserDefaultsKeyValueStoreTest, UnsavableWriteStillHoldsInThisProcess) {
  base::test::ScopedLogCapture log;
  ASSERT_TRUE(base::WriteFile(temp_.Append("blocked"), "a file, not a folder"));
  // The defaults folder now names a regular file, so the suite cannot be saved.
  host::StorageDirectories::Set({.defaults = temp_.Append("blocked").value()});
  base::scoped_refptr<KeyValueStore> store = new UserDefaultsKeyValueStore("com.test.unsavable");
  store->SetUInt64("k", 9);
  uint64_t value = 0;
  // The value is still held in memory for this process even though saving failed.
  EXPECT_TRUE(store->GetUInt64("k", &value));
  EXPECT_EQ(value, 9u);
  EXPECT_FALSE(log.lines().empty());  // the platform says why
}

}  // namespace
}  // namespace tamrel
