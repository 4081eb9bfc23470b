/*
 * Builds a Chinese pack writer from tagged words. It sets a fixed four-state model that starts
 * only in state 3 and adds one part-of-speech state per tag of a single-character word, plus "x",
 * with every transition between them at 0. Its lexicon gives multi-character words frequency 1000
 * and single characters 1.
 */
#include "testing/tts/tagged_words_pack.h"

#include <algorithm>
#include <set>

namespace tamrel::kelvora::tts::test {

namespace {

// The tests' log probability for "never", repeated here: this library stays
// free of gtest, whose headers bring objects destroyed at exit.
constexpr double kHmmLogFloor = -3.14e100;

std::vector<Utf8CodePoint> Decode(const std::string& text) {
  std::vector<Utf8CodePoint> codepoints;
  DecodeUtf8(text, &codepoints);
  return codepoints;
}

}  // namespace

ChinesePackWriter TaggedWordsPack(const std::vector<TaggedWord>& words) {
  ChinesePackWriter pack;
  pack.characters = {{U'中', {"zhong1"}}};
  // State 3 alone starts above the floor, and with the 3-to-3 transition at 0 against -1
  // elsewhere, the path stays there.
  pack.hmm_start = {kHmmLogFloor, kHmmLogFloor, kHmmLogFloor, 0};
  pack.hmm_transitions.fill(-1.0);
  pack.hmm_transitions[3 * 4 + 3] = 0.0;
  for (int state = 0; state < 4; ++state)
    pack.hmm_emissions[state] = {{U'中', -1.0}};
  std::set<std::string> tags = {"x"};
  for (const TaggedWord& word : words) {
    if (Decode(word.text).size() == 1)
      tags.insert(word.tag);
  }
  const std::vector<std::string> tag_list(tags.begin(), tags.end());
  for (const std::string& tag : tag_list)
    pack.pos_states.push_back({3, tag, 0.0});
  for (uint16_t from = 0; from < tag_list.size(); ++from) {
    for (uint16_t to = 0; to < tag_list.size(); ++to)
      pack.pos_transitions.push_back({from, to, 0.0});
  }
  for (const TaggedWord& word : words) {
    const auto cps = Decode(word.text);
    pack.lexicon.push_back({word.text, cps.size() == 1 ? 1u : 1000u, word.tag});
    if (cps.size() == 1) {
      // A std::set iterates in sorted order, so this index into tag_list is the very state pushed
      // for that tag above.
      const auto state = std::find(tag_list.begin(), tag_list.end(), word.tag) - tag_list.begin();
      pack.pos_characters.push_back({cps[0].codepoint, {static_cast<uint16_t>(state)}});
    }
  }
  pack.total_frequency = 1000000;
  return pack;
}

}  // namespace tamrel::kelvora::tts::test
