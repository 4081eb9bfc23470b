/*
 * Implements the two rewriting passes. The regex pass builds a new string from the unmatched gaps
 * and each callback result; the substring pass has the same copy-and-skip shape.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

std::string RegexReplaceAll(const std::string& text, const RuleRegex& pattern,
                            const RuleCallback& callback) {
  std::string output;
  output.reserve(text.size());
  size_t position = 0;
  RuleMatch match;
  RuleRegex::Searcher searcher(pattern);
  // Uses <= so a search may start at the very end, where an empty or $-anchored match can still
  // occur.
  while (position <= text.size()) {
    const RuleRegex::Search search = searcher.Find(text, position, &match);
    if (search == RuleRegex::Search::kNoMatch)
      break;
    if (search == RuleRegex::Search::kLimit) {
      OfflineTtsLog(kOfflineTtsWarning, __FILE__, __LINE__,
                    "rule %s reached the regular expression limits at byte %zu; the rest of "
                    "the text is left unchanged",
                    pattern.name().c_str(), position);
      break;
    }
    const RuleGroup& whole = match.groups[0];
    // Copies the gap [position, match begin) unchanged ahead of the replacement.
    output.append(text, position, whole.begin - position);
    output += callback(match);
    position = whole.end;
    // An empty match leaves `position` where it was. Copying one byte moves the next search
    // forward; at the end of the text the output is already complete.
    if (whole.begin == whole.end) {
      // No rule matches the empty string; should one, step over a byte so
      // the pass cannot loop.
      if (position == text.size())
        return output;
      output.push_back(text[position++]);
    }
  }
  output.append(text, position, std::string::npos);
  return output;
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  if (from.empty())
    return text;
  std::string output;
  output.reserve(text.size());
  size_t position = 0;
  for (size_t found = text.find(from); found != std::string::npos;
       found = text.find(from, position)) {
    output.append(text, position, found - position);
    output += to;
    // Resuming after the whole occurrence keeps matches from overlapping: in "aaaa" with "aa", the
    // second find starts at byte 2.
    position = found + from.size();
  }
  output.append(text, position, std::string::npos);
  return output;
}

}  // namespace tamrel::kelvora::tts
