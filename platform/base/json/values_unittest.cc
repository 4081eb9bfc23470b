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

TEST(ValueDeathTest, WrongKindGetterStops) {
  EXPECT_DEATH(Value("text").GetInt(), "");
}

}  // namespace
}  // namespace base
