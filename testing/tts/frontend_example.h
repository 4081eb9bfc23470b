// The frontend's worked example, shared by the frontend's tests and the
// offline engine's end-to-end case: a small tagged Chinese pack with readings
// for its words, the finals a voice needs for it, and one sentence with a
// count in digits and a measure word with its tokens as symbols.
#ifndef TESTING_TTS_FRONTEND_EXAMPLE_H_
#define TESTING_TTS_FRONTEND_EXAMPLE_H_

#include <string>
#include <vector>

#include "testing/tts/chinese_pack_writer.h"

namespace tamrel::kelvora::tts::test {

// 2 before the measure word 本 reads 两.
inline constexpr char kExampleSentence[] = "我有2本书。";

// The Chinese sections: a Jieba cut over a few tagged words, one reading
// per character, the phrase 中国 and minimal tone sandhi lists.
ChinesePackWriter ExamplePack();

// The finals of every reading of the pack (and "—", the full-width dash).
const std::vector<std::string>& ExampleFinals();

// The example sentence's tokens as symbols, third-tone sandhi applied.
const std::vector<std::string>& ExampleSentenceSymbols();

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_FRONTEND_EXAMPLE_H_
