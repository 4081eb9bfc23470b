/*
 * Checks that names, types and table codes agree for each of the nine types. Only exact names are
 * recognised, out-of-range types are handled, and StringEqualsCString deals with null and embedded
 * NUL.
 */
#include "tamrel_base/environment/env_type.h"

#include <string>

#include <gtest/gtest.h>

namespace tamrel {
namespace {

TEST(EnvTypeTest, NamesTypesAndCodesAgree) {
  struct Case {
    const char* name;
    uint32_t type;
    int32_t code;
  };
  // Each row is checked in both directions, name to type and type to name, and by both code
  // overloads.
  const Case kCases[] = {
      {"default", 0, 0},     {"Development", 1, 1}, {"Experience", 2, 0},
      {"PSTN", 3, 0},        {"default_old", 4, 0}, {"GDPR", 5, 7},
      {"Custom", 6, 6},      {"NewGDPR", 7, 7},     {"IoT", 8, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const EnvType type = static_cast<EnvType>(c.type);
    EXPECT_EQ(EnvTypeFromName(c.name), type);
    EXPECT_EQ(EnvTypeName(type), c.name);
    EXPECT_EQ(ToBuildInEnvCode(type), c.code);
    EXPECT_EQ(ToBuildInEnvCode(c.name), c.code);
  }
}

TEST(EnvTypeTest, AnythingButAnExactNameIsCustom) {
  // Near-misses: extra spaces, the wrong case, a newline, an embedded NUL, JSON, and "Custom"
  // itself. All of them give type 6 and code 6.
  const std::string kTexts[] = {
      "",     "default ", " default", "gdpr", "IOT", "newgdpr", "Custom", "{\"pemz_env\":{}}",
      "PSTN\n", std::string("IoT\0x", 5),
  };
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(EnvTypeFromName(text), kEnvTypeCustom);
    EXPECT_EQ(ToBuildInEnvCode(text), kBuildInEnvCodeEmpty);
  }
  // Out-of-range types are named "Custom" but get domestic code 0, not 6.
  for (uint32_t type : {9u, 42u, 0xFFFFFFFFu}) {
    EXPECT_EQ(EnvTypeName(static_cast<EnvType>(type)), "Custom") << type;
    EXPECT_EQ(ToBuildInEnvCode(static_cast<EnvType>(type)), kBuildInEnvCodeDomestic) << type;
  }
}

TEST(EnvTypeTest, StringEqualsCStringComparesLengthAndBytes) {
  struct Case {
    std::string s;
    const char* c;
    bool equal;
  };
  // A null pointer equals only the empty string, and a trailing NUL inside s makes the two
  // unequal.
  const Case kCases[] = {
      {"", "", true},
      {"", nullptr, true},
      {"IoT", "IoT", true},
      {"IoT", "IoTx", false},
      {"IoTx", "IoT", false},
      {"IoT", "iot", false},
      {std::string("IoT\0", 4), "IoT", false},
      {"x", nullptr, false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(StringEqualsCString(c.s, c.c), c.equal) << c.s << " vs " << (c.c ? c.c : "null");
}

}  // namespace
}  // namespace tamrel
