#include "sdk/kelvora/tts/sentence_buffer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::kelvora::tts {
namespace {

// Appends each piece in turn; what each append cuts, and what stays.
struct Case {
  std::vector<std::string> appends;
  std::vector<std::string> extras;
  std::vector<std::string> cuts;  // one per append, "" when none
  std::string left;
};

void Check(const Case& c) {
  SentenceBuffer buffer;
  std::vector<std::string> cuts;
  for (const std::string& text : c.appends) {
    buffer.Append(text);
    cuts.push_back(buffer.TakeSentences(c.extras));
  }
  EXPECT_EQ(cuts, c.cuts);
  EXPECT_EQ(buffer.TakeAll(), c.left);
}

TEST(SentenceBufferTest, CutsAfterTheLastCompleteSentence) {
  const Case kCases[] = {
      // The space after the full stop stays with the next sentence.
      {{"Hello. World", "!"}, {}, {"Hello.", " World!"}, ""},
      {{"Pi is 3.14 exactly."}, {}, {"Pi is 3.14 exactly."}, ""},
      {{"It costs 3."}, {}, {"It costs 3."}, ""},
      {{"3.5"}, {}, {""}, "3.5"},
      {{".5 and 5."}, {}, {".5 and 5."}, ""},
      {{"Wait...what?"}, {}, {"Wait...what?"}, ""},
      {{"Wait...what"}, {}, {"Wait..."}, "what"},
      {{"Really?! Yes"}, {}, {"Really?!"}, " Yes"},
      {{"\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82\xE2\x80\x9D\xE5\x86\x8D"}, {},
       {"\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82\xE2\x80\x9D"}, "\xE5\x86\x8D"},
      // U+3002 split after two bytes: cut only once the third arrived.
      {{"\xE5\xA5\xBD\xE3\x80", "\x82\xE5\x86\x8D"}, {}, {"", "\xE5\xA5\xBD\xE3\x80\x82"},
       "\xE5\x86\x8D"},
      // A closing quotation mark split over two appends is swallowed only
      // when whole; until then the cut lies before it.
      {{"\xE5\xA5\xBD\xE3\x80\x82\xE2\x80", "\x9D"}, {}, {"\xE5\xA5\xBD\xE3\x80\x82", ""},
       "\xE2\x80\x9D"},
      {{"a,b"}, {}, {""}, "a,b"},
      {{"a,b"}, {","}, {"a,"}, "b"},
      {{"a||b"}, {"||"}, {"a||"}, "b"},
      {{"He said \"Go!\") then"}, {}, {"He said \"Go!\")"}, " then"},
      {{"a: b, c\xEF\xBC\x9A" "d\xEF\xBC\x8C" "e"}, {}, {""}, "a: b, c\xEF\xBC\x9A" "d\xEF\xBC\x8C" "e"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.appends[0]);
    Check(c);
  }
}

TEST(SentenceBufferTest, EveryDelimiterEndsASentenceAndEveryClosingMarkFollowsIt) {
  const char* kDelimiters[] = {"!", ";", "?", ".", "\xE2\x80\xA6", "\xE3\x80\x82",
                               "\xEF\xBC\x81", "\xEF\xBC\x9F", "\xEF\xBC\x9B"};
  const char* kClosingMarks[] = {"\"", "'", ")", "]", "}", "\xEF\xBC\x89", "\xE3\x80\x8D",
                                 "\xE3\x80\x8F", "\xE3\x80\x91", "\xE2\x80\x9D", "\xE2\x80\x99"};
  for (const char* delimiter : kDelimiters) {
    Check({{std::string("x") + delimiter + "y"}, {}, {std::string("x") + delimiter}, "y"});
    for (const char* mark : kClosingMarks) {
      const std::string sentence = std::string("x") + delimiter + mark + mark;
      Check({{sentence + "y"}, {}, {sentence}, "y"});
    }
  }
  // A closing mark without a delimiter before it ends nothing.
  for (const char* mark : kClosingMarks)
    Check({{std::string("x") + mark + "y"}, {}, {""}, std::string("x") + mark + "y"});
}

}  // namespace
}  // namespace tamrel::kelvora::tts
