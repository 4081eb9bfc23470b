/*
 * Checks JSONReader against tables of literal inputs: which numeric kind each integer literal
 * gets, the nesting limit and the `max_depth` argument, a sample of JSONTestSuite cases, the
 * trailing-comma option, the line and column of errors, and NUL bytes. Each table loop wraps its
 * checks in SCOPED_TRACE, so a failure names the case that broke. Only the public Read and
 * ReadAndReturnValueWithError calls are used, so the tests pin down behaviour rather than parser
 * internals.
 */
#include "platform/base/json/json_reader.h"

#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

// Builds `depth` opening brackets followed by as many closing ones, e.g. Nested(3) is "[[[]]]",
// which by the reader's count has depth 3.
std::string Nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JSONReaderTest, NumbersTakeTheNarrowestKind) {
  using T = Value::Type;
  struct Case {
    const char* literal;
    T type;
    double value;
  };
  // Each pair of rows straddles a limit: 2147483647 is the largest INTEGER and one more becomes
  // UINT32; 4294967295 is the largest UINT32 and one more becomes INT64; -2147483649 cannot be
  // unsigned, so it goes straight to INT64; 2^63 becomes UINT64; 2^64 becomes DOUBLE.
  const Case kCases[] = {
      {"0", T::INTEGER, 0},
      {"-0", T::INTEGER, 0},
      {"2147483647", T::INTEGER, 2147483647.0},
      {"-2147483648", T::INTEGER, -2147483648.0},
      {"2147483648", T::UINT32, 2147483648.0},
      {"4294967295", T::UINT32, 4294967295.0},
      {"4294967296", T::INT64, 4294967296.0},
      {"-2147483649", T::INT64, -2147483649.0},
      {"9223372036854775807", T::INT64, 9223372036854775807.0},
      {"9223372036854775808", T::UINT64, 9223372036854775808.0},
      {"18446744073709551615", T::UINT64, 18446744073709551615.0},
      {"18446744073709551616", T::DOUBLE, 18446744073709551616.0},
      {"1.0", T::DOUBLE, 1.0},
      {"1e2", T::DOUBLE, 100.0},
      {"-0.5E-1", T::DOUBLE, -0.05},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.literal);
    std::optional<Value> value = JSONReader::Read(c.literal);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type(), c.type);
    // GetDouble accepts every integer kind as well as DOUBLE, so this single check covers every
    // row.
    EXPECT_DOUBLE_EQ(value->GetDouble(), c.value);
  }
  // A double cannot tell UINT64_MAX from 2^64, so the exact getters check the extreme values
  // separately.
  EXPECT_EQ(JSONReader::Read("2147483647")->GetInt(), 2147483647);
  EXPECT_EQ(JSONReader::Read("18446744073709551615")->GetUint64(), UINT64_MAX);
}

TEST(JSONReaderTest, NestingIsLimitedTo200) {
  EXPECT_TRUE(JSONReader::Read(Nested(200)));
  EXPECT_FALSE(JSONReader::Read(Nested(201)));
  // "[[[1]]]" has depth 3, so a `max_depth` of 2 rejects it.
  EXPECT_FALSE(JSONReader::Read("[[[1]]]", JSON_PARSE_RFC, 2));
  const std::string objects = R"({"a":{"a":{"a":1}}})";
  // Objects count towards depth just as arrays do: three nested objects pass at 3 and fail at 2.
  EXPECT_TRUE(JSONReader::Read(objects, JSON_PARSE_RFC, 3));
  EXPECT_FALSE(JSONReader::Read(objects, JSON_PARSE_RFC, 2));
}

