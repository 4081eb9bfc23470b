/*
 * Tests the alignment check against results whose vector sizes are set one by one, checking its
 * return, its single log line and that the result is untouched. It also tests that moving a
 * FrontendOutput leaves the source equal to an empty record.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/g2p.h"

#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/frontend/frontend_output.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts {
namespace {

using testing::EndsWith;

// Sizes are given independently, so any one vector can be made shorter or longer than the
// phonemes.
G2pResult MakeResult(size_t phonemes, size_t tones, size_t languages,
                     std::vector<uint8_t> word_ends, size_t words) {
  G2pResult result;
  result.phonemes.assign(phonemes, "a");
  result.tones.assign(tones, 1);
  result.languages.assign(languages, 0);
  result.word_ends = std::move(word_ends);
  result.words.assign(words, G2pWord{"w", 1});
  return result;
}

TEST(G2pResultTest, ValidationReportsTheFirstMisalignment) {
  struct Case {
    const char* name;
    G2pResult result;
    const char* message;  // empty: aligned
  };
  // The cases follow the check's order: the tone and language sizes, then the word-ends length,
  // then the count of ends against words.
  const Case kCases[] = {
      {"empty", {}, ""},
      {"tone missing", MakeResult(3, 2, 3, {}, 0),
       "Chinese G2P returned unaligned output: phonemes=3 tones=2 languages=3"},
      {"language missing", MakeResult(2, 2, 1, {}, 0),
       "Chinese G2P returned unaligned output: phonemes=2 tones=2 languages=1"},
      {"word ends too short", MakeResult(3, 3, 3, {0, 1}, 0),
       "Chinese G2P returned unaligned word boundaries: phonemes=3 word_ends=2"},
      {"words without word ends", MakeResult(2, 2, 2, {}, 1),
       "Chinese G2P returned unaligned words: word_ends=0 words=1"},
      {"two ends, two words", MakeResult(3, 3, 3, {1, 0, 7}, 2), ""},
      {"two ends, three words", MakeResult(3, 3, 3, {1, 0, 7}, 3),
       "Chinese G2P returned unaligned words: word_ends=2 words=3"},
      {"word ends without words", MakeResult(3, 3, 3, {1, 1, 1}, 0), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tamrel::test::ScopedLogSinkCapture capture;
    // The copy taken before the call lets the test confirm that validation leaves the result
    // unchanged.
    const G2pResult before = c.result;
    const bool aligned = std::string(c.message).empty();
    EXPECT_EQ(ValidateG2pResult(c.result, "Chinese G2P"), aligned ? 0 : -1);
    EXPECT_EQ(c.result, before);
    if (aligned) {
      EXPECT_EQ(capture.count(), 0u);
    } else {
      ASSERT_EQ(capture.count(), 1u);
      // The log line ends with the message after the "[OfflineTTS]" tag, so the test matches the
      // message at the tail.
      EXPECT_THAT(capture.last(), EndsWith(std::string("[OfflineTTS]") + c.message + "\n"));
    }
  }
}

TEST(FrontendOutputTest, MovedFromRecordIsEmpty) {
  FrontendOutput full;
  full.token_ids = {1, 2, 3};
  full.intra_word_pad = {0, 1, 0};
  full.tone_token = {0, 0, 1};
  full.word_indexes = {-1, 0, 0};
  full.words = {{"中", 0, 0, 3}};
  full.clause_separator_indexes = {2};
  const FrontendOutput copy = full;

  FrontendOutput moved(std::move(full));
  EXPECT_EQ(moved, copy);
  EXPECT_EQ(full, FrontendOutput());

  FrontendOutput assigned;
  // The target holds a token first, so the assignment must replace its contents, not keep them.
  assigned.token_ids = {9};
  assigned = std::move(moved);
  EXPECT_EQ(assigned, copy);
  EXPECT_EQ(moved, FrontendOutput());
  // The frontend's reset: move-assign an empty record.
  assigned = FrontendOutput();
  EXPECT_EQ(assigned, FrontendOutput());
  EXPECT_EQ(FrontendWord().source_begin, static_cast<size_t>(-1));
}

}  // namespace
}  // namespace tamrel::kelvora::tts
