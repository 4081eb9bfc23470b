// The rule engine of the text normalisers: one rule (a pattern and a
// replacement callback) applied over a whole text in one left-to-right pass,
// and plain substring replacement. Stateless; any thread may call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_RULE_ENGINE_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_RULE_ENGINE_H_

#include <functional>
#include <string>

#include "sdk/kelvora/tts/offline/internal/frontend/rule_regex.h"

namespace tamrel::kelvora::tts {

// Returns the replacement of one match. `match.text` is the text being
// searched, so a callback may look around the match.
using RuleCallback = std::function<std::string(const RuleMatch& match)>;

// Finds the pattern from the start, appends the bytes before each match
// unchanged and the callback's result for it, and resumes the search at the
// match's end (where ^ matches again). Replacements are never searched
// again. A search that reaches the engine's limits ends the pass: the rest of
// the text is copied unchanged and a warning names the rule.
std::string RegexReplaceAll(const std::string& text, const RuleRegex& pattern,
                            const RuleCallback& callback);

// Replaces every occurrence of `from`, left to right and without overlap; an
// inserted `to` is not searched again. An empty `from` changes nothing.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_RULE_ENGINE_H_