// A sample of the public JSONTestSuite parsing cases: y_ must parse, n_ must not.
TEST(JSONReaderTest, FollowsTheTestSuiteSample) {
  struct Case {
    const char* name;
    std::string input;
    bool accepted;
  };
  const Case kCases[] = {
      {"y_array_empty", "[]", true},
      {"y_array_arraysWithSpaces", "[[]   ]", true},
      {"y_array_heterogeneous", R"([null, 1, "1", {}])", true},
      {"y_number_negative_zero", "[-0]", true},
      {"y_number_real_capital_e_neg_exp", "[1E-2]", true},
      {"y_number_simple_real", "[123.456789]", true},
      {"y_object_duplicated_key", R"({"a":"b","a":"c"})", true},
      {"y_object_empty_key", R"({"":0})", true},
      {"y_object_escaped_null_in_key", R"({"foo\u0000bar": 42})", true},
      {"y_string_accepted_surrogate_pair", R"(["\uD801\udc37"])", true},
      {"y_string_allowed_escapes", R"(["\"\\\/\b\f\n\r\t"])", true},
      {"y_string_utf8", "[\"\xE2\x82\xAC\xF0\x9D\x84\x9E\"]", true},
      {"y_string_nonCharacterInUTF-8_U+FFFF", "[\"\xEF\xBF\xBF\"]", true},
      {"y_structure_lonely_null", "null", true},
      {"y_structure_lonely_string", R"("asd")", true},
      {"y_structure_whitespace_array", " [] ", true},
      {"y_structure_trailing_newline", "[\"a\"]\n", true},
      {"n_array_extra_comma", R"(["",])", false},
      {"n_array_double_comma", "[1,,2]", false},
      {"n_array_missing_value", R"([   , ""])", false},
      {"n_array_unclosed", R"([""")", false},
      {"n_array_comma_after_close", R"([""],)", false},
      {"n_incomplete_true", "[tru]", false},
      {"n_incomplete_null", "[nul]", false},
      {"n_number_leading_zero", "[012]", false},
      {"n_number_hex_1_digit", "[0x1]", false},
      {"n_number_NaN", "[NaN]", false},
      {"n_number_infinity", "[Infinity]", false},
      {"n_number_plus_1", "[+1]", false},
      {"n_number_-01", "[-01]", false},
      {"n_number_2.e3", "[2.e3]", false},
      {"n_number_.2e-3", "[.2e-3]", false},
      {"n_number_real_without_fractional_part", "[1.]", false},
      {"n_number_huge_exp", "[0.4e00669999999999999999999999999999999999999999999999]", false},
      {"n_object_trailing_comma", R"({"id":0,})", false},
      {"n_object_single_quote", "{'a':0}", false},
      {"n_object_unquoted_key", "{a: \"b\"}", false},
      {"n_object_missing_colon", R"({"a" b})", false},
      {"n_object_non_string_key", "{1:1}", false},
      {"n_string_unescaped_tab", "[\"\t\"]", false},
      {"n_string_unescaped_newline", "[\"new\nline\"]", false},
      {"n_string_single_quote", "['single quote']", false},
      {"n_string_invalid_utf8", "[\"\xFF\"]", false},
      {"n_string_overlong_utf8", "[\"\xC0\xAF\"]", false},
      {"n_string_1_surrogate_then_escape", R"(["\uD800\"])", false},
      {"n_string_invalid_backslash_esc", R"(["\a"])", false},
      {"n_string_incomplete_escaped_character", R"(["\u00A"])", false},
      {"n_structure_unclosed_array", "[1", false},
      {"n_structure_unclosed_object", R"({"a":1)", false},
      {"n_structure_trailing_#", R"({"a":"b"}#{})", false},
      {"n_structure_double_array", "[][]", false},
      {"n_structure_comment", "[1] // comment", false},
      {"n_structure_no_data", "", false},
      {"n_single_space", " ", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Only acceptance is compared here; the parsed contents are not checked.
    EXPECT_EQ(JSONReader::Read(c.input).has_value(), c.accepted);
  }
}

