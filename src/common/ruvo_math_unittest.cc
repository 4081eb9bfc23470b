#include "src/common/ruvo_math.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(RuvoMathTest, StereoToMonoAveragesTowardZero) {
  struct Case {
    int16_t left;
    int16_t right;
    int16_t mono;
  };
  const Case kCases[] = {{32767, 32767, 32767}, {-32768, -32768, -32768}, {-1, 0, 0},
                         {3, -6, -1},           {-3, 0, -1},              {5, 6, 5}};
  for (const Case& c : kCases) {
    const int16_t in[2] = {c.left, c.right};
    int16_t out = 7;
    RuvoMath_S16StereoToMono(&out, in, 1);
    EXPECT_EQ(out, c.mono) << c.left << " " << c.right;
  }
  int16_t untouched = 7;
  const int16_t pair[2] = {1, 1};
  RuvoMath_S16StereoToMono(&untouched, pair, 0);
  EXPECT_EQ(untouched, 7);
}

TEST(RuvoMathTest, MonoToStereoDuplicatesAlsoInPlace) {
  std::vector<int16_t> buffer = {1, -2, 3, 0, 0, 0};
  RuvoMath_S16MonoToStereo(buffer.data(), buffer.data(), 3);
  EXPECT_EQ(buffer, (std::vector<int16_t>{1, 1, -2, -2, 3, 3}));
  std::vector<int16_t> stereo = {4, 6, -4, -7};
  RuvoMath_S16StereoToMono(stereo.data(), stereo.data(), 2);
  EXPECT_EQ(stereo[0], 5);
  EXPECT_EQ(stereo[1], -5);
}

}  // namespace
