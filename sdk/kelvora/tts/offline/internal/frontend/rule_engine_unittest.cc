/*
 * Checks the rule engine on fixed cases that each state one property of the regex engine, on
 * substring replacement, on deep or long inputs under a small stack, and on threads sharing one
 * compiled pattern. It then compares every pattern in the rule table with the platform's
 * ECMAScript std::regex. Full passes are compared on golden rows, rule examples and random mixes,
 * and anchored searches on a subset. Both sides are reduced to per-match group offsets, so a
 * mismatch prints as two readable strings.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"

#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/golden_rows.h"
#include "testing/tts/small_stack.h"

namespace tamrel::kelvora::tts {
namespace {

using testing::HasSubstr;

// Each match wrapped in brackets.
std::string Bracket(const std::string& text, const RuleRegex& pattern) {
  // Brackets make each match's byte boundaries visible in the expected string, including matches
  // that split a multi-byte character.
  return RegexReplaceAll(text, pattern,
                         [](const RuleMatch& match) { return "[" + match.Group(0) + "]"; });
}

TEST(RuleEngineTest, MatchesAsTheRulesExpect) {
  struct Case {
    const char* property;
    const char* pattern;
    bool icase;
    std::string text;
    std::string bracketed;
  };
  // In the bytes-set case, 多 is three bytes, and each byte matches the class on its own, giving
  // three brackets. In the negated-class case, [^0-9] takes 中's last byte 0xAD, so the bracket
  // opens inside the character. In the ^ case, "123 " ends at byte 4, the next search resumes
  // there, and ^ matches again, so "456" matches with $.
  const Case kCases[] = {
      {"alternation compares byte sequences", "中国|中文", false, "中文国", "[中文]国"},
      {"a bracket of Han characters is a set of bytes", "[多余]", false, "多",
       "[\xE5][\xA4][\x9A]"},
      {"a negated class eats the last byte of a character", "[^0-9]5", false, "中5",
       "\xE4\xB8[\xAD" "5]"},
      {"\\d is ASCII", "\\d+", false, "5５6", "[5]５[6]"},
      {"\\s takes the vertical tab", "a\\sb", false, "a\vb a\xC2\xA0" "b", "[a\vb] a\xC2\xA0" "b"},
      {"bytes from 0x80 are no word bytes", "\\bab\\b", false, "中ab中xab", "中[ab]中xab"},
      {"the first working alternative wins", "a|ab", false, "ab", "[a]b"},
      {"greedy with backtracking", "\\d+5", false, "12355", "[12355]"},
      {"^ matches where the search resumes", "(^|[^0-9])(\\d{3})([^0-9]|$)", false, "123 456",
       "[123 ][456]"},
      {"$ is the end only", "a$", false, "a\na", "a\n[a]"},
      {"lookahead sees past the match", "\\d(?=元)", false, "5元6", "[5]元6"},
      {"negative lookahead", "\\d(?!元)", false, "5元6", "5元[6]"},
      {"backreference", "(\\d)\\1", false, "1223", "1[22]3"},
      {"caseless folds ASCII only", "ab\xC3\xA9", true, "AB\xC3\x89 Ab\xC3\xA9",
       "AB\xC3\x89 [Ab\xC3\xA9]"},
      {"dot stops at line terminators", "a.b", false, "a\nb a\rb a-b", "a\nb a\rb [a-b]"},
      {"replacements are not searched again", "x", false, "xx", "[x][x]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.property);
    const RuleRegex pattern(c.property, c.pattern, c.icase);
    EXPECT_EQ(Bracket(c.text, pattern), c.bracketed);
  }

  // A replacement longer than its match: the b between matches is copied, and the inserted "aa" is
  // never searched again, giving "aabaa".
  const RuleRegex a("a", "a", false);
  EXPECT_EQ(RegexReplaceAll("aba", a, [](const RuleMatch&) { return std::string("aa"); }),
            "aabaa");
}

TEST(RuleEngineTest, ReportsGroupsThatDidNotTakePart) {
  // Group 1 is the first alternative, and groups 2 and 3 are the second, with 3 optional.
  const RuleRegex pattern("groups", "(a)|(b)(c)?", false);
  std::vector<std::string> seen;
  RegexReplaceAll("ab", pattern, [&](const RuleMatch& match) {
    seen.push_back(match.Group(1) + "|" + match.Group(2) + "|" + match.Group(3) + "|" +
                   (match.Matched(3) ? "3" : "-") + match.Group(9));
    EXPECT_EQ(match.groups.size(), 4u);
    return std::string();
  });
  // "a" takes the first alternative, leaving groups 2 and 3 unset. "b" takes the second without c,
  // so group 3 is unset. Group(9), past the four groups, reads as empty.
  EXPECT_EQ(seen, (std::vector<std::string>{"a|||-", "|b||-"}));
}

TEST(RuleEngineTest, ReplacesSubstringsWithoutRescanning) {
  struct Case {
    std::string text, from, to, expected;
  };
  // "aaa" with a→aa gives six a's, showing inserted text is not rescanned. "aaaa" with aa→a gives
  // "aa", showing occurrences do not overlap.
  const Case kCases[] = {
      {"abc", "", "x", "abc"},       {"aaa", "a", "a", "aaa"},  {"aaa", "a", "aa", "aaaaaa"},
      {"aaaa", "aa", "a", "aa"},     {"二百二千", "二", "两", "两百两千"},
      {"abab", "ab", "", ""},        {"xyz", "q", "r", "xyz"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.expected) << c.text << " " << c.from;
}

// Long runs of digits and letters cannot exhaust the stack: the pass ends,
// whole or cut at the engine's limits with the rest copied unchanged.
TEST(RuleEngineTest, LongRunsEndOnASmallStack) {
  const struct {
    RulePattern pattern;
    std::string text;
  } kCases[] = {
      {RulePattern::kPlainNumber, std::string(100000, '7')},
      {RulePattern::kEmailAddress, std::string(100000, 'q')},
      {RulePattern::kEmailAddress, std::string(100000, 'q') + "@"},
  };
  // The callback returns each match unchanged, so the output equals the input whether the pass ran
  // whole or stopped at a limit. Only the warning count differs, and it is at most one.
  for (const auto& c : kCases) {
    test::ScopedLogSinkCapture capture;
    std::string output;
    ASSERT_TRUE(test::RunOnSmallStack([&] {
      output = RegexReplaceAll(c.text, GetRuleRegex(c.pattern),
                               [](const RuleMatch& match) { return match.Group(0); });
    }));
    EXPECT_EQ(output, c.text);
    EXPECT_LE(capture.count(), 1u);
    if (capture.count() == 1) {
      EXPECT_THAT(capture.last(), HasSubstr("the rest of the text is left unchanged"));
    }
  }
}

// Threads that meet a pattern's first use share one compiled pattern and
// search it at once.
TEST(RulePatternsTest, ThreadsShareOnePatternFromItsFirstUse) {
  // Each thread records the address it got and its last output. Equal addresses show one compiled
  // instance, and equal outputs show that concurrent searches agree.
  std::vector<const RuleRegex*> seen(4);
  std::vector<std::string> outputs(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      seen[t] = &GetRuleRegex(RulePattern::kPlainNumber);
      for (int n = 0; n < 50; ++n) {
        outputs[t] = RegexReplaceAll("a 12 b -3.5 c .7", *seen[t],
                                     [](const RuleMatch& match) { return "<" + match.Group(0) + ">"; });
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (size_t t = 0; t < seen.size(); ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    // The plain number pattern takes a leading minus and a leading dot: -3.5 and .7 each match
    // whole.
    EXPECT_EQ(outputs[t], "a <12> b <-3.5> c <.7>");
  }
}

// A capturing group repeated once per byte exhausts the machine code's small
// stack after a few thousand bytes; the interpreter takes the search over,
// and its own limits end a search that grows past them.
TEST(RuleEngineTest, DeepRepetitionFallsBackToTheInterpreter) {
  const RuleRegex pattern("deep", "(?:(a)|b)*c", false);
  std::string text;
  // 4000 "ab" pairs give 8000 bytes, so the final "c" sits at byte 8000.
  for (int i = 0; i < 4000; ++i)
    text += "ab";
  RuleMatch match;
  ASSERT_EQ(pattern.Find(text + "c", 0, &match), RuleRegex::Search::kMatch);
  EXPECT_EQ(match.groups[0].end, text.size() + 1);
  // Group 1 keeps its last capture, the a of the final pair, at byte 7998 == text.size() - 2.
  EXPECT_EQ(match.groups[1].begin, text.size() - 2);

  const std::string longer = std::string(400000, 'b') + "c";
  // 400000 b's followed by c push the search past its limits, and Find reports kLimit instead of a
  // match or no match.
  EXPECT_EQ(pattern.Find(longer, 0, &match), RuleRegex::Search::kLimit);
  test::ScopedLogSinkCapture capture;
  EXPECT_EQ(RegexReplaceAll("x" + longer, pattern, [](const RuleMatch&) { return "!"; }),
            "x" + longer);
  // The warning names byte 0 even though the text begins with "x": the pass began its search at
  // position 0 and that search hit the limit, so the whole text was copied.
  EXPECT_THAT(capture.last(), HasSubstr("rule deep reached the regular expression limits at "
                                        "byte 0; the rest of the text is left unchanged"));
}

// What the platform's ECMAScript engine finds, pass by pass as the rule
// engine searches: each search over [position, end) as if the text began
// there.
std::vector<std::vector<RuleGroup>> StdRegexMatches(const std::string& text,
                                                    const std::regex& pattern) {
  // Mirrors the rule engine's loop: each search starts at `position` as if the text began there,
  // so ^ matches at a resume point as it does in RegexReplaceAll.
  std::vector<std::vector<RuleGroup>> matches;
  size_t position = 0;
  std::smatch match;
  while (position <= text.size() &&
         std::regex_search(text.begin() + static_cast<std::ptrdiff_t>(position), text.end(),
                           match, pattern)) {
    std::vector<RuleGroup> groups;
    for (size_t n = 0; n < match.size(); ++n) {
      // An unset group becomes a default RuleGroup, the same shape the rule engine reports, so the
      // two sides describe alike.
      if (!match[n].matched) {
        groups.push_back(RuleGroup());
        continue;
      }
      // Offsets are taken from text.begin(), not the search start, so they are absolute, like the
      // rule engine's.
      groups.push_back({true, static_cast<size_t>(match[n].first - text.begin()),
                        static_cast<size_t>(match[n].second - text.begin())});
    }
    matches.push_back(groups);
    // An empty match steps one byte ahead, as the engine does. An empty match at the end sets
    // position to size + 1, which ends the loop.
    position = groups[0].end == groups[0].begin ? groups[0].end + 1 : groups[0].end;
  }
  return matches;
}

std::vector<std::vector<RuleGroup>> RuleRegexMatches(const std::string& text,
                                                     const RuleRegex& pattern) {
  std::vector<std::vector<RuleGroup>> matches;
  // Collects the groups of every match through the real replacement pass; the empty replacements
  // and the output are discarded.
  RegexReplaceAll(text, pattern, [&](const RuleMatch& match) {
    matches.push_back(match.groups);
    return std::string();
  });
  return matches;
}

// The end of the match that starts at `position`, searching as if the text
// began there, or -1.
long StdRegexAnchoredEnd(const std::string& text, size_t position, const std::regex& pattern,
                         std::smatch* match) {
  // match_continuous requires the match to begin exactly at `position`, the std counterpart of an
  // anchored search.
  if (!std::regex_search(text.begin() + static_cast<std::ptrdiff_t>(position), text.end(), *match,
                         pattern, std::regex_constants::match_continuous))
    return -1;
  return static_cast<long>((*match)[0].second - text.begin());
}

long RuleRegexAnchoredEnd(const std::string& text, size_t position, const RuleRegex& pattern,
                          RuleRegex::MatchMemory* memory) {
  RuleMatch match;
  // Any result other than kMatch reads as -1, the same value the std side gives for no match.
  if (pattern.FindAnchored(text, position, text.size(), memory, &match) !=
      RuleRegex::Search::kMatch)
    return -1;
  return static_cast<long>(match.groups[0].end);
}

// Each match becomes "{b-e b-e …}" with "unset" for absent groups, so whole lists compare as
// strings.
std::string Describe(const std::vector<std::vector<RuleGroup>>& matches) {
  std::string out;
  for (const std::vector<RuleGroup>& groups : matches) {
    out += "{";
    for (const RuleGroup& group : groups) {
      out += group.matched ? std::to_string(group.begin) + "-" + std::to_string(group.end)
                           : std::string("unset");
      out += " ";
    }
    out += "}";
  }
  return out;
}

// Texts from the rules' own examples, besides the golden file's.
const char* const kRuleExamples[] = {
    "2000", "20000", "220000", "-3.5", ".5", "-.5", "-0", "--5", "12-5", "1.2.3", "1e5",
    "3.00", "2.50元", "版本1.0", "18446744073709551616", "第3章", "第1.5集", "第 3 章",
    "联系 zhang.san@example.com 或 li-si+tv@mail.example.org。", "a@b.c", "x@y.cn",
    "user@host", "@example.com", "1a@b.cd",
    "No. 5 costs $3.50, 1/2 off, 10-20 items", "no.12", "pages 10 – 12", "21st 3RD 1th",
    "50 % -2.5 1,500 1,2,3", "ERROR 404 BOSSY BOSS", "see https://example.com/p?id=42 WWW.x.io",
    "john.doe@mail.example.com",
};

// Builds a text under 200 bytes from small pieces. The loop stops near 190 bytes, when a piece
// would pass 199 bytes, or by a 1-in-40 draw before any piece, which can leave the text empty.
std::string RandomShortMix(std::mt19937& random) {
  static const char* const kParts[] = {"1", "23", "0", "9", "a", "Bc", "xyz", "中", "元",
                                       "第", ".", "-", "@", "%", "+", "_", " ", "，", "。",
                                       ":", "/", "\n", "com", "５", "é"};
  std::string text;
  while (text.size() < 190) {
    const std::string part = kParts[random() % std::size(kParts)];
    if (text.size() + part.size() > 199 || random() % 40 == 0)
      break;
    text += part;
  }
  return text;
}

TEST(RulePatternsTest, EveryPatternMatchesAsTheEcmaScriptEngineDoes) {
  // A fixed seed keeps the random texts the same on every run.
  std::mt19937 random(20240612);
  std::vector<std::string> texts(std::begin(kRuleExamples), std::end(kRuleExamples));
  for (const test::GoldenRow& row : test::ReadGoldenRows(KELVORA_CHINESE_GOLDEN_FILE))
    texts.push_back(row.input);
  for (int n = 0; n < 3000; ++n)
    texts.push_back(RandomShortMix(random));
  // Anchored searches from every position of the examples and some mixes.
  std::vector<std::string> anchored_texts(std::begin(kRuleExamples), std::end(kRuleExamples));
  // The last 40 texts are random mixes, since 3000 mixes were appended last.
  anchored_texts.insert(anchored_texts.end(), texts.end() - 40, texts.end());
  // Match memory for the anchored searches, kept as the engine's callers do.
  RuleRegex::MatchMemory memory;
  std::smatch std_match;
  for (const RulePatternInfo& info : RulePatternTable()) {
    SCOPED_TRACE(std::string(info.name));
    // Each reference regex is built from the table's own source and case flag, so the two engines
    // read the same pattern.
    auto flags = std::regex::ECMAScript;
    if (info.icase)
      flags |= std::regex::icase;
    const std::regex reference(std::string(info.source), flags);
    const RuleRegex& pattern = GetRuleRegex(info.id);
    EXPECT_EQ(&pattern, &GetRuleRegex(info.id));  // compiled once
    for (const std::string& text : texts) {
      ASSERT_EQ(Describe(RuleRegexMatches(text, pattern)),
                Describe(StdRegexMatches(text, reference)))
          << text;
    }
    for (const std::string& text : anchored_texts) {
      // Positions run through text.size() inclusive, so an anchored match that is empty or at the
      // very end is compared too.
      for (size_t position = 0; position <= text.size(); ++position) {
        ASSERT_EQ(RuleRegexAnchoredEnd(text, position, pattern, &memory),
                  StdRegexAnchoredEnd(text, position, reference, &std_match))
            << text << " at byte " << position;
      }
    }
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts
