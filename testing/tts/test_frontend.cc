/*
 * Turns text segments into token ids for the engine's tests. At each position, words of the table
 * are matched longest first and spelled as initial, final, tone and PAD per syllable. Other
 * characters go through the phoneme map after ASCII marks are widened. Convert wraps the result in
 * BOS and EOS and records each non-final segment's separator. The factory hands each frontend a
 * copy of its words, or returns its set failure instead.
 */
#include "testing/tts/test_frontend.h"

#include <algorithm>
#include <cstdint>


namespace tamrel::kelvora::tts::test {

namespace {

// The marks that must end every segment but the last; each is looked up in the phoneme map on
// every check.
constexpr const char* kSeparators[] = {"，", "；", "。", "！", "？", "、", "："};

// The full-width form of an ASCII mark, as the real frontend maps it.
std::string FullWidth(const std::string& symbol) {
  static const char* const kPairs[][2] = {{"!", "！"}, {",", "，"}, {".", "。"},
                                          {":", "："}, {";", "；"}, {"?", "？"}};
  for (const auto& pair : kPairs) {
    if (symbol == pair[0])
      return pair[1];
  }
  return symbol;
}

}  // namespace

TestFrontend::TestFrontend(const PhonemeIdMap& ids, std::vector<TestWord> words)
    : ids_(ids), words_(std::move(words)) {
  // Longest words first, so a word wins over its first character.
  std::stable_sort(words_.begin(), words_.end(), [](const TestWord& a, const TestWord& b) {
    // Compares byte lengths; stable_sort keeps the table order among words of equal length.
    return a.text.size() > b.text.size();
  });
}

int32_t TestFrontend::NormalizeDocument(const std::string& text, std::string* normalized) {
  // Only these four ASCII whitespace characters count; an empty text is blank too and stays empty.
  const bool blank = std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  });
  *normalized = blank ? std::string() : text;
  return 0;
}

// Pushes one entry to each of the four parallel vectors per token, so they always stay the same
// length; word -1 marks tokens outside any word.
void TestFrontend::Append(FrontendOutput* out, int32_t id, bool intra_word_pad, bool tone,
                          int32_t word) const {
  out->token_ids.push_back(id);
  out->intra_word_pad.push_back(intra_word_pad ? 1 : 0);
  out->tone_token.push_back(tone ? 1 : 0);
  out->word_indexes.push_back(word);
}

bool TestFrontend::ConvertSegment(const std::string& segment, FrontendOutput* out) const {
  const int32_t pad = ids_.PadId();
  size_t at = 0;
  while (at < segment.size()) {
    // The first match wins, and words_ is sorted longest first, so 好是 is taken over 好 at the same
    // position.
    const auto word = std::find_if(words_.begin(), words_.end(), [&](const TestWord& w) {
      return segment.compare(at, w.text.size(), w.text) == 0;
    });
    if (word != words_.end()) {
      const int32_t index = static_cast<int32_t>(out->words.size());
      FrontendWord record;
      record.text = word->text;
      record.flag = word->syllables.size() >= 2 ? 1 : 0;
      out->words.push_back(record);
      for (size_t k = 0; k < word->syllables.size(); ++k) {
        const TestSyllable& s = word->syllables[k];
        Append(out, ids_.GetTokenId(s.initial), false, false, index);
        Append(out, ids_.GetTokenId(s.final), false, false, index);
        Append(out, ids_.GetTokenId(s.tone), false, true, index);
        // Every syllable's PAD is intra-word except the last: for 好是, the PAD after h ao 3 gets 1
        // and the one after sh i 4 gets 0.
        Append(out, pad, k + 1 < word->syllables.size(), false, index);
      }
      at += word->text.size();
      continue;
    }
    // Counts the UTF-8 character's bytes from its lead byte, so 中 (lead 0xE4) takes three; substr
    // clamps at the segment's end.
    const size_t length = (static_cast<uint8_t>(segment[at]) < 0x80)   ? 1
                          : (static_cast<uint8_t>(segment[at]) < 0xE0) ? 2
                          : (static_cast<uint8_t>(segment[at]) < 0xF0) ? 3
                                                                      : 4;
    const std::string character = segment.substr(at, length);
    at += length;
    if (character == " " || character == "\t" || character == "\n" || character == "#")
      continue;
    const int32_t id = ids_.GetTokenId(FullWidth(character));
    // An id below 0 means the map lacks the symbol, and Convert then discards all output.
    if (id < 0)
      return false;
    Append(out, id, false, false, -1);
    Append(out, pad, false, false, -1);
  }
  return true;
}

