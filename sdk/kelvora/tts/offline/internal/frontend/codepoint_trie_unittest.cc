#include "sdk/kelvora/tts/offline/internal/frontend/codepoint_trie.h"

#include <map>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel::kelvora::tts {
namespace {

using Key = std::vector<uint32_t>;

// Walks `key` from the root: the value where it ends, 0 when the walk falls
// off the trie or no key ends there.
uint32_t Lookup(const CodepointTrie& trie, const Key& key) {
  uint32_t node = CodepointTrie::kRoot;
  for (uint32_t c : key) {
    node = trie.Child(node, c);
    if (node == CodepointTrie::kNoNode)
      return 0;
  }
  return trie.Value(node);
}

void BuildFrom(const std::map<Key, uint32_t>& keys, CodepointTrie* trie, uint32_t dense_first,
               uint32_t dense_last) {
  std::vector<uint32_t> codepoints;
  std::vector<uint32_t> starts = {0};
  std::vector<uint32_t> values;
  for (const auto& [key, value] : keys) {
    codepoints.insert(codepoints.end(), key.begin(), key.end());
    starts.push_back(static_cast<uint32_t>(codepoints.size()));
    values.push_back(value);
  }
  trie->Build(codepoints, starts, values, dense_first, dense_last);
}

// Keys over code points inside and outside the root's direct window (and at
// its edges), many of them prefixes of others, against a map.
TEST(CodepointTrieTest, FindsExactlyTheKeysOfAMap) {
  const uint32_t alphabet[] = {'a', 0x4DFF, 0x4E00, 0x4E01, 0x9FFF, 0xA000, 0x20000};
  std::mt19937 random(1215);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  auto random_key = [&] {
    Key key(1 + pick(5));
    for (uint32_t& c : key)
      c = alphabet[pick(std::size(alphabet))];
    return key;
  };
  std::map<Key, uint32_t> keys;
  while (keys.size() < 2000)
    keys[random_key()] = static_cast<uint32_t>(1 + pick(100000));
  // One node per distinct prefix, besides the root.
  std::set<Key> prefixes;
  for (const auto& [key, value] : keys) {
    for (size_t length = 1; length <= key.size(); ++length)
      prefixes.insert(Key(key.begin(), key.begin() + length));
  }

  struct Window {
    uint32_t first;
    uint32_t last;
  };
  const Window kWindows[] = {{0x4E00, 0x9FFF}, {1, 0}, {0, 0x10FFFF}};
  CodepointTrie trie;
  EXPECT_EQ(trie.Child(CodepointTrie::kRoot, 'a'), CodepointTrie::kNoNode);
  for (const Window& window : kWindows) {
    SCOPED_TRACE(window.first);
    // A rebuild replaces the earlier keys.
    BuildFrom({{{'b'}, 7}}, &trie, window.first, window.last);
    BuildFrom(keys, &trie, window.first, window.last);
    EXPECT_EQ(Lookup(trie, {'b'}), 0u);
    for (const auto& [key, value] : keys)
      ASSERT_EQ(Lookup(trie, key), value);
    EXPECT_EQ(trie.node_count(), prefixes.size() + 1);
    for (int round = 0; round < 20000; ++round) {
      const Key key = random_key();
      const auto it = keys.find(key);
      ASSERT_EQ(Lookup(trie, key), it == keys.end() ? 0u : it->second);
    }
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts
