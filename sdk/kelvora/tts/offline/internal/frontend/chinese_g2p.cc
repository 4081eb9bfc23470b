/*
 * Converts Chinese text into parallel per-phoneme arrays (phonemes, tones, languages, word ends)
 * plus a word list. Convert walks the decoded code points. It skips whitespace and the dropped
 * quotes and brackets, emits emoji, non-CJK characters and unreadable Han characters as single raw
 * tokens, and hands each run of readable Han characters to ConvertHanRun. That step segments the
 * run according to the strategy, builds one pinyin syllable per reading from phrase or character
 * entries (with part-of-speech polyphone rules), applies tone sandhi, and emits each syllable as
 * an initial entry and a final entry. Initialize must succeed first.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_g2p.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

namespace {

// Tried in this order: the two-letter initials before their first letters.
constexpr std::array<const char*, 23> kInitials = {"zh", "ch", "sh", "b", "p", "m", "f", "d",
                                                   "t",  "n",  "l",  "g", "k", "h", "j", "q",
                                                   "x",  "r",  "z",  "c", "s", "y", "w"};

// Quotation marks and brackets, read as nothing.
constexpr std::array<uint32_t, 19> kDroppedCharacters = {
    0x0022, 0x0027, 0x0028, 0x0029, 0x005B, 0x005D, 0x007B, 0x007D, 0x2018, 0x2019,
    0x201C, 0x201D, 0x300A, 0x300B, 0x3010, 0x3011, 0xFF02, 0xFF08, 0xFF09};

// Logs at error level and returns -1, so a caller can fail with a single `return Fail(...)`.
int Fail(const char* message) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "%s", message);
  return -1;
}

// The text from code point `begin`'s first byte to code point `end`'s first
// byte, or to the end of the text.
std::string TextOf(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                   size_t begin, size_t end) {
  // `begin` must index an existing code point. An `end` equal to the count means the end of the
  // text.
  const size_t from = codepoints[begin].byte_offset;
  const size_t to = end < codepoints.size() ? codepoints[end].byte_offset : text.size();
  return text.substr(from, to - from);
}

// A raw token is the character itself with tone 0, language 0 and word end 1, and it is also its
// own word flagged 0. This gives one entry per character, where a syllable takes two.
void AppendRaw(const std::string& character, G2pResult* result) {
  result->phonemes.push_back(character);
  result->tones.push_back(0);
  result->languages.push_back(0);
  result->word_ends.push_back(1);
  result->words.push_back({character, 0});
}

}  // namespace

// A null pack returns -1 without logging, and a failing Load is returned before any component
// starts.
int ChineseG2P::Initialize(const CommonResourcePack* pack) {
  if (!pack)
    return -1;
  if (const int result = pack_.Load(*pack); result != 0)
    return result;
  return InitializeComponents();
}

int ChineseG2P::InitializeComponents() {
  if (const int result = max_match_.Initialize(&pack_); result != 0)
    return result;
  if (const int result = jieba_.Initialize(&pack_); result != 0)
    return result;
  // Tone sandhi receives the jieba segmenter, so jieba must be initialized first.
  return tone_sandhi_.Initialize(&pack_, &jieba_);
}

int ChineseG2P::Convert(const std::string& text, G2pResult* result) {
  if (!result)
    return Fail("Chinese G2P result must not be null");
  *result = G2pResult();
  if (!pack_.IsLoaded())
    return Fail("Chinese G2P is not initialized");
  std::vector<Utf8CodePoint> codepoints;
  if (const int decoded = DecodeUtf8(text, &codepoints); decoded != 0)
    return decoded;
  // A character is readable only when it is CJK and the pack has an entry with at least one
  // reading. A CJK character that fails this test falls to the last branch, which makes it a
  // silent raw token.
  auto readable = [this](uint32_t c) {
    const ChineseCharacterEntry* entry = pack_.FindCharacter(c);
    return IsCjk(c) && entry && !entry->readings.empty();
  };
  size_t i = 0;
  while (i < codepoints.size()) {
    const uint32_t c = codepoints[i].codepoint;
    const std::string character =
        text.substr(codepoints[i].byte_offset, codepoints[i].byte_length);
    if (IsAsciiWhitespace(c)) {
      ++i;
    } else if (IsEmoji(c)) {
      OfflineTtsLog(kOfflineTtsWarning, __FILE__, __LINE__,
                    "map unsupported emoji to silent token: U+%04X", c);
      AppendRaw(character, result);
      ++i;
    } else if (std::find(kDroppedCharacters.begin(), kDroppedCharacters.end(), c) !=
               kDroppedCharacters.end()) {
      ++i;
    } else if (!IsCjk(c)) {
      AppendRaw(character, result);
      ++i;
    } else if (readable(c)) {
      // Extends the run over consecutive readable characters. Any other code point, whitespace
      // included, ends the run, so "你好 世界" becomes two runs.
      size_t j = i + 1;
      while (j < codepoints.size() && readable(codepoints[j].codepoint))
        ++j;
      if (const int converted = ConvertHanRun(text, codepoints, i, j, result); converted != 0)
        return converted;
      i = j;
    } else {
      OfflineTtsLog(kOfflineTtsWarning, __FILE__, __LINE__,
                    "map unknown Chinese character to silent token: U+%04X", c);
      AppendRaw(character, result);
      ++i;
    }
  }
  return ValidateG2pResult(*result, "Chinese G2P");
}

int ChineseG2P::ConvertHanRun(const std::string& text,
                              const std::vector<Utf8CodePoint>& codepoints, size_t begin,
                              size_t end, G2pResult* result) {
  std::vector<TaggedSpan> tagged;
  if (const int code = jieba_.SegmentWithPos(text, codepoints, begin, end, &tagged); code != 0)
    return code;
  std::vector<CodepointSpan> pieces;
  if (const int code = SegmentRun(text, codepoints, begin, end, tagged, &pieces); code != 0)
    return code;
  // Tags are indexed by offset within the run. Only single-character jieba words set one; every
  // other position stays empty, and an empty tag skips the polyphone rules.
  std::vector<std::string> tags(end - begin);
  for (const TaggedSpan& word : tagged) {
    if (word.end - word.begin == 1 && word.begin >= begin && word.begin < end)
      tags[word.begin - begin] = word.tag;
  }
  std::vector<PinyinSyllable> syllables;
  std::vector<uint8_t> word_ends;
  if (BuildSyllables(text, codepoints, begin, end, pieces, tags, &syllables, &word_ends) != 0)
    return -1;

  // Under a nonzero strategy, each character the pack lists as a segmentation exclusion takes its
  // syllable from a pure max-match build. The syllable is swapped by position k − begin, so the
  // two builds must have the same count. Word ends are kept from the strategy's segmentation.
  if (segmentation_strategy_ != 0) {
    // Characters the strategy must not cut differently read as pure
    // max-match reads them.
    std::vector<size_t> excluded;
    for (size_t k = begin; k < end; ++k) {
      if (pack_.IsSegmentationExclude(TextOf(text, codepoints, k, k + 1)))
        excluded.push_back(k);
    }
    if (!excluded.empty()) {
      std::vector<CodepointSpan> baseline_pieces;
      if (const int code = max_match_.Segment(text, codepoints, begin, end, &baseline_pieces);
          code != 0)
        return code;
      std::vector<PinyinSyllable> baseline;
      std::vector<uint8_t> baseline_ends;
      if (BuildSyllables(text, codepoints, begin, end, baseline_pieces, tags, &baseline,
                         &baseline_ends) != 0)
        return -1;
      if (baseline.size() != syllables.size())
        return Fail("Chinese G2P baseline syllables are misaligned");
      for (size_t k : excluded)
        syllables[k - begin] = baseline[k - begin];
    }
  }

  for (const CodepointSpan& piece : pieces) {
    // Only a piece of two or more characters that the pack knows as a jieba word is flagged 1.
    // Single characters are always 0.
    const bool jieba_word = piece.end - piece.begin >= 2 &&
                            pack_.IsJiebaWord(text, codepoints, piece.begin, piece.end);
    result->words.push_back(
        {TextOf(text, codepoints, piece.begin, piece.end), static_cast<uint8_t>(jieba_word)});
  }
  // Words are recorded before sandhi, which changes only the syllables, in place.
  if (const int code = tone_sandhi_.Apply(text, codepoints, begin, end, &syllables); code != 0)
    return code;
  if (word_ends.size() != syllables.size())
    return Fail("Chinese G2P word boundary tracking is misaligned");
  // Each syllable adds two entries, and only the final carries the piece's word end.
  for (size_t k = 0; k < syllables.size(); ++k)
    AppendSyllable(syllables[k], word_ends[k], result);
  return 0;
}

int ChineseG2P::SegmentRun(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                           size_t begin, size_t end, const std::vector<TaggedSpan>& tagged,
                           std::vector<CodepointSpan>* pieces) const {
  // Strategy 0 is pure max-match. Otherwise, the cut points are the run's ends plus jieba word
  // boundaries: all jieba words for strategy 1, and for any other strategy only multi-character
  // jieba words that cover a character max-match left on its own. Max-match then runs between each
  // pair of adjacent cuts.
  if (segmentation_strategy_ == 0)
    return max_match_.Segment(text, codepoints, begin, end, pieces);
  std::set<size_t> cuts = {begin, end};
  if (segmentation_strategy_ == 1) {
    for (const TaggedSpan& word : tagged)
      cuts.insert({word.begin, word.end});
  } else {
    // Jieba cuts only around its words that max-match would leave a single
    // character in.
    std::vector<CodepointSpan> matched;
    if (const int code = max_match_.Segment(text, codepoints, begin, end, &matched); code != 0)
      return code;
    std::set<size_t> single_starts;
    for (const CodepointSpan& piece : matched) {
      if (piece.end - piece.begin == 1)
        single_starts.insert(piece.begin);
    }
    for (const TaggedSpan& word : tagged) {
      if (word.end - word.begin < 2)
        continue;
      // The first single start at or after word.begin lies inside the word only if it is below
      // word.end. For a jieba word [3, 5) with single starts {4}, lower_bound finds 4 < 5, so cuts
      // 3 and 5 are added.
      const auto it = single_starts.lower_bound(word.begin);
      if (it != single_starts.end() && *it < word.end)
        cuts.insert({word.begin, word.end});
    }
  }
  pieces->clear();
  std::vector<CodepointSpan> part;
  // Walks adjacent pairs of the sorted cuts and stops at the first cut past `end`. Each segment's
  // pieces are appended in order.
  for (auto x = cuts.begin(), y = std::next(x); y != cuts.end() && *y <= end; x = y++) {
    if (const int code = max_match_.Segment(text, codepoints, *x, *y, &part); code != 0)
      return code;
    pieces->insert(pieces->end(), part.begin(), part.end());
  }
  return 0;
}

int ChineseG2P::BuildSyllables(const std::string& text,
                               const std::vector<Utf8CodePoint>& codepoints, size_t begin,
                               size_t end, const std::vector<CodepointSpan>& pieces,
                               const std::vector<std::string>& tags,
                               std::vector<PinyinSyllable>* syllables,
                               std::vector<uint8_t>* word_ends) const {
  // Both outputs are cleared and reserved for one entry per character of the run.
  syllables->clear();
  word_ends->clear();
  syllables->reserve(end - begin);
  word_ends->reserve(end - begin);
  std::vector<std::string> readings;
  for (const CodepointSpan& piece : pieces) {
    const size_t first = syllables->size();
    // A phrase reading takes priority, and each of its readings becomes one syllable.
    if (pack_.LookupPhraseReadings(text, codepoints, piece.begin, piece.end, &readings)) {
      for (const std::string& reading : readings) {
        syllables->push_back(ParsePinyinSyllable(reading));
        if (syllables->back().final.empty())
          return Fail("Chinese G2P phrase contains an empty final");
      }
    } else if (piece.end - piece.begin > 1) {
      return Fail("max-match segmenter returned an unknown phrase");
    } else {
      const uint32_t c = codepoints[piece.begin].codepoint;
      const ChineseCharacterEntry* entry = pack_.FindCharacter(c);
      if (!entry || entry->readings.empty()) {
        OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                      "Chinese G2P dictionary has no entry for U+%X", c);
        return -1;
      }
      const std::string& tag = tags[piece.begin - begin];
      // The first dictionary reading is the default. A matching polyphone rule replaces it only
      // when its reading is among the character's readings.
      const std::string* reading = &entry->readings.front();
      if (!tag.empty()) {
        const std::string character = TextOf(text, codepoints, piece.begin, piece.begin + 1);
        for (const PolyphoneRule& rule : pack_.GetPolyphoneRules()) {
          // A rule matches on the character's text and on the tag starting with its prefix, so a
          // prefix of "v" matches the tag "vn".
          if (rule.character != character || !tag.starts_with(rule.pos_prefix))
            continue;
          // Only the first matching rule counts, and only with a reading
          // the character has.
          const auto known =
              std::find(entry->readings.begin(), entry->readings.end(), rule.reading);
          if (known != entry->readings.end())
            reading = &*known;
          break;
        }
      }
      syllables->push_back(ParsePinyinSyllable(*reading));
      if (syllables->back().final.empty())
        return Fail("Chinese G2P dictionary contains an empty final");
    }
    // Only the last syllable of a piece ends a word: a three-syllable piece gives 0, 0, 1.
    for (size_t k = first; k < syllables->size(); ++k)
      word_ends->push_back(k + 1 == syllables->size() ? 1 : 0);
  }
  return 0;
}

// A trailing digit from 1 to 5 sets the tone, which otherwise stays 5. Initials are tried in
// kInitials order, so for "zhong1" "zh" wins over "z", giving tone 1, initial zh and final ong. An
// empty reading returns an empty final, which callers reject.
PinyinSyllable ChineseG2P::ParsePinyinSyllable(const std::string& reading) {
  PinyinSyllable syllable;
  syllable.final.clear();
  syllable.tone = 5;
  if (reading.empty())
    return syllable;
  std::string rest = reading;
  if (rest.back() >= '1' && rest.back() <= '5') {
    syllable.tone = rest.back() - '0';
    rest.pop_back();
  }
  for (const char* initial : kInitials) {
    const std::string_view prefix(initial);
    // A proper prefix only: "n2" keeps n as its final.
    if (rest.size() > prefix.size() && rest.starts_with(prefix)) {
      syllable.initial = initial;
      rest.erase(0, prefix.size());
      break;
    }
  }
  syllable.final = rest;
  return syllable;
}

void ChineseG2P::AppendSyllable(const PinyinSyllable& syllable, uint8_t word_end,
                                G2pResult* result) {
  // The initial entry, even when empty, never ends a word, and both entries carry the same tone.
  result->phonemes.push_back(syllable.initial);
  result->tones.push_back(syllable.tone);
  result->languages.push_back(0);
  result->word_ends.push_back(0);
  result->phonemes.push_back(syllable.final);
  result->tones.push_back(syllable.tone);
  result->languages.push_back(0);
  result->word_ends.push_back(word_end);
}

}  // namespace tamrel::kelvora::tts