// With the option, one comma may close an array or object; commas in strings
// and every other rule stay as in strict mode.
TEST(JSONReaderTest, TrailingCommasOnlyWhenAllowed) {
  struct Case {
    const char* input;
    bool strict;
    bool allowed;
  };
  // `strict` is the expected result without options and `allowed` the result with
  // JSON_ALLOW_TRAILING_COMMAS. In ["\",]"] the comma sits inside the string after an escaped
  // quote, so both modes accept it. "1," has no container to close, and "[1,]]" has a stray
  // bracket after a complete value.
  const Case kCases[] = {
      {"[1,]", false, true},
      {R"({"a":1,})", false, true},
      {"[1 , \n ]", false, true},
      {R"({"a":[1,{"b":2,},],})", false, true},
      {R"(["a,]",])", false, true},
      {R"(["\",]"])", true, true},
      {"[,]", false, false},
      {"{,}", false, false},
      {"[1,,]", false, false},
      {R"({"a":,})", false, false},
      {R"({"a",})", false, false},
      {"1,", false, false},
      {"[1,]]", false, false},
      {"[1,2]", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(JSONReader::Read(c.input).has_value(), c.strict);
    EXPECT_EQ(JSONReader::Read(c.input, JSON_ALLOW_TRAILING_COMMAS).has_value(), c.allowed);
  }
  // A comma and a brace inside a string stay part of the text, and the trailing comma adds no
  // element, so "l" holds 2.
  std::optional<Value> value = JSONReader::Read(R"({"s":"x,}",  "l":[1,2,],})",
                                                JSON_ALLOW_TRAILING_COMMAS);
  ASSERT_TRUE(value && value->is_dict());
  EXPECT_EQ(*value->GetDict().FindString("s"), "x,}");
  EXPECT_EQ(value->GetDict().FindList("l")->size(), 2u);

  // Depth is counted as before, and errors keep their place in the input.
  EXPECT_TRUE(JSONReader::Read("[" + Nested(199) + ",]", JSON_ALLOW_TRAILING_COMMAS));
  // Wrapping Nested(199) in one more array gives depth 200, exactly the limit; wrapping
  // Nested(200) gives 201.
  EXPECT_FALSE(JSONReader::Read("[" + Nested(200) + ",]", JSON_ALLOW_TRAILING_COMMAS));
  const JSONReader::ValueWithError bad = JSONReader::ReadAndReturnValueWithError(
      "[[1,],\n2,,]", JSON_ALLOW_TRAILING_COMMAS);
  EXPECT_FALSE(bad.value);
  EXPECT_EQ(bad.error_line, 2);
  EXPECT_EQ(bad.error_column, 3);  // the second comma
}

TEST(JSONReaderTest, ErrorsSayWhereAndLastKeyWins) {
  const JSONReader::ValueWithError bad =
      JSONReader::ReadAndReturnValueWithError("{\n  \"a\": [1, 2,]\n}");
  EXPECT_FALSE(bad.value);
  EXPECT_FALSE(bad.error_message.empty());
  EXPECT_EQ(bad.error_line, 2);
  EXPECT_EQ(bad.error_column, 14);  // the "]" after the comma

  // "k" appears twice; the second value replaces the first, so the dictionary holds only "k" and
  // "b".
  std::optional<Value> dict = JSONReader::Read(R"({"k": 1, "b": [true, null], "k": "last"})");
  ASSERT_TRUE(dict && dict->is_dict());
  EXPECT_EQ(*dict->GetDict().FindString("k"), "last");
  EXPECT_EQ(dict->GetDict().size(), 2u);
  const Value::List* list = dict->GetDict().FindList("b");
  ASSERT_TRUE(list);
  EXPECT_TRUE((*list)[0].GetBool());
  EXPECT_TRUE((*list)[1].is_none());
}

// A NUL byte is an error even after a complete value or inside a string, and it is reported at its
// own column, e.g. 4 in "[1]\0".
TEST(JSONReaderTest, ANulByteIsBadWhereverItStands) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    const char* error;
    int column;
  };
  // The `s` suffix makes std::string literals that keep the embedded NUL; a plain C string would
  // end at it. In the last row the doubled comma at column 4 is met before the NUL, so that error
  // is reported instead.
  const Case kCases[] = {
      {"[1]\0garbage"s, "NUL byte in the input", 4},
      {"[1]\0"s, "NUL byte in the input", 4},
      {"\0[1]"s, "NUL byte in the input", 1},
      {"[\"a\0b\"]"s, "NUL byte in the input", 4},
      {"[1,\0 2]"s, "NUL byte in the input", 4},
      {"[1,,2]\0"s, nullptr, 4},  // the earlier error is reported
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    const JSONReader::ValueWithError result = JSONReader::ReadAndReturnValueWithError(c.input);
    EXPECT_FALSE(result.value);
    if (c.error)
      EXPECT_EQ(result.error_message, c.error);
    else
      EXPECT_NE(result.error_message, "NUL byte in the input");
    EXPECT_EQ(result.error_line, 1);
    EXPECT_EQ(result.error_column, c.column);
  }
  // Escaped, it is just a character.
  EXPECT_EQ(JSONReader::Read(R"(["a\u0000b"])")->GetList()[0].GetString(), std::string("a\0b", 3));
}

}  // namespace
}  // namespace base
