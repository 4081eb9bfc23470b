#include "sdk/kelvora/tts/offline/internal/frontend/codepoint_trie.h"

#include <algorithm>

namespace tamrel::kelvora::tts {

void CodepointTrie::Build(const std::vector<uint32_t>& codepoints,
                          const std::vector<uint32_t>& starts,
                          const std::vector<uint32_t>& values, uint32_t dense_first,
                          uint32_t dense_last) {
  // The keys below node v, all sharing its depth-long prefix: in ascending
  // order, the key equal to the prefix (if any) comes first, and the keys
  // sharing the next code point are contiguous.
  struct Keys {
    uint32_t begin;
    uint32_t end;
    uint32_t depth;
  };
  codepoints_.assign(1, 0);
  values_.assign(1, 0);
  first_child_.clear();
  dense_root_.clear();
  // At most one node per code point of the keys, besides the root.
  codepoints_.reserve(codepoints.size() + 1);
  values_.reserve(codepoints.size() + 1);
  first_child_.reserve(codepoints.size() + 2);
  std::vector<Keys> pending = {{0, static_cast<uint32_t>(values.size()), 0}};
  pending.reserve(codepoints.size() + 1);
  auto length = [&starts](uint32_t key) { return starts[key + 1] - starts[key]; };
  // Nodes are numbered in the order they are queued, so pending[v] is node
  // v's and its children are numbered consecutively.
  for (size_t v = 0; v < pending.size(); ++v) {
    const Keys keys = pending[v];
    first_child_.push_back(static_cast<uint32_t>(values_.size()));
    uint32_t i = keys.begin;
    if (i < keys.end && length(i) == keys.depth)
      values_[v] = values[i++];
    while (i < keys.end) {
      const uint32_t c = codepoints[starts[i] + keys.depth];
      uint32_t j = i + 1;
      while (j < keys.end && codepoints[starts[j] + keys.depth] == c)
        ++j;
      codepoints_.push_back(c);
      values_.push_back(0);
      pending.push_back({i, j, keys.depth + 1});
      i = j;
    }
  }
  first_child_.push_back(static_cast<uint32_t>(values_.size()));
  codepoints_.shrink_to_fit();
  values_.shrink_to_fit();
  first_child_.shrink_to_fit();
  if (dense_first > dense_last)
    return;
  dense_first_ = dense_first;
  dense_root_.assign(dense_last - dense_first + 1, kNoNode);
  for (uint32_t v = first_child_[kRoot]; v < first_child_[kRoot + 1]; ++v) {
    if (codepoints_[v] >= dense_first && codepoints_[v] <= dense_last)
      dense_root_[codepoints_[v] - dense_first] = v;
  }
}

uint32_t CodepointTrie::Child(uint32_t node, uint32_t codepoint) const {
  if (node == kRoot && codepoint - dense_first_ < dense_root_.size())
    return dense_root_[codepoint - dense_first_];
  if (node + 1 >= first_child_.size())
    return kNoNode;
  const auto begin = codepoints_.begin() + first_child_[node];
  const auto end = codepoints_.begin() + first_child_[node + 1];
  const auto it = std::lower_bound(begin, end, codepoint);
  return it != end && *it == codepoint ? static_cast<uint32_t>(it - codepoints_.begin())
                                       : kNoNode;
}

}  // namespace tamrel::kelvora::tts
