// The English number readers per call on random 1 to 36 digit strings, beside
// Debian's num2words reading the same values (timed inside its Python
// process, the interpreter's call overhead included and its start-up not);
// and the currency scanner over a megabyte of English prices text.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/english_currency_reading.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_number_reading.h"
#include "testing/tts/num2words_oracle.h"

namespace tamrel::kelvora::tts {
namespace {

constexpr int kValues = 4096;

const std::vector<std::string>& RandomValues() {
  static const std::vector<std::string>* const values = [] {
    auto* strings = new std::vector<std::string>;
    std::mt19937 random(41);
    for (int n = 0; n < kValues; ++n) {
      std::string digits(1 + random() % kMaxGroupedDigits, '0');
      for (char& c : digits)
        c = static_cast<char>('0' + random() % 10);
      strings->push_back(digits);
    }
    return strings;
  }();
  return *values;
}

// num2words' mean time per cardinal over the same values.
double PeerNanosecondsPerCall() {
  static const double ns = [] {
    std::vector<test::Num2WordsRequest> requests;
    for (const std::string& digits : RandomValues())
      requests.push_back({false, digits});
    test::Num2WordsAnswer answer;
    std::string error;
    if (!test::RunNum2Words(requests, &answer, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return answer.ns_per_call;
  }();
  return ns;
}

template <typename Read>
void PerCall(benchmark::State& state, Read&& read) {
  const std::vector<std::string>& values = RandomValues();
  const double peer = PeerNanosecondsPerCall();
  size_t next = 0;
  for (auto _ : state) {
    bool range = true;
    benchmark::DoNotOptimize(read(values[next], &range));
    next = (next + 1) % values.size();
  }
  state.counters["ns_per_call"] = benchmark::Counter(
      static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                   benchmark::Counter::kInvert);
  state.counters["peer_ns"] = peer;
  // Our time per call over the peer's: "ratio" below 1 is faster.
  state.counters["ratio"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * peer * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SpellGroupedCardinal(benchmark::State& state) {
  PerCall(state, [](const std::string& digits, bool* range) {
    return SpellGroupedCardinal(digits, range);
  });
}

void BM_SpellYearOrNumber(benchmark::State& state) {
  PerCall(state, [](const std::string& digits, bool* range) {
    return SpellYearOrNumber(digits, range);
  });
}

// About a megabyte of English sentences with prices in every row's symbol.
std::string PricesText() {
  static const char* const kWords[] = {"the", "ticket", "costs", "about", "and", "a",
                                       "meal", "was", "only", "per", "night", "tax"};
  static const char* const kSymbols[] = {"$", "£", "€", "¥", "¢", "₹", "kr ", "₩"};
  std::mt19937 random(43);
  std::string text;
  while (text.size() < (1 << 20)) {
    for (int w = 0; w < 8; ++w) {
      text += kWords[random() % std::size(kWords)];
      text += ' ';
    }
    text += kSymbols[random() % std::size(kSymbols)];
    text += std::to_string(random() % 100000);
    if (random() % 2)
      text += "." + std::to_string(10 + random() % 90);
    text += random() % 3 ? ", " : ". ";
  }
  return text;
}

void BM_ReadCurrencyAmounts(benchmark::State& state) {
  const std::string text = PricesText();
  for (auto _ : state)
    benchmark::DoNotOptimize(ReadCurrencyAmounts(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_SpellGroupedCardinal);
BENCHMARK(BM_SpellYearOrNumber);
BENCHMARK(BM_ReadCurrencyAmounts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tamrel::kelvora::tts
