/*
 * Turns a group of text segments into model token ids with per-token metadata. ConvertSegments
 * checks the segments and emits BOS, then an optional leading Chinese comma and PAD. For each
 * segment it builds language runs and converts them through ConvertSegment, recording for every
 * segment but the last the index of the separator token that closes it, and finally emits EOS.
 * ConvertSegment normalises Chinese runs, reads each run with its G2P and gives Chinese words byte
 * spans in the source. It then hands the result to AppendG2pTokens, which maps phonemes to ids and
 * lays them out. All four token vectors grow together through AppendToken, and any failure resets
 * the output to empty.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/frontend.h"

#include <algorithm>
#include <array>
#include <utility>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

namespace {

// The tokens a non-final segment may end with. A symbol the map lacks leaves -1 in separator_ids,
// and -1 never matches because ids[k] < 0 is rejected first.
constexpr std::array<const char*, 13> kClauseSeparators = {
    "，", "；", "。", "！", "？", "、", "：", "EN:,", "EN:;", "EN:.", "EN:!", "EN:?", "EN::"};
constexpr char kLeadingComma[] = "，";
constexpr size_t kNotLocated = static_cast<size_t>(-1);
// 2^31 is the first value that int32_t cannot hold, so any word base below it survives the cast.
constexpr size_t kMaxWordIndexBase = size_t{1} << 31;

int Fail(const char* message) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "%s", message);
  return -1;
}

// A failed conversion leaves nothing behind.
int Reset(FrontendOutput* output, int code) {
  *output = FrontendOutput();
  return code;
}

}  // namespace

void AppendToken(FrontendOutput* output, int32_t id, uint8_t intra_word_pad, uint8_t tone_token,
                 int32_t word_index) {
  output->token_ids.push_back(id);
  output->intra_word_pad.push_back(intra_word_pad);
  output->tone_token.push_back(tone_token);
  output->word_indexes.push_back(word_index);
}

int Frontend::Initialize(const PhonemeIdMap& ids, std::unique_ptr<G2P>&& chinese_g2p,
                         std::unique_ptr<G2P>&& english_g2p) {
  if (ids.Size() == 0)
    return Fail("phoneme ID map must not be empty");
  if (!chinese_g2p)
    return Fail("Chinese G2P must not be null");
  ids_ = ids;
  chinese_g2p_ = std::move(chinese_g2p);
  // The English G2P may be null. ConvertSegment then skips English runs with a warning instead of
  // failing.
  english_g2p_ = std::move(english_g2p);
  return 0;
}

int Frontend::NormalizeDocument(const std::string& text, std::string* normalized) const {
  std::string common;
  // The Chinese document normaliser sees the common normaliser's output, not the raw text.
  if (const int code = common_normalizer_.Normalize(text, &common); code != 0)
    return code;
  return chinese_normalizer_.NormalizeDocument(common, normalized);
}

int Frontend::Convert(const std::vector<std::string>& segments, FrontendOutput* output) {
  return ConvertSegments(segments.data(), segments.size(), output);
}

int Frontend::ConvertSegments(const std::string* segments, size_t count,
                              FrontendOutput* output) {
  if (!output)
    return Fail("frontend output must not be null");
  *output = FrontendOutput();
  if (!chinese_g2p_)
    return Fail("frontend is not initialized");
  if (!segments || count == 0)
    return Fail("frontend segments must not be empty");
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    if (segments[i].empty())
      return Fail("frontend segment must not be empty");
    // Adding to an unsigned total that wraps makes it smaller, so this catches a combined length
    // past SIZE_MAX.
    if (total + segments[i].size() < total)
      return Fail("frontend segments are too long");
    total += segments[i].size();
  }
  std::vector<LanguageRun> runs;
  // The first segment's runs are built early because the leading-comma decision needs them. The
  // loop reuses them when i == 0.
  if (const int code = run_builder_.Build(segments[0], &runs); code != 0)
    return Reset(output, code);
  if (runs.empty())
    return Reset(output, Fail("text produced no language runs"));
  // The comma goes in when the text opens with a Chinese run, or with an English run that trims to
  // "A" followed by a Chinese run.
  const bool leading_comma =
      runs[0].language == LanguageRunBuilder::kChinese || StartsWithEnglishA(runs);
  const int32_t comma_id = ids_.GetTokenId(kLeadingComma);
  if (leading_comma && comma_id < 0)
    return Reset(output, Fail("model has no token ID for leading Chinese comma"));
  AppendToken(output, ids_.BosId(), 0, 0, -1);
  if (leading_comma) {
    AppendToken(output, comma_id, 0, 0, -1);
    AppendToken(output, ids_.PadId(), 0, 0, -1);
  }
  output->clause_separator_indexes.reserve(count - 1);
  std::array<int32_t, kClauseSeparators.size()> separator_ids;
  separator_ids.fill(-1);
  // Separator ids are only needed between segments. A one-segment group leaves them all -1.
  if (count >= 2) {
    for (size_t k = 0; k < kClauseSeparators.size(); ++k)
      separator_ids[k] = ids_.GetTokenId(kClauseSeparators[k]);
  }

  // Carried into the next segment, so a Chinese run opening segment i+1 is normalised knowing that
  // English ended segment i.
  bool follows_english = false;  // kept across the group's segments
  size_t segment_base = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {
      if (const int code = run_builder_.Build(segments[i], &runs); code != 0)
        return Reset(output, code);
      if (runs.empty())
        return Reset(output, Fail("frontend segment produced no language runs"));
    }
    const size_t first_token = output->token_ids.size();
    if (const int code =
            ConvertSegment(segments[i], runs, segment_base, &follows_english, output);
        code != 0)
      return Reset(output, code);
    // A one-segment group with no tokens succeeds with an empty output, not even BOS. In a longer
    // group it fails.
    if (output->token_ids.size() == first_token) {
      *output = FrontendOutput();
      return count == 1 ? 0 : Fail("frontend clause produced no Token");
    }
    if (i + 1 < count) {
      const std::vector<int32_t>& ids = output->token_ids;
      // Walks back over trailing PADs to the last non-PAD token, never below the segment's first
      // token. For tokens […, "，", PAD], k lands on "，". If the segment is all PADs, k stops on a
      // PAD and the next check rejects it.
      size_t k = ids.size() - 1;
      while (k > first_token && ids[k] == ids_.PadId())
        --k;
      if (ids.back() != ids_.PadId() || ids[k] == ids_.PadId())
        return Reset(output, Fail("frontend clause does not end with a separator PAD"));
      if (ids[k] < 0 ||
          std::find(separator_ids.begin(), separator_ids.end(), ids[k]) == separator_ids.end())
        return Reset(output, Fail("frontend clause does not end with a valid separator Token"));
      // k indexes token_ids across the whole group, not within the segment.
      output->clause_separator_indexes.push_back(k);
    }
    // Word spans are offsets into the segments laid end to end, so each segment's bytes shift the
    // base for the next.
    segment_base += segments[i].size();
  }
  AppendToken(output, ids_.EosId(), 0, 0, -1);
  const size_t n = output->token_ids.size();
  // A final check that the four vectors that AppendToken fills in step all have one entry per
  // token id.
  if (output->intra_word_pad.size() != n || output->tone_token.size() != n ||
      output->word_indexes.size() != n)
    return Reset(output, Fail("frontend token metadata is misaligned"));
  return 0;
}

int Frontend::ConvertSegment(const std::string& segment, const std::vector<LanguageRun>& runs,
                             size_t segment_base, bool* follows_english,
                             FrontendOutput* output) {
  // Once a run fails to match at the cursor, tracking stops and no later run of the segment is
  // located. The cursor only advances by matched lengths, so it never passes segment.size().
  bool tracking = true;
  size_t cursor = 0;
  for (const LanguageRun& run : runs) {
    // Runs are found in the segment in order until one differs from it (the
    // run builder folds some characters), then no longer.
    bool located = false;
    size_t run_begin = 0;
    size_t run_end = 0;
    if (tracking && run.text.size() <= segment.size() - cursor &&
        segment.compare(cursor, run.text.size(), run.text) == 0) {
      located = true;
      run_begin = cursor;
      run_end = cursor + run.text.size();
      cursor = run_end;
    } else {
      tracking = false;
    }

    // A run of only whitespace is skipped and leaves follows_english unchanged.
    const std::string trimmed = TrimAsciiWhitespace(run.text);
    if (trimmed.empty())
      continue;
    const bool english = run.language == LanguageRunBuilder::kEnglish;
    std::string input;
    G2P* g2p = nullptr;
    if (english) {
      if (!english_g2p_) {
        OfflineTtsLog(kOfflineTtsWarning, __FILE__, __LINE__,
                      "English G2P is not configured; skip English run (%zu bytes)",
                      trimmed.size());
        *follows_english = true;
        continue;
      }
      input = trimmed;
      g2p = english_g2p_.get();
    } else {
      if (const int code = chinese_normalizer_.Normalize(trimmed, *follows_english, &input);
          code != 0)
        return code;
      if (input.empty()) {
        *follows_english = false;
        continue;
      }
      g2p = chinese_g2p_.get();
    }
    G2pResult result;
    if (const int code = g2p->Convert(input, &result); code != 0)
      return code;

    int32_t base = -1;
    // Only Chinese words are listed. English tokens keep word index -1 because base stays -1.
    if (!english && !result.words.empty()) {
      if (output->words.size() >= kMaxWordIndexBase)
        return Fail("frontend word index cannot be represented");
      base = static_cast<int32_t>(output->words.size());
      // Spans only where the G2P read the source's own bytes.
      const bool locate = located && input == trimmed;
      // Each word is searched from just after the previous match and kept only if it lies wholly
      // inside the run. For a run at bytes 0..12 with words "你好" and "世界", the spans are 0..6 and
      // 6..12, plus segment_base. A word that is not found keeps kNotLocated.
      size_t search = run_begin;
      for (const G2pWord& word : result.words) {
        FrontendWord out{word.text, word.flag, kNotLocated, kNotLocated};
        if (locate) {
          const size_t p = segment.find(word.text, search);
          if (p != std::string::npos && p < run_end && word.text.size() <= run_end - p) {
            out.source_begin = segment_base + p;
            out.source_end = segment_base + p + word.text.size();
            search = p + word.text.size();
          }
        }
        output->words.push_back(std::move(out));
      }
    }
    if (const int code = AppendG2pTokens(result, base, output); code != 0)
      return code;
    *follows_english = english;
  }
  return 0;
}

int32_t Frontend::SymbolId(const std::string& symbol) const {
  const int32_t id = ids_.GetTokenId(symbol);
  // For a symbol such as "," with no id of its own, the lookup is retried with "，". Symbols
  // outside the full-width table give -1.
  if (id >= 0)
    return id;
  const std::string mapped = MapAsciiPunctuationToFullWidth(symbol);
  return mapped != symbol ? ids_.GetTokenId(mapped) : -1;
}

int Frontend::AppendG2pTokens(const G2pResult& result, int32_t word_index_base,
                              FrontendOutput* output) const {
  if (const int code = ValidateG2pResult(result, "frontend G2P"); code != 0)
    return code;
  // A toned Chinese syllable comes as an initial then a final with the same tone of at least 1. It
  // becomes initial, final, tone token (tone_token = 1) and PAD, with no PAD between initial and
  // final. Any other phoneme becomes its id then PAD.
  int32_t open_tone = 0;  // the tone of the syllable whose initial came last
  int32_t word_counter = 0;
  for (size_t i = 0; i < result.phonemes.size(); ++i) {
    const std::string& phoneme = result.phonemes[i];
    const bool chinese = result.languages[i] == 0;
    const int32_t tone = result.tones[i];
    const int32_t index = word_index_base < 0 ? -1 : word_index_base + word_counter;
    const bool end_defined = i < result.word_ends.size();
    const bool word_end = end_defined && result.word_ends[i] != 0;
    // Marks the PAD of a phoneme that is not last in its word. Phonemes past the end of word_ends
    // get 0 and never advance word_counter.
    const uint8_t intra_word = end_defined && !word_end ? 1 : 0;
    // A whitespace phoneme from the Chinese G2P emits nothing and does not advance word_counter,
    // even when it ends a word.
    if (chinese && phoneme.size() == 1 && IsAsciiWhitespace(static_cast<uint8_t>(phoneme[0])))
      continue;
    const int32_t id = SymbolId(phoneme);
    // An unknown symbol becomes a single PAD with no id before it. This is allowed only between
    // syllables, not after a lone initial.
    if (id < 0) {
      if (open_tone != 0)
        return Fail("Chinese G2P returned an incomplete syllable before unknown symbol");
      OfflineTtsLog(kOfflineTtsWarning, __FILE__, __LINE__,
                    "map unknown symbol to silent token: %s", phoneme.c_str());
      AppendToken(output, ids_.PadId(), 0, 0, index);
      word_counter += word_end ? 1 : 0;
      continue;
    }
    AppendToken(output, id, 0, 0, index);
    if (chinese && tone >= 1) {
      if (open_tone == 0) {
        open_tone = tone;  // the initial; its final follows
        continue;
      }
      if (open_tone != tone)
        return Fail("Chinese initial and final have different tones");
      const std::string tone_text = std::to_string(tone);
      const int32_t tone_id = ids_.GetTokenId(tone_text);
      if (tone_id < 0) {
        OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                      "model has no token ID for Chinese tone: %s", tone_text.c_str());
        return -1;
      }
      AppendToken(output, tone_id, 0, 1, index);
      open_tone = 0;
    } else if (open_tone != 0) {
      return Fail("Chinese G2P returned an incomplete syllable");
    }
    AppendToken(output, ids_.PadId(), intra_word, 0, index);
    word_counter += word_end ? 1 : 0;
  }
  // An initial left without its final at the end of the result is rejected.
  if (open_tone != 0)
    return Fail("Chinese G2P returned an incomplete syllable");
  return 0;
}

std::string Frontend::MapAsciiPunctuationToFullWidth(const std::string& symbol) {
  static constexpr std::array<std::pair<const char*, const char*>, 7> kFullWidth = {{
      {"!", "！"}, {",", "，"}, {".", "。"}, {":", "："}, {";", "；"}, {"?", "？"},
      {"-", "—"}}};
  for (const auto& [ascii, full] : kFullWidth) {
    if (symbol == ascii)
      return full;
  }
  return symbol;
}

std::string Frontend::TrimAsciiWhitespace(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsAsciiWhitespace(static_cast<uint8_t>(text[begin])))
    ++begin;
  // The second loop stops at `begin`, so a string of only whitespace trims to empty.
  while (end > begin && IsAsciiWhitespace(static_cast<uint8_t>(text[end - 1])))
    --end;
  return text.substr(begin, end - begin);
}

bool Frontend::StartsWithEnglishA(const std::vector<LanguageRun>& runs) {
  return runs.size() >= 2 && runs[0].language == LanguageRunBuilder::kEnglish &&
         runs[1].language == LanguageRunBuilder::kChinese &&
         TrimAsciiWhitespace(runs[0].text) == "A";
}

}  // namespace tamrel::kelvora::tts
