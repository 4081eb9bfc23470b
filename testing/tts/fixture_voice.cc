/*
 * Builds a voice's symbol list and phoneme id map for tests. The list is a fixed base of marks,
 * separators, initials, the zero initial, tones, and English phones and marks, followed by the
 * voice's finals. Dropped symbols and repeats are left out. A symbol's id is its position in the
 * resulting list.
 */
#include "testing/tts/fixture_voice.h"

#include <utility>

namespace tamrel::kelvora::tts::test {

namespace {

// Each phone becomes an "EN:"-prefixed symbol in EnglishSymbols, so "AA0" becomes "EN:AA0".
constexpr const char* kArpabet[] = {
    "AA0", "AA1", "AA2", "AE0", "AE1", "AE2", "AH0", "AH1", "AH2", "AO0", "AO1", "AO2",
    "AW0", "AW1", "AW2", "AY0", "AY1", "AY2", "B",   "CH",  "D",   "DH",  "EH0", "EH1",
    "EH2", "ER0", "ER1", "ER2", "EY0", "EY1", "EY2", "F",   "G",   "HH",  "IH0", "IH1",
    "IH2", "IY0", "IY1", "IY2", "JH",  "K",   "L",   "M",   "N",   "NG",  "OW0", "OW1",
    "OW2", "OY0", "OY1", "OY2", "P",   "R",   "S",   "SH",  "T",   "TH",  "UH0", "UH1",
    "UH2", "UW",  "UW0", "UW1", "UW2", "V",   "W",   "Y",   "Z",   "ZH"};

// The English G2P's punctuation and space, all but the space also clause
// separators.
constexpr const char* kEnglishMarks[] = {"EN: ", "EN:.", "EN:,", "EN:?", "EN:!", "EN::", "EN:;"};

constexpr const char* kChineseSeparators[] = {"，", "；", "。", "！", "？", "、", "："};

constexpr const char* kInitials[] = {"zh", "ch", "sh", "b", "p", "m", "f", "d",
                                     "t",  "n",  "l",  "g", "k", "h", "j", "q",
                                     "x",  "r",  "z",  "c", "s", "y", "w"};

}  // namespace

FixtureVoice::FixtureVoice(std::vector<std::string> finals) : finals_(std::move(finals)) {}

FixtureVoice& FixtureVoice::Drop(const std::string& symbol) {
  // Drop only records the symbol; Symbols skips it later wherever it occurs, in the base list or
  // in the finals.
  dropped_.insert(symbol);
  return *this;
}

std::vector<std::string> FixtureVoice::EnglishSymbols() {
  std::vector<std::string> symbols;
  for (const char* phone : kArpabet)
    symbols.push_back(std::string("EN:") + phone);
  symbols.insert(symbols.end(), std::begin(kEnglishMarks), std::end(kEnglishMarks));
  return symbols;
}

const std::vector<std::string>& FixtureVoice::BaseSymbols() {
  // The list is built once on first use and never freed, so the returned reference stays valid for
  // the whole run.
  static const std::vector<std::string>* const symbols = [] {
    auto* list = new std::vector<std::string>{"^", "$", "_"};
    // "，" is the leading comma and a clause separator alike.
    list->insert(list->end(), std::begin(kChineseSeparators), std::end(kChineseSeparators));
    list->insert(list->end(), std::begin(kInitials), std::end(kInitials));
    list->push_back("\u00D8");  // the zero initial
    for (const char* tone : {"1", "2", "3", "4", "5"})
      list->push_back(tone);
    const std::vector<std::string> english = EnglishSymbols();
    list->insert(list->end(), english.begin(), english.end());
    return list;
  }();
  return *symbols;
}

std::vector<std::string> FixtureVoice::Symbols() const {
  std::vector<std::string> symbols;
  std::set<std::string> seen;
  // The first occurrence wins, so a final equal to a base symbol keeps the base position, and a
  // dropped symbol leaves no gap in the ids.
  auto add = [&](const std::string& symbol) {
    if (!dropped_.count(symbol) && seen.insert(symbol).second)
      symbols.push_back(symbol);
  };
  for (const std::string& symbol : BaseSymbols())
    add(symbol);
  for (const std::string& symbol : finals_)
    add(symbol);
  return symbols;
}

// Ids run from 0 in Symbols' order, so "^" is 0, "$" is 1 and "_" is 2 unless one is dropped, and
// dropping "EN:ZH" lowers every later symbol's id by one.
RawPhonemeIdMap FixtureVoice::RawMap() const {
  RawPhonemeIdMap raw;
  const std::vector<std::string> symbols = Symbols();
  for (size_t id = 0; id < symbols.size(); ++id)
    raw[symbols[id]] = static_cast<int32_t>(id);
  return raw;
}

bool FixtureVoice::Build(PhonemeIdMap* map) const {
  const RawPhonemeIdMap raw = RawMap();
  // Passes the symbol count, which is one more than the highest id because the ids are contiguous;
  // the voice builds only when PhonemeIdMap::Build returns 0.
  return map->Build(raw, static_cast<int32_t>(raw.size())) == 0;
}

}  // namespace tamrel::kelvora::tts::test
