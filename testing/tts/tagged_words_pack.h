// A Chinese pack writer whose Jieba cut follows a list of tagged words:
// multi-character words win every route; single characters are tagged by a
// part-of-speech model with one standing-alone state per tag (each character
// a candidate of its tag's state only), so a stretch of them keeps each
// character's tag; the four-state model cuts unknown stretches into single
// characters. The caller fills the other tables and the word lists.
#ifndef TESTING_TTS_TAGGED_WORDS_PACK_H_
#define TESTING_TTS_TAGGED_WORDS_PACK_H_

#include <string>
#include <vector>

#include "testing/tts/chinese_pack_writer.h"

namespace tamrel::kelvora::tts::test {

struct TaggedWord {
  std::string text;
  std::string tag;
};

ChinesePackWriter TaggedWordsPack(const std::vector<TaggedWord>& words);

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_TAGGED_WORDS_PACK_H_