int32_t TestFrontend::Convert(const std::vector<std::string>& segments, FrontendOutput* out) {
  *out = FrontendOutput();
  if (segments.empty())
    return -1;
  Append(out, ids_.BosId(), false, false, -1);
  // Lead bytes 0xE4 through 0xE9 begin code points U+4000 to U+9FFF; only then do a "，" and a PAD
  // follow BOS.
  const bool han_first = !segments[0].empty() && static_cast<uint8_t>(segments[0][0]) >= 0xE4 &&
                         static_cast<uint8_t>(segments[0][0]) <= 0xE9;
  if (han_first) {
    Append(out, ids_.GetTokenId("，"), false, false, -1);
    Append(out, ids_.PadId(), false, false, -1);
  }
  // Counts BOS and the optional comma prefix, so an equal size later means no segment added a
  // token.
  const size_t header = out->token_ids.size();
  for (size_t i = 0; i < segments.size(); ++i) {
    const size_t before = out->token_ids.size();
    if (!ConvertSegment(segments[i], out)) {
      *out = FrontendOutput();
      return -1;
    }
    if (i + 1 == segments.size())
      break;
    // The separator before the segment's trailing PAD tokens.
    size_t last = out->token_ids.size();
    // Steps back over trailing PADs, never past this segment's start, to reach its last real
    // token: for "好，" that is the id of "，".
    while (last > before && out->token_ids[last - 1] == ids_.PadId())
      --last;
    bool separator = false;
    for (const char* symbol : kSeparators)
      separator |= last > before && out->token_ids[last - 1] == ids_.GetTokenId(symbol);
    if (!separator) {
      *out = FrontendOutput();
      return -1;
    }
    out->clause_separator_indexes.push_back(last - 1);
  }
  if (out->token_ids.size() == header) {
    // Nothing pronounceable.
    *out = FrontendOutput();
    // A lone segment with nothing pronounceable succeeds with empty output; several such segments
    // are an error.
    return segments.size() == 1 ? 0 : -1;
  }
  Append(out, ids_.EosId(), false, false, -1);
  return 0;
}

TtsEngineConfig EngineConfig(const std::string& model_dir, const std::string& resource_dir,
                             int32_t model_sample_rate) {
  TtsEngineConfig config;
  config.model_dir = model_dir;
  config.voice_name = "shimei";
  config.frontend_resource_dir = resource_dir;
  config.model_sample_rate = model_sample_rate;
  return config;
}

std::vector<TestWord> EngineTestWords() {
  return {{"你", {{"n", "i", "3"}}},
          {"好", {{"h", "ao", "3"}}},
          {"是", {{"sh", "i", "4"}}},
          {"好是", {{"h", "ao", "3"}, {"sh", "i", "4"}}}};
}

// Clears `out` first, so a configured failure leaves no frontend behind; the pack is never read.
TtsFrontendBuildResult TestFrontendFactory::Build(const CommonResourcePack&,
                                                  const PhonemeIdMap& id_map,
                                                  std::unique_ptr<TtsEngineFrontend>* out) {
  out->reset();
  if (fail_at_ != TtsFrontendBuildResult::kOk)
    return fail_at_;
  *out = std::make_unique<TestFrontend>(id_map, words_);
  return TtsFrontendBuildResult::kOk;
}

}  // namespace tamrel::kelvora::tts::test
