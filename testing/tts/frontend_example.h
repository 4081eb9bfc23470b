// The frontend's worked examples, shared by the frontend's tests and the
// offline engine's end-to-end cases: a small tagged Chinese pack with readings
// for their words, the finals a voice needs for them, one sentence with a
// count in digits and a measure word, and one mixed Chinese and English group
// (read with the English fixture pack), each with its tokens as symbols.
#ifndef TESTING_TTS_FRONTEND_EXAMPLE_H_
#define TESTING_TTS_FRONTEND_EXAMPLE_H_

#include <cstdint>
#include <string>
#include <utility>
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

// A Chinese sentence with an acronym, an English word, an English word with a
// number after it (one English run, the number read by the English
// normaliser) and a three-digit number right after that run (read digit by
// digit by the Chinese text entry).
inline constexpr char kMixedGroupText[] = "中国有NASA和cat，hello 2 cats 100度。";

// Its tokens as symbols.
const std::vector<std::string>& MixedGroupSymbols();

// The frames of a voice for the examples: 1 to 6 by first appearance in the
// sentence, then the group, so every pause stays short. In that order.
std::vector<std::pair<std::string, int32_t>> ExampleVoiceFrames();

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_FRONTEND_EXAMPLE_H_
