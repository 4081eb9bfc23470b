#include "testing/tts/english_fixture_pack.h"

#include <algorithm>
#include <sstream>
#include <string>

namespace tamrel::kelvora::tts::test {

namespace {

// Letter names; the letter i has secondary stress here so that the word
// "i" (CMU, primary stress) and the letter I tell apart.
constexpr std::pair<char, std::string_view> kLetterNames[] = {
    {'a', "EY1"},     {'b', "B IY1"},  {'c', "S IY1"},  {'d', "D IY1"},
    {'e', "IY1"},     {'f', "EH1 F"},  {'g', "JH IY1"}, {'h', "EY1 CH"},
    {'i', "AY2"},     {'k', "K EY1"},  {'l', "EH1 L"},  {'m', "EH1 M"},
    {'n', "EH1 N"},   {'o', "OW1"},    {'p', "P IY1"},  {'q', "K Y UW1"},
    {'r', "AA1 R"},   {'s', "EH1 S"},  {'t', "T IY1"},  {'u', "Y UW1"},
    {'v', "V IY1"},   {'w', "D AH1 B AH0 L Y UW0"},     {'x', "EH1 K S"},
    {'y', "W AY1"},   {'z', "Z IY1"},
};

constexpr std::pair<std::string_view, std::string_view> kCmuWords[] = {
    {"a", "AH0"}, {"i", "AY1"}, {"hello", "HH AH0 L OW1"}, {"world", "W ER1 L D"},
    {"cat", "K AE1 T"}, {"sat", "S AE1 T"}, {"plan", "P L AE1 N"}, {"the", "DH AH0"},
    {"to", "T UW1"}, {"will", "W IH1 L"}, {"my", "M AY1"}, {"two", "T UW1"},
    {"education", "EH2 JH AH0 K EY1 SH AH0 N"},
    // Stems of the suffix rules, by their last sound.
    {"horse", "HH AO1 R S"}, {"rose", "R OW1 Z"}, {"cache", "K AE1 SH"},
    {"garage", "G ER0 AA1 ZH"}, {"niche", "N IH1 CH"}, {"page", "P EY1 JH"},
    {"tape", "T EY1 P"}, {"bike", "B AY1 K"}, {"cliff", "K L IH1 F"}, {"myth", "M IH1 TH"},
    {"dog", "D AO1 G"}, {"tree", "T R IY1"}, {"john", "JH AA1 N"}, {"it", "IH1 T"},
    {"cup", "K AH1 P"}, {"up", "AH1 P"}, {"tow", "T OW1"}, {"ow", "AW1"}, {"be", "B IY1"},
    {"want", "W AA1 N T"}, {"end", "EH1 N D"}, {"jump", "JH AH1 M P"}, {"walk", "W AO1 K"},
    {"puff", "P AH1 F"}, {"kiss", "K IH1 S"}, {"wish", "W IH1 SH"}, {"watch", "W AA1 CH"},
    {"bath", "B AE1 TH"}, {"play", "P L EY1"},
};

struct Homograph {
  std::string_view word, p1, p2, pos;
  uint8_t default_choice;
};

constexpr Homograph kHomographs[] = {
    {"read", "R IY1 D", "R EH1 D", "V", 1},     {"wind", "W AY1 N D", "W IH1 N D", "V", 2},
    {"lead", "L IY1 D", "L EH1 D", "N", 1},     {"tear", "T IH1 R", "T EH1 R", "N", 2},
    {"live", "L AY1 V", "L IH1 V", "ADJ", 1},   {"close", "K L OW1 S", "K L OW1 Z", "ADJ", 2},
    {"bass", "B EY1 S", "B AE1 S", "DET", 1},   {"bow", "B AW1", "B OW1", "DET", 2},
};

// Index of 'q' among the model's graphemes: <pad>, <unk>, </s>, then a to z.
constexpr size_t kGraphemeQ = 3 + ('q' - 'a');

EnglishPackWriter MakeFixturePack() {
  EnglishPackWriter pack;
  pack.unicode_mapping = {{0xE9, "e"}};
  for (const auto& [letter, name] : kLetterNames)
    pack.primary_dictionary.push_back({std::string(1, letter), {EnglishPhonemeIds(name)}});
  pack.primary_dictionary.push_back({"ok", {EnglishPhonemeIds("OW2 K EY1")}});
  pack.user_dictionary = EnglishDictionaryRows{
      {"nato", {EnglishPhonemeIds("N EY1 T OW0")}},
      {"kelvora", {EnglishPhonemeIds("K EH1 L V AO2 R AH0")}}};
  pack.fallback_dictionary = EnglishDictionaryRows{{"hmm", {EnglishPhonemeIds("HH M")}}};
  for (const auto& [word, pronunciation] : kCmuWords)
    pack.cmu_dictionary.push_back({std::string(word), {EnglishPhonemeIds(pronunciation)}});
  for (const Homograph& h : kHomographs) {
    pack.homographs.push_back({std::string(h.word), EnglishPhonemeIds(h.p1),
                               EnglishPhonemeIds(h.p2), std::string(h.pos), h.default_choice});
  }
  pack.verb_cue_words = {"will", "to"};
  pack.noun_cue_words = {"the", "my"};

  // All weights 0 but one path: the letter q's embedding drives the first
  // encoder unit through the candidate gate (the update gate stays at one
  // half, so the unit halves at every later step and never reaches 0), and
  // ZH's output row reads that unit. Words with a q pick ZH at every step;
  // the others tie at 0 everywhere and "<pad>" (the lowest id) wins, which
  // gives no pronunciation.
  for (OovTensor& tensor : pack.tensors)
    std::fill(tensor.data.begin(), tensor.data.end(), 0.0f);
  constexpr size_t kHidden = kOovHiddenSize;
  pack.Tensor("enc_emb").data[kGraphemeQ * kHidden] = 10.0f;
  pack.Tensor("enc_w_ih").data[2 * kHidden * kHidden] = 1.0f;
  pack.Tensor("fc_w").data[EnglishPhonemeIds("ZH").front() * kHidden] = 1.0f;
  return pack;
}

}  // namespace

std::vector<uint16_t> EnglishPhonemeIds(std::string_view symbols) {
  std::vector<uint16_t> ids;
  std::istringstream in{std::string(symbols)};
  for (std::string symbol; in >> symbol;) {
    auto it = std::find(kEnglishPhonemeVocabulary.begin(), kEnglishPhonemeVocabulary.end(), symbol);
    if (it == kEnglishPhonemeVocabulary.end())
      abort();  // a typing error in a test's table
    ids.push_back(static_cast<uint16_t>(it - kEnglishPhonemeVocabulary.begin()));
  }
  return ids;
}

EnglishPackWriter EnglishFixturePack() {
  static const EnglishPackWriter* const pack = new EnglishPackWriter(MakeFixturePack());
  return *pack;
}

}  // namespace tamrel::kelvora::tts::test
