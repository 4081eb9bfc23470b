#include "platform/base/json/values.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ValueTest, IntegerGettersTakeAnyKindThatFits) {
  Value::Dict dict;
  dict.Set("i", 5);
  dict.Set("u", uint32_t{7});
  dict.Set("s", "text");
  dict.Set("d", 2.5);
  EXPECT_EQ(dict.FindInt("i"), 5);
  dict.Set("big", uint64_t{1} << 40);
  EXPECT_EQ(dict.FindInt("u"), 7);  // the reader types 7 as int; a uint32 fits too
  EXPECT_FALSE(dict.FindInt("big"));
  EXPECT_EQ(dict.FindInt64("big"), int64_t{1} << 40);
  EXPECT_FALSE(dict.FindInt("d"));
  EXPECT_EQ(dict.FindDouble("u"), 7.0);  // numbers widen to double
  EXPECT_EQ(dict.FindDouble("i"), 5.0);
  EXPECT_FALSE(dict.FindDouble("s"));
  EXPECT_EQ(*dict.FindString("s"), "text");
  EXPECT_EQ(dict.FindString("missing"), nullptr);
  EXPECT_TRUE(dict.Remove("s"));
  EXPECT_FALSE(dict.contains("s"));
  EXPECT_EQ(dict.size(), 4u);
}

TEST(ValueTest, CloneIsDeepAndEqual) {
  Value::List list;
  list.Append("a");
  Value::Dict dict;
  dict.Set("list", std::move(list));
  Value original(std::move(dict));
  Value copy = original.Clone();
  EXPECT_EQ(copy, original);
  copy.GetDict().FindList("list")->Append(1);
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.GetDict().FindList("list")->size(), 1u);
}

// Lists and dictionaries by turns, `depth` levels around the number 1.
Value DeepValue(int depth) {
  Value value(1);
  for (int i = 0; i < depth; ++i) {
    if (i % 2) {
      Value::Dict dict;
      dict.Set("k", std::move(value));
      value = Value(std::move(dict));
    } else {
      Value::List list;
      list.Append(std::move(value));
      value = Value(std::move(list));
    }
  }
  return value;
}

TEST(ValueTest, DeepValuesCloneCompareAndGoWithoutRecursion) {
  constexpr int kDepth = 100000;
  Value original = DeepValue(kDepth);
  Value copy = original.Clone();
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy, DeepValue(kDepth));
  EXPECT_NE(copy, DeepValue(kDepth - 1));
  // The copy is its own: change its innermost value.
  Value* innermost = &copy;
  while (!innermost->is_int())
    innermost = innermost->is_list() ? &innermost->GetList()[0] : innermost->GetDict().Find("k");
  *innermost = Value(2);
  EXPECT_NE(copy, original);
  // Both, and the temporaries above, are destroyed at the end without
  // exhausting the stack.
}

TEST(ValueDeathTest, WrongKindGetterStops) {
  EXPECT_DEATH(Value("text").GetInt(), "");
}

}  // namespace
}  // namespace base
