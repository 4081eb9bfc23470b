// A compiled pattern of the text normalisers' rules, over a bounded regular
// expression engine (PCRE2, 8-bit, no UTF, no Unicode properties).
//
// Matching is over bytes with ASCII classes: \d and \s are ASCII, \b sees
// ASCII letters, digits and '_' as word bytes, caseless patterns fold ASCII
// letters only. A search starts at a position as if the text began there (^
// matches there and \b does not look behind it); $ matches only at the end;
// '.' matches neither line feed nor carriage return; lookahead sees the rest
// of the text. Each search runs under a match, depth and heap limit, so no
// input can exhaust the stack, and pathological backtracking ends with
// kLimit instead of running on.
//
// Patterns are compiled to machine code where the platform allows; a search
// whose machine-code stack runs out is repeated by the interpreter, whose
// limits then apply. A RuleRegex is immutable once built and may be searched
// from any number of threads at once.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_RULE_REGEX_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_RULE_REGEX_H_

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::kelvora::tts {

struct RuleGroup {
  bool matched = false;
  size_t begin = 0;  // byte offsets into the searched text
  size_t end = 0;
};

// One match: group 0 is the whole match, then every capturing group.
struct RuleMatch {
  const std::string* text = nullptr;  // the searched text
  std::vector<RuleGroup> groups;

  // The group's bytes; empty for a group that did not take part or does not
  // exist.
  std::string Group(size_t n) const;
  bool Matched(size_t n) const { return n < groups.size() && groups[n].matched; }
};

class RuleRegex {
 public:
  enum class Search { kMatch, kNoMatch, kLimit };

  // The engine's limits per search.
  static constexpr uint32_t kMatchLimit = 1000000;
  static constexpr uint32_t kDepthLimit = 100000;
  static constexpr uint32_t kHeapLimitKib = 16 * 1024;

  // `name` names the rule in log lines. A pattern that does not compile ends
  // the process: patterns are program constants.
  RuleRegex(std::string_view name, std::string_view source, bool icase);
  ~RuleRegex();
  RuleRegex(const RuleRegex&) = delete;
  RuleRegex& operator=(const RuleRegex&) = delete;

  // Match memory any pattern's searches can use, one search at a time: a
  // caller that tries many patterns in turn keeps one instead of one per
  // pattern. One thread.
  class MatchMemory {
   public:
    MatchMemory();
    ~MatchMemory();
    MatchMemory(const MatchMemory&) = delete;
    MatchMemory& operator=(const MatchMemory&) = delete;

   private:
    friend class RuleRegex;
    void* data_;  // pcre2_match_data_8
  };

  // Searches one pattern repeatedly, reusing the engine's match memory. One
  // thread; must not outlive the pattern.
  class Searcher {
   public:
    explicit Searcher(const RuleRegex& regex) : regex_(regex) {}
    Searcher(const Searcher&) = delete;
    Searcher& operator=(const Searcher&) = delete;

    // The leftmost match in `text` at or after `position`, searching as if
    // the text began at `position`. `match` is filled on kMatch only.
    Search Find(const std::string& text, size_t position, RuleMatch* match);

   private:
    const RuleRegex& regex_;
    MatchMemory memory_;
  };

  // One search with a Searcher of its own.
  Search Find(const std::string& text, size_t position, RuleMatch* match) const;

  // A match that starts exactly at `position` and looks at no more than
  // `max_length` bytes from there (the interpreter runs: machine code cannot
  // anchor at match time). A byte no match can start with, or a window
  // without a byte every match holds, ends the search before the engine runs.
  Search FindAnchored(const std::string& text, size_t position, size_t max_length,
                      MatchMemory* memory, RuleMatch* match) const;

  const std::string& name() const { return name_; }
  size_t group_count() const { return group_count_; }  // capturing groups

 private:
  Search Run(const std::string& text, size_t position, size_t length, uint32_t options,
             MatchMemory* memory, RuleMatch* match) const;

  const std::string name_;
  void* code_ = nullptr;     // pcre2_code_8
  void* context_ = nullptr;  // pcre2_match_context_8
  size_t group_count_ = 0;
  // The bytes a match can start with, from the engine's start analysis (all
  // of them when it has none); the empty text only when a match can be empty.
  std::bitset<256> first_bytes_;
  bool can_be_empty_ = true;
  int required_byte_ = -1;  // a byte every match holds, or -1
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_RULE_REGEX_H_
