/*
 * Defines the frontend's worked examples: a tagged Chinese pack writer with readings, the finals
 * those readings use, the symbol lists of the two example texts, and a frame table derived from
 * those lists. The lists are function-local statics allocated once and never freed, so the
 * references returned stay valid for the whole process. ExampleVoiceFrames reads both symbol lists
 * in a fixed order, so the frames follow their first-appearance order.
 */
#include "testing/tts/frontend_example.h"

#include <set>

#include "testing/tts/tagged_words_pack.h"

namespace tamrel::kelvora::tts::test {

ChinesePackWriter ExamplePack() {
  // Each pair is a word and its part-of-speech tag for the cut; the assignments below then replace
  // the writer's character, phrase and sandhi sections.
  ChinesePackWriter writer = TaggedWordsPack({{"中国", "ns"},
                                              {"我", "r"},
                                              {"有", "v"},
                                              {"两", "m"},
                                              {"本", "q"},
                                              {"书", "n"},
                                              {"好", "a"},
                                              {"人", "n"},
                                              {"三", "m"},
                                              {"个", "q"},
                                              {"和", "c"},
                                              {"度", "q"},
                                              {"幺", "m"},
                                              {"零", "m"}});
  // One numbered-tone reading per character; ExampleFinals holds the final of each of these
  // readings.
  writer.characters = {{U'中', {"zhong1"}}, {U'国', {"guo2"}},   {U'我', {"wo3"}},
                       {U'有', {"you3"}},   {U'两', {"liang3"}}, {U'本', {"ben3"}},
                       {U'书', {"shu1"}},   {U'好', {"hao3"}},   {U'人', {"ren2"}},
                       {U'三', {"san1"}},   {U'个', {"ge4"}},    {U'和', {"he2"}},
                       {U'度', {"du4"}},    {U'幺', {"yao1"}},   {U'零', {"ling2"}}};
  // The phrase entry gives 中国 its reading as a whole word, besides the per-character readings.
  writer.phrases = {{"中国", {"zhong1", "guo2"}}};
  // Only a couple of words, so the sandhi section is present but small.
  writer.sandhi_lists = {{{"东西"}, {"男子"}}};
  return writer;
}

const std::vector<std::string>& ExampleFinals() {
  // Leaked on purpose through a const pointer, so no destructor runs at exit and callers may hold
  // the reference during static destruction.
  static const std::vector<std::string>* const finals = new std::vector<std::string>{
      "ong", "uo", "ao", "en", "i", "o", "ou", "iang", "e", "an", "u", "—", "ing"};
  return *finals;
}

const std::vector<std::string>& ExampleSentenceSymbols() {
  // Trace of 我有2本书。: "^" and the leading "，", then initial, final and tone per syllable, each
  // followed by "_". The digit 2 before 本 reads 两. 我有 wo3 you3 becomes wo2 you3, and 两本 liang3
  // ben3 becomes liang2 ben3. The list closes with "。", "_" and "$".
  static const std::vector<std::string>* const symbols = new std::vector<std::string>{
      "^", "，", "_", "w", "o",  "2",  "_", "y", "ou", "3", "_", "l", "iang", "2",
      "_", "b",  "en", "3", "_", "sh", "u", "1", "_",  "。", "_", "$"};
  return *symbols;
}

// 和 between the two English runs reads he2 in Chinese. 100 after the English run becomes yao1
// ling2 ling2 du4 with 度.
const std::vector<std::string>& MixedGroupSymbols() {
  // Every English symbol is followed by PAD; "EN: " separates words.
  static const std::vector<std::string>* const symbols = new std::vector<std::string>{
      "^", "，", "_", "zh", "ong", "1", "_", "g", "uo", "2", "_", "y", "ou", "3", "_",
      // NASA, spelled
      "EN:EH1", "_", "EN:N", "_", "EN: ", "_", "EN:EY1", "_", "EN: ", "_", "EN:EH1", "_",
      "EN:S", "_", "EN: ", "_", "EN:EY1", "_",
      "h", "e", "2", "_",
      "EN:K", "_", "EN:AE1", "_", "EN:T", "_",
      "，", "_",
      // hello two cats
      "EN:HH", "_", "EN:AH0", "_", "EN:L", "_", "EN:OW1", "_", "EN: ", "_",
      "EN:T", "_", "EN:UW1", "_", "EN: ", "_",
      "EN:K", "_", "EN:AE1", "_", "EN:T", "_", "EN:S", "_",
      // 幺零零度。
      "y", "ao", "1", "_", "l", "ing", "2", "_", "l", "ing", "2", "_", "d", "u", "4", "_",
      "。", "_", "$"};
  return *symbols;
}

// Frame lengths cycle 1 to 6 over new symbols only. For example "^" 1, "，" 2, "_" 3, "w" 4, "o" 5,
// "2" 6; the repeated "_" is skipped, so "y" gets 1.
std::vector<std::pair<std::string, int32_t>> ExampleVoiceFrames() {
  std::vector<std::pair<std::string, int32_t>> frames;
  std::set<std::string> seen;
  // The sentence comes first, so a symbol it shares with the group keeps the sentence's frame.
  for (const auto* example : {&ExampleSentenceSymbols(), &MixedGroupSymbols()}) {
    for (const std::string& symbol : *example) {
      // insert().second is true only the first time a symbol is met, which keeps each symbol once.
      if (seen.insert(symbol).second)
        frames.emplace_back(symbol, 1 + static_cast<int32_t>(frames.size() % 6));
    }
  }
  return frames;
}

}  // namespace tamrel::kelvora::tts::test
