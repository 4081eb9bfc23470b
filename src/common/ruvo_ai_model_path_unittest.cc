/*
 * Checks that Store keeps at most 2047 characters and reads NULL as "", and that Matches applies
 * the same cut when comparing.
 */
#include "src/common/ruvo_ai_model_path.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(RuvoAiModelPathTest, StoresAtMost2047CharactersAndNullAsEmpty) {
  struct Case {
    size_t length;
    size_t stored_length;
  } cases[] = {{0, 0}, {5, 5}, {2047, 2047}, {2048, 2047}, {3000, 2047}};
  for (const Case& c : cases) {
    const std::string path(c.length, 'p');
    // The field is first filled with 'x' so the check fails unless Store writes its own
    // terminator.
    std::string field(kRuvoAiModelPathSize, 'x');
    RuvoAiModelPath_Store(field.data(), path.c_str());
    EXPECT_EQ(std::string(field.c_str()), path.substr(0, c.stored_length)) << c.length;
  }
  char field[kRuvoAiModelPathSize] = "old";
  RuvoAiModelPath_Store(field, nullptr);
  EXPECT_STREQ(field, "");
}

TEST(RuvoAiModelPathTest, MatchesComparesWhatWouldBeStored) {
  char field[kRuvoAiModelPathSize] = {};
  EXPECT_TRUE(RuvoAiModelPath_Matches(field, ""));
  EXPECT_TRUE(RuvoAiModelPath_Matches(field, nullptr));
  EXPECT_FALSE(RuvoAiModelPath_Matches(field, "a"));

  RuvoAiModelPath_Store(field, "/models/a.bin");
  EXPECT_TRUE(RuvoAiModelPath_Matches(field, "/models/a.bin"));
  EXPECT_FALSE(RuvoAiModelPath_Matches(field, "/models/a.bi"));
  EXPECT_FALSE(RuvoAiModelPath_Matches(field, "/models/a.bin2"));

  // Paths that differ only past the cut are the same stored path.
  const std::string long_path(2100, 'q');
  RuvoAiModelPath_Store(field, long_path.c_str());
  EXPECT_TRUE(RuvoAiModelPath_Matches(field, long_path.c_str()));
  // The extra "tail" falls past the 2047-character cut, so it matches the stored path.
  EXPECT_TRUE(RuvoAiModelPath_Matches(field, (long_path + "tail").c_str()));
  // At 2046 characters the path is shorter than the stored 2047, so the length check fails.
  EXPECT_FALSE(RuvoAiModelPath_Matches(field, long_path.substr(0, 2046).c_str()));
}

}  // namespace
