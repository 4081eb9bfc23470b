/*
 * Tests JSONWriter by reading its output back with JSONReader and comparing, by exact expected
 * text in compact and pretty form, by values JSON cannot hold, and by the depth limit shared with
 * the reader.
 */
#include "platform/base/json/json_writer.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/json/json_reader.h"

namespace base {
namespace {

Value EveryKind() {
  Value::List list;
  list.Append(true);
  list.Append(int32_t{-7});
  list.Append(uint32_t{4000000000u});
  list.Append(int64_t{-5000000000});
  list.Append(uint64_t{18000000000000000000u});
  list.Append(0.1);
  list.Append(1e300);
  list.Append(1.0);
  list.Append(Value());
  Value::Dict inner;
  inner.Set("text", "tab\there \"quoted\" \x01 \xE2\x82\xAC");
  inner.Set("list", std::move(list));
  Value::Dict outer;
  outer.Set("inner", std::move(inner));
  outer.Set("empty", Value::Dict());
  return Value(std::move(outer));
}

TEST(JSONWriterTest, WhatIsWrittenReadsBackEqual) {
  const Value value = EveryKind();
  for (int options : {0, static_cast<int>(JSONWriter::OPTIONS_PRETTY_PRINT)}) {
    std::string json;
    ASSERT_TRUE(JSONWriter::WriteWithOptions(value, options, &json));
    std::optional<Value> back = JSONReader::Read(json);
    ASSERT_TRUE(back) << json;
    EXPECT_EQ(*back, value) << json;
  }
}

TEST(JSONWriterTest, CompactTextIsExact) {
  Value::Dict dict;
  dict.Set("b", 1.0);
  dict.Set("a", "x\ny\x1f");
  dict.Set("c", 0.1f);
  std::string json;
  ASSERT_TRUE(JSONWriter::Write(Value(std::move(dict)), &json));
  EXPECT_EQ(json, R"({"a":"x\ny\u001F","b":1.0,"c":0.1})");
}

// The empty list stays "[]" on the key's line, while the non-empty one puts each element on its
// own line, indented 3 more spaces.
TEST(JSONWriterTest, PrettyPrintPutsOneMemberPerLine) {
  Value::Dict dict;
  Value::List list;
  list.Append(1);
  dict.Set("l", std::move(list));
  dict.Set("e", Value::List());
  std::string json;
  ASSERT_TRUE(JSONWriter::WriteWithOptions(Value(std::move(dict)),
                                           JSONWriter::OPTIONS_PRETTY_PRINT, &json));
  EXPECT_EQ(json, "{\n   \"e\": [],\n   \"l\": [\n      1\n   ]\n}\n");
}

// Every refusal leaves the caller's string untouched, which the final check confirms after three
// failing calls.
TEST(JSONWriterTest, RefusesWhatJsonCannotHold) {
  std::string json = "unchanged";
  EXPECT_FALSE(JSONWriter::Write(Value(std::numeric_limits<double>::quiet_NaN()), &json));
  EXPECT_FALSE(JSONWriter::Write(Value(std::numeric_limits<double>::infinity()), &json));
  EXPECT_FALSE(JSONWriter::Write(Value(std::string("\xFF")), &json));
  EXPECT_EQ(json, "unchanged");
}

// 200 levels is both what the reader accepts and what the writer writes. One more level, whether a
// list element or a dict value, is refused in both compact and pretty mode.
TEST(JSONWriterTest, WritesNoDeeperThanTheReaderReads) {
  std::optional<Value> deepest = JSONReader::Read(std::string(200, '[') + std::string(200, ']'));
  ASSERT_TRUE(deepest);
  std::string json;
  ASSERT_TRUE(JSONWriter::Write(*deepest, &json));
  EXPECT_EQ(json, std::string(200, '[') + std::string(200, ']'));

  for (const bool in_dict : {false, true}) {
    SCOPED_TRACE(in_dict);
    Value too_deep;
    if (in_dict) {
      Value::Dict dict;
      dict.Set("k", deepest->Clone());
      too_deep = Value(std::move(dict));
    } else {
      Value::List list;
      list.Append(deepest->Clone());
      too_deep = Value(std::move(list));
    }
    json = "unchanged";
    EXPECT_FALSE(JSONWriter::Write(too_deep, &json));
    EXPECT_FALSE(JSONWriter::WriteWithOptions(too_deep, JSONWriter::OPTIONS_PRETTY_PRINT, &json));
    EXPECT_EQ(json, "unchanged");
  }
}

}  // namespace
}  // namespace base
