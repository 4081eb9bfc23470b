/*
 * Checks that rendering a sentence is repeatable, that the cached and fresh paths agree, and that
 * rate and channel conversion scales the length and duplicates the channel. Each test gets its own
 * temporary folder for RenderSpokenSentence, removed in TearDown, while SpokenSentence keeps using
 * its process-wide cache.
 */
#include "testing/dsp/spoken_sentence.h"

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace {

using namespace tamrel::test;

constexpr char kSpokenTestText[] = "The quick brown fox jumps over the lazy dog.";

class SpokenSentenceTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "spoken_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string folder_;
};

TEST_F(SpokenSentenceTest, RendersTheSameSpeechTwice) {
  const std::vector<int16_t> first = RenderSpokenSentence(kSpokenTestText, 16000, 1, folder_);
  ASSERT_GT(first.size(), 16000u);  // Longer than a second.
  EXPECT_GT(RmsDbfs(ToFloat(first)), -40.0);
  // A second fresh render into the same folder gets new file names from the serial counter and
  // must match sample for sample.
  EXPECT_EQ(RenderSpokenSentence(kSpokenTestText, 16000, 1, folder_), first);
  EXPECT_EQ(SpokenSentence(kSpokenTestText, 16000, 1), first);
}

TEST_F(SpokenSentenceTest, ConvertsRateAndChannels) {
  const std::vector<int16_t> mono = SpokenSentence(kSpokenTestText, 16000, 1);
  const std::vector<int16_t> stereo = SpokenSentence(kSpokenTestText, 48000, 2);
  ASSERT_FALSE(mono.empty());
  // Three times the rate and twice the channels give six times the samples, with 12 samples of
  // slack.
  EXPECT_NEAR(static_cast<double>(stereo.size()), 6.0 * mono.size(), 12.0);
  const std::vector<float> interleaved = ToFloat(stereo);
  // The mono speech is duplicated to both channels, so they must be identical.
  EXPECT_EQ(Channel(interleaved, 2, 0), Channel(interleaved, 2, 1));
}

}  // namespace
