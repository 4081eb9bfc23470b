// What the Chinese frontend's tests share: text as code points, and the
// log probability the packs' HMM tables use for "never".
#ifndef TESTING_TTS_UTF8_CODEPOINTS_H_
#define TESTING_TTS_UTF8_CODEPOINTS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts::test {

inline constexpr double kHmmLogFloor = -3.14e100;

// `text`'s code points; text that does not decode fails the test.
inline std::vector<Utf8CodePoint> DecodeOrFail(const std::string& text) {
  std::vector<Utf8CodePoint> codepoints;
  EXPECT_EQ(DecodeUtf8(text, &codepoints), 0) << text;
  return codepoints;
}

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_UTF8_CODEPOINTS_H_
