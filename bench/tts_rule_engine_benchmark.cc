// The normalisers' rule engine on PCRE2 beside the platform's ECMAScript
// engine (std::regex) running the same pattern over the same text in the same
// binary, then PCRE2 alone on texts std::regex cannot take (100,000 digits or
// letters), and the Chinese cardinal reading per value.
#include <benchmark/benchmark.h>

#include <random>
#include <regex>
#include <string>

#include "bench/peer_comparison.h"
#include "bench/tts_text_corpus.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_number_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_engine.h"
#include "sdk/kelvora/tts/offline/internal/frontend/rule_patterns.h"

namespace tamrel::kelvora::tts {
namespace {

std::string Digits(size_t size) {
  std::mt19937 random(3);
  std::string text;
  for (size_t i = 0; i < size; ++i)
    text.push_back(static_cast<char>('0' + random() % 10));
  return text;
}

// The same pass as RegexReplaceAll on std::regex: each search from the
// resume position as if the text began there.
std::string StdRegexReplaceAll(const std::string& text, const std::regex& pattern) {
  std::string output;
  size_t position = 0;
  std::smatch match;
  while (position < text.size() &&
         std::regex_search(text.begin() + static_cast<std::ptrdiff_t>(position), text.end(),
                           match, pattern)) {
    const size_t begin = static_cast<size_t>(match[0].first - text.begin());
    output.append(text, position, begin - position);
    output += ReadNumber(match.str(0));
    position = static_cast<size_t>(match[0].second - text.begin());
  }
  output.append(text, position, std::string::npos);
  return output;
}

std::string ReadNumbers(const std::string& text) {
  return RegexReplaceAll(text, GetRuleRegex(RulePattern::kPlainNumber),
                         [](const RuleMatch& match) { return ReadNumber(match.Group(0)); });
}

// The plain-number rule over one text: "ratio" is PCRE2's time over
// std::regex's.
void BM_PlainNumberRule(benchmark::State& state, const std::string& text) {
  const std::regex reference(R"(-?(?:\d+(?:\.\d+)?|\.\d+))", std::regex::ECMAScript);
  bench::PeerComparison comparison;
  for (auto _ : state) {
    comparison.Round(
        state, [&] { benchmark::DoNotOptimize(ReadNumbers(text)); },
        [&] { benchmark::DoNotOptimize(StdRegexReplaceAll(text, reference)); });
  }
  comparison.Report(state, 0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_PlainNumberRule, digits_1KiB, Digits(1024))
    ->Apply([](auto* b) { bench::Repeated(b)->Unit(benchmark::kMicrosecond); });
BENCHMARK_CAPTURE(BM_PlainNumberRule, digits_4KiB, Digits(4096))
    ->Apply([](auto* b) { bench::Repeated(b)->Unit(benchmark::kMicrosecond); });
BENCHMARK_CAPTURE(BM_PlainNumberRule, news_1KiB, bench::MixedNewsText(1024).substr(0, 1024))
    ->Apply([](auto* b) { bench::Repeated(b)->Unit(benchmark::kMicrosecond); });

// Long runs std::regex would crash on: PCRE2 alone.
void BM_LongRun(benchmark::State& state, RulePattern id, std::string text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(RegexReplaceAll(text, GetRuleRegex(id), [](const RuleMatch& match) {
      return match.Group(0);
    }));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_LongRun, plain_number_100k_digits, RulePattern::kPlainNumber,
                  std::string(100000, '7'))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongRun, email_100k_letters, RulePattern::kEmailAddress,
                  std::string(100000, 'q'))
    ->Unit(benchmark::kMillisecond);
// With every byte the pattern requires present at the end, the engine's early
// rejection no longer helps: each of the 100,000 start positions scans to the
// end (quadratic, within the limits: no backtracking). The normaliser entries
// cut their input into bounded pieces for this reason.
BENCHMARK_CAPTURE(BM_LongRun, email_100k_letters_then_short_domain,
                  RulePattern::kEmailAddress, std::string(100000, 'q') + "@x.y")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_LongRun, email_4k_letters_then_short_domain, RulePattern::kEmailAddress,
                  std::string(4096, 'q') + "@x.y")
    ->Unit(benchmark::kMillisecond);

void BM_ReadCardinal(benchmark::State& state) {
  std::mt19937_64 random(5);
  std::vector<uint64_t> values(1024);
  for (uint64_t& value : values)
    value = random() >> (random() % 64);
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(ReadCardinal(values[i++ & 1023]));
}
BENCHMARK(BM_ReadCardinal);

}  // namespace
}  // namespace tamrel::kelvora::tts
