#include "sdk/kelvora/tts/offline/internal/frontend/rule_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

namespace {

pcre2_code* Code(void* code) {
  return static_cast<pcre2_code*>(code);
}

}  // namespace

std::string RuleMatch::Group(size_t n) const {
  if (!Matched(n) || !text)
    return std::string();
  return text->substr(groups[n].begin, groups[n].end - groups[n].begin);
}

RuleRegex::RuleRegex(std::string_view name, std::string_view source, bool icase) : name_(name) {
  pcre2_compile_context* compile_context = pcre2_compile_context_create(nullptr);
  // ECMAScript's '.' stops at both line terminators.
  pcre2_set_newline(compile_context, PCRE2_NEWLINE_ANYCRLF);
  // $ only at the very end; a backreference to a group that did not take
  // part matches the empty string, as in ECMAScript.
  uint32_t options = PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF;
  if (icase)
    options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                   options, &error, &error_offset, compile_context);
  pcre2_compile_context_free(compile_context);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof(message));
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "rule pattern %s does not compile at %zu: %s",
                  name_.c_str(), static_cast<size_t>(error_offset),
                  reinterpret_cast<const char*>(message));
    abort();
  }
  // Machine code where the platform has it; the interpreter otherwise.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  group_count_ = captures;
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context, kMatchLimit);
  pcre2_set_depth_limit(context, kDepthLimit);
  pcre2_set_heap_limit(context, kHeapLimitKib);
  code_ = code;
  context_ = context;
}

RuleRegex::~RuleRegex() {
  pcre2_match_context_free(static_cast<pcre2_match_context*>(context_));
  pcre2_code_free(Code(code_));
}

RuleRegex::Search RuleRegex::Find(const std::string& text, size_t position,
                                  RuleMatch* match) const {
  Searcher searcher(*this);
  return searcher.Find(text, position, match);
}

RuleRegex::Searcher::Searcher(const RuleRegex& regex)
    : regex_(regex), data_(pcre2_match_data_create_from_pattern(Code(regex.code_), nullptr)) {}

RuleRegex::Searcher::~Searcher() {
  pcre2_match_data_free(static_cast<pcre2_match_data*>(data_));
}

RuleRegex::Search RuleRegex::Searcher::Find(const std::string& text, size_t position,
                                            RuleMatch* match) {
  if (position > text.size())
    return Search::kNoMatch;
  auto* data = static_cast<pcre2_match_data*>(data_);
  auto* context = static_cast<pcre2_match_context*>(regex_.context_);
  // The subject starts at `position`: ^ and \b see it as the text's start,
  // lookahead still sees everything after it.
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data() + position);
  const size_t length = text.size() - position;
  int result = pcre2_match(Code(regex_.code_), subject, length, 0, 0, data, context);
  if (result == PCRE2_ERROR_JIT_STACKLIMIT)
    result = pcre2_match(Code(regex_.code_), subject, length, 0, PCRE2_NO_JIT, data, context);
  if (result == PCRE2_ERROR_NOMATCH)
    return Search::kNoMatch;
  // The match, depth or heap limit, or an engine failure: none of them may
  // be taken for a match.
  if (result < 0)
    return Search::kLimit;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  const size_t groups = regex_.group_count_ + 1;
  match->text = &text;
  match->groups.assign(groups, RuleGroup());
  for (size_t n = 0; n < groups; ++n) {
    if (ovector[2 * n] == PCRE2_UNSET)
      continue;
    match->groups[n] = {true, position + ovector[2 * n], position + ovector[2 * n + 1]};
  }
  return Search::kMatch;
}

}  // namespace tamrel::kelvora::tts
