/*
 * Checks every id from -2 through 17 against the expected name, version, code and keyword flag.
 * The ends, -2 and 17, lie outside the table, so they exercise the unknown fallback.
 */
#include "ruvo_wrapper/ruvo_model_id.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(RuvoModelIdTest, NamesAndRolesFollowTheTable) {
  struct Case {
    RuvoModelId id;
    const char* name;
    int aiec_version;  // -1: not echo cancellation
    int ans_code;      // -1: not noise suppression
    bool kws;
  };
  // Id 4 lies inside the range, but its row names no model, so it expects the same answers as the
  // ids outside the range.
  const Case kCases[] = {
      {-2, "kModelUnknown", -1, -1, false},
      {-1, "kModelUnknown", -1, -1, false},
      {0, "kModelAiSuperNoiseReduction", -1, 5, false},
      {1, "kModelAiVoiceProtection", -1, 5, false},
      {2, "kModelAiNsPercepnet", -1, 6, false},
      {3, "kModelAiEchoCancellationLargeHIFI", 0, -1, false},
      {4, "kModelUnknown", -1, -1, false},
      {5, "kModelAiEchoCancellationLargeKTV", 2, -1, false},
      {6, "kModelAiEchoCancellationLargeKTV32K", 3, -1, false},
      {7, "kModelAiEchoCancellationAsr", 4, -1, false},
      {8, "kModelAiMusicDetect", -1, -1, false},
      {9, "kModelAiNsAsr", -1, 7, false},
      {10, "kModelAiEchoCancellationIccrnKTV32K", 5, -1, false},
      {11, "kModelAiEchoCancellationIccrnSpeech32K", 6, -1, false},
      {12, "kModelAiNsDf2Meeting32K", -1, 8, false},
      {13, "kModelAiWeKwsXiaoD", -1, -1, true},
      {14, "kModelAiWeKwsJupiter", -1, -1, true},
      {15, "kModelAiEchoCancellationIccrnSpeech32KLarge", 7, -1, false},
      {16, "kModelAiEchoCancellationIccrnSpeech32KLargeNs", 8, -1, false},
      {17, "kModelUnknown", -1, -1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    // The name is compared as a std::string so that its characters are checked rather than the
    // pointer.
    EXPECT_EQ(std::string(ModelIdToString(c.id)), c.name);
    EXPECT_EQ(RuvoAiecVersionOfModelId(c.id), c.aiec_version);
    // Each predicate is checked as the -1 test of the value checked just above it, so a predicate
    // and its value cannot disagree.
    EXPECT_EQ(IsRuvoAiecModelId(c.id), c.aiec_version != -1);
    EXPECT_EQ(RuvoAnsCodeOfModelId(c.id), c.ans_code);
    EXPECT_EQ(IsRuvoAinsModelId(c.id), c.ans_code != -1);
    EXPECT_EQ(IsRuvoKwsModelId(c.id), c.kws);
  }
}

}  // namespace
