// A trie over code point sequences, built once from keys in ascending order
// and read-only afterwards (any thread may read it).
//
// Nodes are laid out breadth first, so the children of node v are the
// contiguous nodes [first_child_[v], first_child_[v + 1]), in ascending code
// point order, and a step down is a bisection over a few neighbouring code
// points instead of probes into scattered texts. Each node costs 12 bytes.
// The root, whose children are many, may also get a direct table over a
// window of code points (4 bytes per code point of the window).
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CODEPOINT_TRIE_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CODEPOINT_TRIE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamrel::kelvora::tts {

class CodepointTrie {
 public:
  static constexpr uint32_t kRoot = 0;
  // Returned by Child for a missing step; the root is nobody's child.
  static constexpr uint32_t kNoNode = 0;

  // Keys of code points, key i being codepoints[starts[i], starts[i + 1]),
  // so `starts` holds one entry more than `values`. The keys must be
  // non-empty and strictly ascending; the values non-zero (0 means "no key
  // ends here"). The root's children in [dense_first, dense_last] are found
  // through the direct table; none when dense_first > dense_last. Replaces
  // any earlier content.
  void Build(const std::vector<uint32_t>& codepoints, const std::vector<uint32_t>& starts,
             const std::vector<uint32_t>& values, uint32_t dense_first = 1,
             uint32_t dense_last = 0);

  // The child of `node` reached by `codepoint`, or kNoNode.
  uint32_t Child(uint32_t node, uint32_t codepoint) const;
  // The value of the key ending at `node`, 0 when none does.
  uint32_t Value(uint32_t node) const { return values_[node]; }
  size_t node_count() const { return values_.size(); }

 private:
  std::vector<uint32_t> codepoints_;   // the code point leading to each node
  std::vector<uint32_t> first_child_;  // one entry more than the nodes
  std::vector<uint32_t> values_;
  uint32_t dense_first_ = 0;
  std::vector<uint32_t> dense_root_;  // the root's child per window code point
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_CODEPOINT_TRIE_H_
