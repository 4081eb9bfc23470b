#include "testing/tts/frontend_example.h"

#include "testing/tts/tagged_words_pack.h"

namespace tamrel::kelvora::tts::test {

ChinesePackWriter ExamplePack() {
  ChinesePackWriter writer = TaggedWordsPack({{"中国", "ns"},
                                              {"我", "r"},
                                              {"有", "v"},
                                              {"两", "m"},
                                              {"本", "q"},
                                              {"书", "n"},
                                              {"好", "a"},
                                              {"人", "n"},
                                              {"三", "m"},
                                              {"个", "q"}});
  writer.characters = {{U'中', {"zhong1"}}, {U'国', {"guo2"}},   {U'我', {"wo3"}},
                       {U'有', {"you3"}},   {U'两', {"liang3"}}, {U'本', {"ben3"}},
                       {U'书', {"shu1"}},   {U'好', {"hao3"}},   {U'人', {"ren2"}},
                       {U'三', {"san1"}},   {U'个', {"ge4"}}};
  writer.phrases = {{"中国", {"zhong1", "guo2"}}};
  writer.sandhi_lists = {{{"东西"}, {"男子"}}};
  return writer;
}

const std::vector<std::string>& ExampleFinals() {
  static const std::vector<std::string>* const finals = new std::vector<std::string>{
      "ong", "uo", "ao", "en", "i", "o", "ou", "iang", "e", "an", "u", "—"};
  return *finals;
}

const std::vector<std::string>& ExampleSentenceSymbols() {
  static const std::vector<std::string>* const symbols = new std::vector<std::string>{
      "^", "，", "_", "w", "o",  "2",  "_", "y", "ou", "3", "_", "l", "iang", "2",
      "_", "b",  "en", "3", "_", "sh", "u", "1", "_",  "。", "_", "$"};
  return *symbols;
}

}  // namespace tamrel::kelvora::tts::test
