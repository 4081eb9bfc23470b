#include "sdk/kelvora/tts/offline/internal/frontend/rule_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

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
  uint32_t min_length = 0;
  pcre2_pattern_info(code, PCRE2_INFO_MINLENGTH, &min_length);
  can_be_empty_ = min_length == 0;
  first_bytes_.set();
  const uint8_t* bitmap = nullptr;
  uint32_t first_type = 0;
  pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &first_type);
  pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &bitmap);
  if (!can_be_empty_ && first_type == 1) {
    uint32_t unit = 0;
    pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &unit);
    first_bytes_.reset();
    first_bytes_.set(unit & 0xFF);
    // A caseless first letter may start in either case.
    if (icase && unit < 128 && isalpha(static_cast<int>(unit)))
      first_bytes_.set(static_cast<size_t>(tolower(static_cast<int>(unit)))).set(
          static_cast<size_t>(toupper(static_cast<int>(unit))));
  } else if (!can_be_empty_ && bitmap) {
    for (size_t b = 0; b < 256; ++b)
      first_bytes_[b] = (bitmap[b / 8] >> (b % 8)) & 1;
  }
  uint32_t last_type = 0;
  pcre2_pattern_info(code, PCRE2_INFO_LASTCODETYPE, &last_type);
  if (last_type == 1) {
    uint32_t unit = 0;
    pcre2_pattern_info(code, PCRE2_INFO_LASTCODEUNIT, &unit);
    // A caseless letter may appear in either case: no single byte to look for.
    if (!(icase && unit < 128 && isalpha(static_cast<int>(unit))))
      required_byte_ = static_cast<int>(unit & 0xFF);
  }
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

// Room for every group of the rules' patterns; a pattern with more reports
// only those that fit.
RuleRegex::MatchMemory::MatchMemory() : data_(pcre2_match_data_create(64, nullptr)) {}

RuleRegex::MatchMemory::~MatchMemory() {
  pcre2_match_data_free(static_cast<pcre2_match_data*>(data_));
}

RuleRegex::Search RuleRegex::Searcher::Find(const std::string& text, size_t position,
                                            RuleMatch* match) {
  if (position > text.size())
    return Search::kNoMatch;
  return regex_.Run(text, position, text.size() - position, 0, &memory_, match);
}

RuleRegex::Search RuleRegex::FindAnchored(const std::string& text, size_t position,
                                          size_t max_length, MatchMemory* memory,
                                          RuleMatch* match) const {
  if (position > text.size())
    return Search::kNoMatch;
  if (position == text.size() ? !can_be_empty_
                              : !first_bytes_[static_cast<unsigned char>(text[position])])
    return Search::kNoMatch;
  const size_t length = std::min(max_length, text.size() - position);
  if (required_byte_ >= 0 && !memchr(text.data() + position, required_byte_, length))
    return Search::kNoMatch;
  return Run(text, position, length, PCRE2_ANCHORED, memory, match);
}

RuleRegex::Search RuleRegex::Run(const std::string& text, size_t position, size_t length,
                                 uint32_t options, MatchMemory* memory, RuleMatch* match) const {
  auto* data = static_cast<pcre2_match_data*>(memory->data_);
  auto* context = static_cast<pcre2_match_context*>(context_);
  // The subject starts at `position`: ^ and \b see it as the text's start,
  // lookahead still sees everything after it (up to `length`).
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data() + position);
  int result = pcre2_match(Code(code_), subject, length, 0, options, data, context);
  if (result == PCRE2_ERROR_JIT_STACKLIMIT)
    result = pcre2_match(Code(code_), subject, length, 0, options | PCRE2_NO_JIT, data,
                         context);
  if (result == PCRE2_ERROR_NOMATCH)
    return Search::kNoMatch;
  // The match, depth or heap limit, or an engine failure: none of them may
  // be taken for a match.
  if (result < 0)
    return Search::kLimit;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  const size_t groups = std::min<size_t>(group_count_ + 1, pcre2_get_ovector_count(data));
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
