/*
 * Rewrites the dictionary tones of one code-point range in place. Apply cuts the range into tagged
 * words with the segmenter, PreMergeForModify reshapes that list through six merge passes in a
 * fixed order, and each merged word then goes through the 不, 一, neutral and third-tone rules in
 * that order. Each rule reads tones the earlier rules may already have changed. All rules reach
 * syllables through a Run, which maps code point index k to syllable k - begin. The neutral and
 * third-tone rules also cut a word in two through SplitWord, which asks the segmenter for search
 * sub-words.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_tone_sandhi.h"

#include <algorithm>
#include <array>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

namespace {

// Compared with decoded code points, never with bytes; the trailing comments give the character
// each value stands for.
constexpr uint32_t kBu = 0x4E0D;     // 不
constexpr uint32_t kYi = 0x4E00;     // 一
constexpr uint32_t kEn = 0x55EF;     // 嗯
constexpr uint32_t kEr = 0x513F;     // 儿
constexpr uint32_t kDi = 0x7B2C;     // 第
constexpr uint32_t kGe = 0x4E2A;     // 个
constexpr uint32_t kDe = 0x7684;     // 的
constexpr uint32_t kDeGround = 0x5730;  // 地
constexpr uint32_t kDeGet = 0x5F97;  // 得
constexpr uint32_t kLe = 0x4E86;     // 了
constexpr uint32_t kGuo = 0x8FC7;    // 过
constexpr uint32_t kZhe = 0x7740;    // 着
constexpr uint32_t kMen = 0x4EEC;    // 们
constexpr uint32_t kZi = 0x5B50;     // 子
constexpr uint32_t kShang = 0x4E0A;  // 上
constexpr uint32_t kXia = 0x4E0B;    // 下
constexpr uint32_t kLai = 0x6765;    // 来
constexpr uint32_t kQu = 0x53BB;     // 去

// Measure characters beside which 一 counts as part of a number.
constexpr std::array<uint32_t, 7> kYiMeasures = {0x53F7, 0x5468, 0x5B63, 0x5E74,
                                                 0x65E5, 0x6708, 0x70B9};
// A word tagged "y" whose last character is in this set turns that character neutral.
constexpr std::array<uint32_t, 21> kModalParticles = {
    0x5416, 0x5417, 0x5427, 0x5440, 0x5450, 0x5462, 0x54C7, 0x54D2, 0x54DF, 0x54E6, 0x54E9,
    0x554A, 0x5570, 0x5594, 0x55BD, 0x55E8, 0x561B, 0x567B, 0x6EF4, 0x8036, 0x8BF6};
// Words after which 个 is a measure word.
constexpr std::array<uint32_t, 10> kBeforeGe = {0x51E0, 0x6709, 0x4E24, 0x534A, 0x591A,
                                                0x5404, 0x6574, 0x6BCF, 0x505A, 0x662F};
// A final 来 or 去 turns neutral when the character just before it is in this set.
constexpr std::array<uint32_t, 8> kDirections = {0x4E0A, 0x4E0B, 0x8FDB, 0x51FA,
                                                 0x56DE, 0x8FC7, 0x8D77, 0x5F00};
// Ascending.
constexpr std::array<uint32_t, 111> kNumericCharacters = {
    0x0030,  0x0031,  0x0032,  0x0033,  0x0034,  0x0035,  0x0036,  0x0037,  0x0038,  0x0039,
    0x3007,  0x3405,  0x3483,  0x382A,  0x3B4D,  0x4E00,  0x4E03,  0x4E07,  0x4E09,  0x4E24,
    0x4E5D,  0x4E8C,  0x4E94,  0x4E96,  0x4EAC,  0x4EBF,  0x4EC0,  0x4EDF,  0x4EE8,  0x4F0D,
    0x4F70,  0x4FE9,  0x5006,  0x5104,  0x5146,  0x5169,  0x516B,  0x516D,  0x5341,  0x5343,
    0x5344,  0x5345,  0x534C,  0x53C1,  0x53C2,  0x53C3,  0x53C4,  0x56DB,  0x58F1,  0x58F9,
    0x5E7A,  0x5EFE,  0x5EFF,  0x5F0C,  0x5F0D,  0x5F0E,  0x5F10,  0x62D0,  0x62FE,  0x634C,
    0x67D2,  0x6D1E,  0x6F06,  0x7396,  0x767E,  0x7695,  0x79ED,  0x8086,  0x842C,  0x8CAE,
    0x8CB3,  0x8D30,  0x920E,  0x94A9,  0x9621,  0x9646,  0x964C,  0x9678,  0x96F6,  0xF96B,
    0xF973,  0xF978,  0xF9B2,  0xF9D1,  0xF9D3,  0xF9FD,  0xFF10,  0xFF11,  0xFF12,  0xFF13,
    0xFF14,  0xFF15,  0xFF16,  0xFF17,  0xFF18,  0xFF19,  0x20001, 0x20064, 0x200E2, 0x20121,
    0x2092A, 0x20983, 0x2098C, 0x2099C, 0x20AEA, 0x20AFD, 0x20B19, 0x22390, 0x22998, 0x23B1B,
    0x2626D};

// Linear search, so these small sets need no order, unlike kNumericCharacters.
template <size_t N>
bool In(const std::array<uint32_t, N>& set, uint32_t c) {
  return std::find(set.begin(), set.end(), c) != set.end();
}

// Tags are grouped by first letter, so "n", "nr" and "ns" all count as nouns; an empty tag matches
// nothing.
bool TagStartsWith(const std::string& tag, char first) {
  return !tag.empty() && tag[0] == first;
}

bool TagIsOneOf(const std::string& tag, std::initializer_list<const char*> tags) {
  return std::any_of(tags.begin(), tags.end(), [&tag](const char* t) { return tag == t; });
}

// Spans hold code point indices, so this is a length in code points, not bytes.
size_t Length(const TaggedSpan& word) {
  return word.end - word.begin;
}

// Logs at error level and returns -1, so callers can write `return Fail(...)`.
int Fail(const char* message) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "%s", message);
  return -1;
}

}  // namespace

// The pointers are stored only when every check passes; a refused call leaves the previous
// pointers as they were.
int ChineseToneSandhi::Initialize(const ChineseResourcePack* pack, const JiebaSegmenter* jieba) {
  if (!pack || !pack->IsLoaded() || !jieba || pack->GetPosStates().empty())
    return Fail("Chinese tone sandhi resources are invalid");
  pack_ = pack;
  jieba_ = jieba;
  return 0;
}

// binary_search needs kNumericCharacters sorted ascending; an entry added out of order would make
// lookups miss.
bool ChineseToneSandhi::IsNumericCharacter(uint32_t codepoint) {
  return std::binary_search(kNumericCharacters.begin(), kNumericCharacters.end(), codepoint);
}

// Turns code point indices into byte offsets. For "a你好好" and [1, 3): from is 1 and to is 4 + 3 =
// 7, so the result is the six bytes of "你好".
std::string ChineseToneSandhi::SpanText(const std::string& text,
                                        const std::vector<Utf8CodePoint>& codepoints,
                                        size_t begin, size_t end) {
  if (begin >= end || end > codepoints.size())
    return {};
  const size_t from = codepoints[begin].byte_offset;
  const size_t to = codepoints[end - 1].byte_offset + codepoints[end - 1].byte_length;
  // Rejects code points whose offsets do not fit this text.
  if (from > to || to > text.size())
    return {};
  return text.substr(from, to - from);
}

bool ChineseToneSandhi::SpanTextsEqual(const std::string& text,
                                       const std::vector<Utf8CodePoint>& codepoints,
                                       const TaggedSpan& a, const TaggedSpan& b) {
  return Length(a) == Length(b) &&
         SpanText(text, codepoints, a.begin, a.end) == SpanText(text, codepoints, b.begin, b.end);
}

int ChineseToneSandhi::Apply(const std::string& text,
                             const std::vector<Utf8CodePoint>& codepoints, size_t begin,
                             size_t end, std::vector<PinyinSyllable>* syllables) const {
  // Every check runs before any tone is touched, so a refused call leaves the syllables exactly as
  // given.
  if (!pack_ || end < begin || !syllables || !jieba_ || end > codepoints.size() ||
      syllables->size() != end - begin)
    return Fail("Chinese tone sandhi input is invalid");
  Words words;
  // A failed segmentation returns its own code before any rule runs.
  if (const int result = jieba_->SegmentWithPos(text, codepoints, begin, end, &words);
      result != 0)
    return result;
  // Run holds references, so every rule writes straight into *syllables.
  const Run run{text, codepoints, begin, *syllables};
  // The order matters: a tone set by one rule is what the next rule reads. For 椅子 with 33,
  // NeutralSandhi makes 35, and ThreeSandhi then finds no pair of third tones.
  for (const TaggedSpan& word : PreMergeForModify(run, words)) {
    BuSandhi(run, word);
    YiSandhi(run, word);
    NeutralSandhi(run, word);
    ThreeSandhi(run, word);
  }
  return 0;
}

ChineseToneSandhi::Words ChineseToneSandhi::PreMergeForModify(const Run& run,
                                                              const Words& words) const {
  // All-third pairs (mode 0) merge before pairs that only meet on third tones (mode 1), and 儿 is
  // joined last, to whatever word the earlier passes produced.
  Words merged = MergeBu(run, words);
  merged = MergeYi(run, merged);
  merged = MergeReduplication(run, merged);
  merged = MergeContinuousThreeTones(run, merged, 0);
  merged = MergeContinuousThreeTones(run, merged, 1);
  return MergeEr(run, merged);
}

namespace {

bool IsSingle(const std::vector<Utf8CodePoint>& codepoints, const TaggedSpan& word, uint32_t c) {
  return Length(word) == 1 && codepoints[word.begin].codepoint == c;
}

}  // namespace

// A lone 不 is held and merged with the next word, taking that word's tag: 不/d 是/v becomes 不是/v. A
// held 不 followed by another 不 takes it too. A 不 with nothing after it is emitted alone and tagged
// "d". held points into words, which outlives the loop.
ChineseToneSandhi::Words ChineseToneSandhi::MergeBu(const Run& run, const Words& words) {
  Words out;
  const TaggedSpan* held = nullptr;
  for (const TaggedSpan& w : words) {
    if (held) {
      out.push_back({held->begin, w.end, w.tag});
      held = nullptr;
    } else if (IsSingle(run.codepoints, w, kBu)) {
      held = &w;
    } else {
      out.push_back(w);
    }
  }
  if (held)
    out.push_back({held->begin, held->end, "d"});
  return out;
}

ChineseToneSandhi::Words ChineseToneSandhi::MergeYi(const Run& run, const Words& words) {
  // X 一 X with X a verb becomes one word.
  Words first;
  const size_t n = words.size();
  for (size_t i = 0; i < n; ++i) {
    const TaggedSpan& w = words[i];
    // When this holds, first.back() ends where words[i - 1] ends, so extending it to words[i +
    // 1].end and skipping i + 1 gives one word: 看/v 一/m 看/v becomes [0, 3) tagged v. A neighbour
    // not tagged "v", as in 人一人, is left to the second pass.
    if (IsSingle(run.codepoints, w, kYi) && i > 0 && i + 1 < n && words[i - 1].tag == "v" &&
        SpanTextsEqual(run.text, run.codepoints, words[i - 1], words[i + 1])) {
      first.back().end = words[i + 1].end;
      ++i;
    } else {
      first.push_back(w);
    }
  }
  // A lone 一 takes the next word in.
  Words out;
  for (const TaggedSpan& w : first) {
    // Only a one-character 一 absorbs, and once it has absorbed it is longer, so it takes just one
    // word, keeping 一's tag: 一/m 人/n becomes [1, 3) tagged m.
    if (!out.empty() && IsSingle(run.codepoints, out.back(), kYi))
      out.back().end = w.end;
    else
      out.push_back(w);
  }
  return out;
}

ChineseToneSandhi::Words ChineseToneSandhi::MergeReduplication(const Run& run,
                                                               const Words& words) {
  Words out;
  for (const TaggedSpan& w : words) {
    // After a merge out.back() is longer, so a third equal word compares unequal: 谢/谢/谢 becomes
    // [0, 2) and [2, 3).
    if (!out.empty() && SpanTextsEqual(run.text, run.codepoints, out.back(), w))
      out.back().end = w.end;
    else
      out.push_back(w);
  }
  return out;
}

ChineseToneSandhi::Words ChineseToneSandhi::MergeContinuousThreeTones(const Run& run,
                                                                      const Words& words,
                                                                      int mode) {
  // 嗯 never counts as a third tone, so it blocks the merge even with tone 3.
  auto third_not_en = [&run](size_t k) { return run.Tone(k) == 3 && run.Char(k) != kEn; };
  auto all_third = [&](const TaggedSpan& word) {
    for (size_t k = word.begin; k < word.end; ++k) {
      if (!third_not_en(k))
        return false;
    }
    return true;
  };
  Words out;
  // merged[i] marks words already absorbed, so the next word cannot join them: 你/我/好 with 333
  // gives [0, 2) and [2, 3).
  std::vector<bool> merged(words.size(), false);
  for (size_t i = 0; i < words.size(); ++i) {
    const TaggedSpan& w = words[i];
    if (i > 0) {
      const TaggedSpan& p = words[i - 1];
      // Mode 0 needs every character of both words third; mode 1 only the last of p and the first
      // of w. 老虎 好 with 233 merges under mode 1 only.
      const bool tones = mode == 0 ? all_third(p) && all_third(w)
                                   : third_not_en(p.end - 1) && third_not_en(w.begin);
      const bool reduplication = Length(p) == 2 && run.Char(p.begin) == run.Char(p.begin + 1);
      // No merge after a two-character reduplication, past three characters in all, or for a noun
      // followed by a verb.
      if (!merged[i - 1] && tones && !reduplication && Length(p) + Length(w) <= 3 &&
          !(TagStartsWith(p.tag, 'n') && TagStartsWith(w.tag, 'v'))) {
        out.back().end = w.end;
        merged[i] = true;
        continue;
      }
    }
    out.push_back(w);
  }
  return out;
}

ChineseToneSandhi::Words ChineseToneSandhi::MergeEr(const Run& run, const Words& words) {
  Words out;
  for (size_t i = 0; i < words.size(); ++i) {
    // A 儿 at index 0 has no word before it and stays on its own.
    if (IsSingle(run.codepoints, words[i], kEr) && i > 0 && !out.empty())
      out.back().end = words[i].end;
    else
      out.push_back(words[i]);
  }
  return out;
}

void ChineseToneSandhi::BuSandhi(const Run& run, const TaggedSpan& word) {
  const size_t b = word.begin;
  // A three-character word with 不 in the middle makes it neutral and skips the fourth-tone rule:
  // 差不多 441 becomes 451.
  if (Length(word) == 3 && run.Char(b + 1) == kBu) {
    run.Tone(b + 1) = 5;
    return;
  }
  // Each 不 before a fourth tone takes second tone (不是 44 becomes 24); a word-final 不 has nothing
  // after it and keeps its tone.
  for (size_t k = b; k + 1 < word.end; ++k) {
    if (run.Char(k) == kBu && run.Tone(k + 1) == 4)
      run.Tone(k) = 2;
  }
}

void ChineseToneSandhi::YiSandhi(const Run& run, const TaggedSpan& word) {
  const size_t b = word.begin;
  const size_t e = word.end;
  const size_t n = e - b;
  bool has_yi = false;
  bool numeric = true;
  // numeric stays true only if every character is a number or a measure character.
  for (size_t k = b; k < e; ++k) {
    has_yi = has_yi || run.Char(k) == kYi;
    numeric = numeric && (IsNumericCharacter(run.Char(k)) || In(kYiMeasures, run.Char(k)));
  }
  // 一 within a number or a date keeps its tone.
  if (has_yi && numeric)
    return;
  const bool starts_with_di_yi = n >= 2 && run.Char(b) == kDi && run.Char(b + 1) == kYi;
  // X 一 X, as merged by MergeYi, makes the middle 一 neutral: 看一看 414 becomes 454.
  if (n == 3 && run.Char(b + 1) == kYi && run.Char(b) == run.Char(b + 2)) {
    run.Tone(b + 1) = 5;
    return;
  }
  if (starts_with_di_yi) {
    run.Tone(b + 1) = 1;
    return;
  }
  // Every 一 but a word-final one changes by the tone that follows it: before 4 or 5 it takes 2 (一段
  // 14 becomes 24), otherwise 4 (一天 11 becomes 41).
  for (size_t k = b; k + 1 < e; ++k) {
    if (run.Char(k) == kYi)
      run.Tone(k) = run.Tone(k + 1) == 4 || run.Tone(k + 1) == 5 ? 2 : 4;
  }
}

bool ChineseToneSandhi::IsNeutralWord(const Run& run, size_t b, size_t e) const {
  return pack_->IsMustNeutralToneWord(run.Text(b, e));
}

void ChineseToneSandhi::NeutralSandhi(const Run& run, const TaggedSpan& word) const {
  const size_t b = word.begin;
  const size_t e = word.end;
  const size_t n = e - b;
  const std::string& t = word.tag;
  // A listed must-not-neutral word skips this whole rule, even the reduplication step; the 一 and
  // third-tone rules still apply to it.
  if (pack_->IsMustNotNeutralToneWord(run.Text(b, e)))
    return;
  // Reduplicated nouns and verbs.
  if (TagStartsWith(t, 'n') || TagStartsWith(t, 'v')) {
    // In a noun or verb, each character equal to the one before turns neutral: 妈妈 11 becomes 15.
    for (size_t k = b + 1; k < e; ++k) {
      if (run.Char(k) == run.Char(k - 1))
        run.Tone(k) = 5;
    }
  }
  // g is the index of the first 个, or e when the word has none.
  size_t g = e;
  for (size_t k = b; k < e && g == e; ++k) {
    if (run.Char(k) == kGe)
      g = k;
  }
  // 个 counts as a measure word alone or after a number or a listed word (两个 34 becomes 35); 个
  // opening a longer word never counts.
  const bool measure_ge =
      (n == 1 && run.Char(b) == kGe) ||
      (g < e && g > b && (IsNumericCharacter(run.Char(g - 1)) || In(kBeforeGe, run.Char(g - 1))));
  const uint32_t last = run.Char(e - 1);
  // Only the first matching case applies: 一个吧 tagged y makes 吧 neutral and leaves 个 alone.
  if (t == "y" && In(kModalParticles, last)) {
    run.Tone(e - 1) = 5;
  } else if (TagIsOneOf(t, {"u", "z", "uj", "uv", "ud"}) &&
             (last == kDe || last == kDeGround || last == kDeGet)) {
    run.Tone(e - 1) = 5;
  } else if (n == 1 && (last == kLe || last == kGuo || last == kZhe) &&
             TagIsOneOf(t, {"ul", "uz", "ug"})) {
    run.Tone(b) = 5;
  } else if (n >= 2 && (last == kMen || last == kZi) && TagIsOneOf(t, {"r", "n"})) {
    run.Tone(e - 1) = 5;
  } else if (n >= 2 && (last == kShang || last == kXia) && TagIsOneOf(t, {"s", "l", "f"})) {
    run.Tone(e - 1) = 5;
  } else if (n >= 2 && (last == kLai || last == kQu) && In(kDirections, run.Char(e - 2))) {
    run.Tone(e - 1) = 5;
  } else if (measure_ge) {
    run.Tone(g < e ? g : b) = 5;
  } else if (IsNeutralWord(run, b, e) || (n >= 3 && IsNeutralWord(run, e - 2, e))) {
    run.Tone(e - 1) = 5;
  }

  Split split;
  if (!SplitWord(run, word, &split))
    return;
  // Each part is paired with the index whose tone turns neutral: the first part's last character,
  // and for the second part the word's last character, wherever that span lies.
  const std::array<std::pair<CodepointSpan, size_t>, 2> parts = {
      {{split.first, split.first_length == 0 ? 0 : b + split.first_length - 1},
       {split.second, e - 1}}};
  const std::array<size_t, 2> lengths = {split.first_length, split.second_length};
  for (size_t i = 0; i < 2; ++i) {
    if (lengths[i] == 0)
      continue;
    const CodepointSpan& part = parts[i].first;
    // A part of three or more characters is also tried by its last two; for shorter parts tail is
    // its start and both lookups read the same text.
    const size_t tail = part.end - part.begin >= 3 ? part.end - 2 : part.begin;
    if (IsNeutralWord(run, part.begin, part.end) || IsNeutralWord(run, tail, part.end))
      run.Tone(parts[i].second) = 5;
  }
}

void ChineseToneSandhi::ThreeSandhi(const Run& run, const TaggedSpan& word) const {
  const size_t b = word.begin;
  const size_t e = word.end;
  auto third = [&run](size_t k) { return run.Tone(k) == 3; };
  switch (e - b) {
    case 2:
      // 你好 33 becomes 23.
      if (third(b) && third(b + 1))
        run.Tone(b) = 2;
      return;
    case 3: {
      Split split;
      if (!SplitWord(run, word, &split))
        return;
      const size_t l1 = split.first_length;
      const size_t l2 = split.second_length;
      // Three third tones are raised by the split: 2 + 1 raises the first two (展览馆 333 becomes
      // 223), 1 + 2 only the middle (小老虎 333 becomes 323).
      if (third(b) && third(b + 1) && third(b + 2)) {
        if (l1 == 2) {
          run.Tone(b) = 2;
          run.Tone(b + 1) = 2;
        } else if (l1 == 1) {
          run.Tone(b + 1) = 2;
        }
        return;
      }
      if (l1 == 2 && third(b) && third(b + 1))
        run.Tone(b) = 2;
      const size_t m = b + l1;
      bool second_all_third = l2 != 0;
      for (size_t k = m; k < e; ++k)
        second_all_third = second_all_third && third(k);
      // If the second part is all third, only a two-character second part raises its first
      // character; otherwise the two characters meeting at the split raise the first of them when
      // both are third.
      if (second_all_third) {
        if (l2 == 2)
          run.Tone(m) = 2;
      } else if (l2 != 0 && third(m) && third(m - 1)) {
        run.Tone(m - 1) = 2;
      }
      return;
    }
    case 4:
      // Four characters are read as two pairs: 岂有此理 3333 becomes 2323.
      if (third(b) && third(b + 1))
        run.Tone(b) = 2;
      if (third(b + 2) && third(b + 3))
        run.Tone(b + 2) = 2;
      return;
    default:
      return;
  }
}

bool ChineseToneSandhi::SplitWord(const Run& run, const TaggedSpan& word, Split* split) const {
  std::vector<CodepointSpan> parts;
  if (jieba_->SegmentForSearch(run.text, run.codepoints, word.begin, word.end, &parts) != 0 ||
      parts.empty())
    return false;
  // stable_sort keeps segmenter order among equal lengths, so the first shortest sub-word wins.
  std::stable_sort(parts.begin(), parts.end(), [](const CodepointSpan& a, const CodepointSpan& b) {
    return a.end - a.begin < b.end - b.begin;
  });
  const CodepointSpan shortest = parts.front();
  const size_t length = shortest.end - shortest.begin;
  const size_t n = Length(word);
  const std::string shortest_text = run.Text(shortest.begin, shortest.end);
  // 展览馆 with shortest 展览 splits 2 + 1; 小老虎 with shortest 老虎 does not start with it and splits 1 +
  // 2.
  if (run.Text(word.begin, word.end).starts_with(shortest_text)) {
    *split = {length, n - length, {word.begin, word.begin + length},
              {word.begin + length, word.end}};
  } else {
    // The second part reads as the shortest sub-word itself, wherever it is.
    *split = {n - length, length, {word.begin, word.end - length}, shortest};
  }
  return true;
}

}  // namespace tamrel::kelvora::tts
