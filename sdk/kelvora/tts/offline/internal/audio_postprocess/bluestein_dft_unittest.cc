// Exact DFT magnitudes of any length by the chirp-z method, against a DFT
// summed directly by numpy.
#include <algorithm>
#include <cstdint>
#include <string>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/audio_postprocess/bluestein_dft.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_dsp_oracle.h"

namespace tamrel::kelvora::tts {
namespace {

TEST(BluesteinDftTest, TransformHoldsTheWholeChirpConvolution) {
  struct Case {
    int32_t window_length;
    int32_t transform_size;
    bool valid;
  };
  // 16 points would do for N ≤ 8, but the complex plan has no 16-point form.
  const Case kCases[] = {
      {1, 16, false},  {5, 16, false},     {8, 16, false},      {9, 32, true},
      {16, 32, true},  {17, 64, true},     {400, 1024, true},   {512, 1024, true},
      {513, 2048, true}, {551, 2048, true}, {1102, 4096, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.window_length);
    // 2N − 1 decides the size: N = 9 needs 17 terms and gets 32, N = 512 needs 1023 and gets 1024,
    // and N = 513 needs 1025 and gets 2048.
    EXPECT_EQ(BluesteinDft::TransformSize(c.window_length), c.transform_size);
    BluesteinDft dft(c.window_length);
    EXPECT_EQ(dft.IsValid(), c.valid);
    std::vector<double> magnitudes;
    // Magnitudes succeeds exactly when the transform is valid, so a length whose plan would be 16
    // points is refused.
    EXPECT_EQ(dft.Magnitudes(std::vector<double>(static_cast<size_t>(c.window_length), 1.0),
                             &magnitudes),
              c.valid);
  }
  // N = 0 builds a plan of size 0, which is never valid.
  EXPECT_FALSE(BluesteinDft(0).IsValid());
}

TEST(BluesteinDftTest, RefusesFramesOfAnotherLength) {
  BluesteinDft dft(400);
  std::vector<double> magnitudes;
  EXPECT_FALSE(dft.Magnitudes(std::vector<double>(399), &magnitudes));
  EXPECT_FALSE(dft.Magnitudes(std::vector<double>(401), &magnitudes));
  EXPECT_FALSE(dft.Magnitudes(std::vector<double>(400), nullptr));
  // No refused call writes the output, so it stays empty.
  EXPECT_TRUE(magnitudes.empty());
}

TEST(BluesteinDftTest, MagnitudesMatchADirectDft) {
  constexpr int kFrames = 6;
  const int32_t kLengths[] = {400, 551, 9};
  // For each length in turn, the oracle lists each frame's N inputs followed by its N/2 + 1
  // expected magnitudes. TakeReal consumes them from the front of the span.
  const std::vector<double> oracle =
      test::VocoderDspOracleValues({"dft", "7", std::to_string(kFrames), "400", "551", "9"});
  ASSERT_FALSE(oracle.empty());
  std::span<const double> values(oracle);
  for (int32_t window_length : kLengths) {
    SCOPED_TRACE(window_length);
    BluesteinDft dft(window_length);
    ASSERT_TRUE(dft.IsValid());
    const size_t bins = static_cast<size_t>(window_length / 2 + 1);
    for (int frame = 0; frame < kFrames; ++frame) {
      const std::vector<double> y = test::TakeReal(&values, static_cast<size_t>(window_length));
      const std::vector<double> expected = test::TakeReal(&values, bins);
      ASSERT_EQ(expected.size(), bins);
      std::vector<double> magnitudes;
      ASSERT_TRUE(dft.Magnitudes(y, &magnitudes));
      ASSERT_EQ(magnitudes.size(), bins);
      const double peak = *std::max_element(expected.begin(), expected.end());
      for (size_t k = 0; k < bins; ++k)
        EXPECT_NEAR(magnitudes[k], expected[k], 1e-4 * peak) << "bin " << k;
    }
  }
  // An empty span shows the test read exactly as many values as the oracle wrote.
  EXPECT_TRUE(values.empty());
}

}  // namespace
}  // namespace tamrel::kelvora::tts
