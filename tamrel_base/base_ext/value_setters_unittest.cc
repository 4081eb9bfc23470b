/*
 * Tests that each setter stores its own integer kind at the type's limit, returns the child now
 * held by the dictionary, replaces an existing key of any kind, and aborts on a value that is not
 * a dictionary.
 */
#include "tamrel_base/base_ext/value_setters.h"

#include <csignal>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ValueSettersTest, StoreTheirKindAndReplaceAnEarlierValue) {
  Value dict(Value::Dict{});
  Value* stored = SetUintKey(dict, "u32", std::numeric_limits<uint32_t>::max());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored, dict.GetDict().Find("u32"));
  EXPECT_TRUE(stored->is_uint32());
  EXPECT_EQ(stored->GetUint32(), std::numeric_limits<uint32_t>::max());

  EXPECT_TRUE(SetInt64Key(dict, "i64", std::numeric_limits<int64_t>::min())->is_int64());
  EXPECT_EQ(dict.GetDict().FindInt64("i64"), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(SetUint64Key(dict, "u64", std::numeric_limits<uint64_t>::max())->is_uint64());
  EXPECT_EQ(dict.GetDict().FindUint64("u64"), std::numeric_limits<uint64_t>::max());

  dict.GetDict().Set("key", Value("text"));
  SetInt64Key(dict, "key", 1);
  Value* last = SetUint64Key(dict, "key", 2);
  // Three writes to "key" still leave four entries: u32, i64, u64 and key.
  EXPECT_EQ(dict.GetDict().size(), 4u);
  EXPECT_EQ(dict.GetDict().Find("key"), last);
  EXPECT_EQ(*last, Value(uint64_t{2}));
}

TEST(ValueSettersTest, EndTheProcessOnAValueThatIsNotADictionary) {
  // The threadsafe style re-executes the test binary for each death test, so the abort checked is
  // the child's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Value list(Value::List{});
  EXPECT_EXIT(SetUintKey(list, "k", 1), testing::KilledBySignal(SIGABRT), "");
  Value number(1);
  EXPECT_EXIT(SetUint64Key(number, "k", 1), testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
}  // namespace base
