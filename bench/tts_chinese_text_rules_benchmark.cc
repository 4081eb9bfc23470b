// The Chinese normaliser's rule families over 1 MB of text in 2 KB slices
// (number-dense news for the text rules, news and chat for the document
// rules), each beside one pass of the plain-number rule over the same slices
// (the floor of any rule pass).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/tts_slice_comparison.h"
#include "bench/tts_text_corpus.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_date_time_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_document_code_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_duration_ratio_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_height_game_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_form_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_ordinal_number_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_phone_code_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_year_date_rules.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"

namespace tamrel::kelvora::tts {
namespace {

using Family = std::string (*)(const std::string&);
using Corpus = std::string (*)(size_t bytes, uint32_t seed);

// Slices a 1 MiB corpus built with seed 1 into 2 KB pieces. CompareOverSlices then times the rule
// family against the floor. The floor replaces each plain-number match with its own whole match,
// so it leaves the text unchanged and costs only the matching and rebuilding.
void BM_Family(benchmark::State& state, Family family, Corpus corpus) {
  const RuleRegex& floor = GetRuleRegex(RulePattern::kPlainNumber);
  bench::CompareOverSlices(
      state, bench::SliceText(corpus(1 << 20, 1), 2048),
      [&](const std::string& slice) { benchmark::DoNotOptimize(family(slice)); },
      [&](const std::string& slice) {
        benchmark::DoNotOptimize(
            RegexReplaceAll(slice, floor, [](const RuleMatch& match) { return match.Group(0); }));
      });
}

// The first three document families, in their order.
std::string DocumentCodesDurationsRatios(const std::string& text) {
  // Nested calls run innermost first: document codes, then durations, then ratios.
  return ApplyRatioRules(ApplyDurationRule(ApplyDocumentCodeRules(text)));
}

// Registers a benchmark named after the family function, passing that function and the corpus
// builder as pointers.
#define RULE_BENCHMARK(family, corpus)                             \
  BENCHMARK_CAPTURE(BM_Family, family, &family, &corpus)->Apply( \
      [](auto* b) { bench::Repeated(b)->Unit(benchmark::kMillisecond); })
// Text rules run on number-dense news.
#define TEXT_RULE_BENCHMARK(family) RULE_BENCHMARK(family, bench::NumberDenseNewsText)
// Document rules run on mixed news and chat text.
#define DOCUMENT_RULE_BENCHMARK(family) RULE_BENCHMARK(family, bench::NewsAndChatText)

TEXT_RULE_BENCHMARK(ApplyDateRules);
TEXT_RULE_BENCHMARK(ApplyTimeRules);
TEXT_RULE_BENCHMARK(ApplyTemperatureRules);
TEXT_RULE_BENCHMARK(ApplyDottedNumberRule);
TEXT_RULE_BENCHMARK(ApplyFractionPercentRules);
TEXT_RULE_BENCHMARK(ApplyRangeRule);
TEXT_RULE_BENCHMARK(ApplyPhoneNumberRules);
TEXT_RULE_BENCHMARK(ApplyCountedUnitRule);
TEXT_RULE_BENCHMARK(ApplyPlainNumberRule);
// The combined function counts as one family, because its three rules run together in this order.
DOCUMENT_RULE_BENCHMARK(DocumentCodesDurationsRatios);
DOCUMENT_RULE_BENCHMARK(ApplyYearRules);
DOCUMENT_RULE_BENCHMARK(ApplyMonthDayRules);
DOCUMENT_RULE_BENCHMARK(ApplyHeightRule);
DOCUMENT_RULE_BENCHMARK(ApplyGameTermRules);

}  // namespace
}  // namespace tamrel::kelvora::tts
