/*
 * Runs Tokenize over a table of texts. Each token list is flattened into "w:text/lower" strings
 * for words and "p:text" strings for punctuation, then compared with the expected list. A null
 * list must return -1 and log a message.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/english_tokenizer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts {
namespace {

using ::tamrel::test::ScopedLogSinkCapture;

TEST(EnglishTokenizerTest, CutsWordsAndPunctuation) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;  // "w:" words (text/lower), "p:" punctuation
  };
  const Case kCases[] = {
      {"", {}},
      {"don't", {"w:don't/don't"}},
      {"well-known", {"w:well-known/well-known"}},
      {"rock-'n'-roll", {"w:rock/rock", "w:n/n", "w:roll/roll"}},
      {"-ab- 'c' d-", {"w:ab/ab", "w:c/c", "w:d/d"}},
      {"a - b", {"w:a/a", "w:b/b"}},
      {"wait...", {"w:wait/wait", "p:..."}},
      {"a.b....c", {"w:a/a", "p:.", "w:b/b", "p:....", "w:c/c"}},
      {"?!", {"p:?", "p:!"}},
      {"x,y;z:", {"w:x/x", "p:,", "w:y/y", "p:;", "w:z/z", "p::"}},
      {"Hello, WORLD", {"w:Hello/hello", "p:,", "w:WORLD/world"}},
      {"AZaz@[`{Q", {"w:AZaz/azaz", "w:Q/q"}},
      {"O'Neil-Smith", {"w:O'Neil-Smith/o'neil-smith"}},
  };
  EnglishTokenizer tokenizer;
  for (const Case& c : kCases) {
    // The list starts with a stale token, so any case that finds it in the output shows Tokenize
    // appended instead of replacing.
    std::vector<EnglishToken> tokens = {{EnglishToken::kWord, "stale", "stale"}};
    ASSERT_EQ(tokenizer.Tokenize(c.text, &tokens), 0);
    std::vector<std::string> seen;
    for (const EnglishToken& token : tokens) {
      if (token.kind == EnglishToken::kWord) {
        seen.push_back("w:" + token.text + "/" + token.lower);
      } else {
        // Punctuation is never case-folded, so its lower form must equal its text byte for byte.
        EXPECT_EQ(token.lower, token.text);
        seen.push_back("p:" + token.text);
      }
    }
    EXPECT_EQ(seen, c.tokens) << c.text;
  }
  // Tokenize has just replaced this group's list; the null-list check is separate and only needs
  // the log line and -1.
  ScopedLogSinkCapture log;
  EXPECT_EQ(tokenizer.Tokenize("a", nullptr), -1);
  EXPECT_TRUE(log.HasLineContaining("English tokens must not be null"));
}

}  // namespace
}  // namespace tamrel::kelvora::tts
