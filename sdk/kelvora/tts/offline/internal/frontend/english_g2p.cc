/*
 * Converts English text into "EN:"-prefixed phoneme symbols for the voice. Initialize loads the
 * resources, binds the OOV model, and checks that the model has a token id for every non-special
 * vocabulary phoneme and every non-phoneme symbol; both Convert and TextToPhonemes refuse to run
 * before this succeeds. TextToPhonemes normalizes, sanitizes and tokenizes the text. It then
 * passes punctuation through, spells short all-caps words letter by letter, and sends every other
 * word through the LookupWord cascade, with a space symbol between tokens. Convert splits
 * punctuation symbols into single marks, adds the prefix, and fills tone 0 and language 1 for each
 * symbol.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/english_g2p.h"

#include <algorithm>
#include <array>

#include "sdk/kelvora/tts/offline/internal/frontend/english_input_sanitizer.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

namespace {

constexpr std::string_view kSymbolPrefix = "EN:";
constexpr std::string_view kSeparator = " ";
// The marks a punctuation token may hold; each becomes a symbol of its own.
constexpr std::string_view kPunctuationMarks = "!,.:;?";
// Every English symbol of the voice beside the ARPAbet ones, in check order.
constexpr std::string_view kNonPhonemeSymbols = " .,?!:;";
// Capital words up to this length are read as letters.
constexpr size_t kMaxAcronymBytes = 8;

// Logs the message and returns -1, so callers can return its result directly.
int Fail(const char* message) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "%s", message);
  return -1;
}

bool IsSpecialPhoneme(std::string_view symbol) {
  return symbol == "<pad>" || symbol == "<unk>" || symbol == "<s>" || symbol == "</s>";
}

// Convert rejects empty symbols before calling this, since `all_of` is true on an empty range.
bool IsPunctuationSymbol(const std::string& symbol) {
  return std::all_of(symbol.begin(), symbol.end(), [](char c) {
    return kPunctuationMarks.find(c) != std::string_view::npos;
  });
}

// Only ASCII capitals count, from 1 to 8 bytes: "NASA" qualifies, "NASAROCKS" does not.
bool IsAcronym(const std::string& text) {
  return !text.empty() && text.size() <= kMaxAcronymBytes &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool EndsWith(const std::string& word, std::string_view suffix) {
  return word.size() >= suffix.size() &&
         std::string_view(word).substr(word.size() - suffix.size()) == suffix;
}

bool IsOneOf(std::string_view symbol, std::initializer_list<std::string_view> symbols) {
  return std::find(symbols.begin(), symbols.end(), symbol) != symbols.end();
}

}  // namespace

int EnglishG2P::Initialize(const CommonResourcePack& pack, const PhonemeIdMap& ids) {
  // After one success, later calls return 0 without reloading anything or checking the ids again.
  if (initialized_)
    return 0;
  if (const int loaded = resources_.Load(pack); loaded != 0)
    return loaded;
  if (const int bound = oov_model_.Initialize(&resources_.oov_resources()); bound != 0)
    return bound;
  auto check = [&ids](std::string_view symbol) {
    const std::string prefixed = std::string(kSymbolPrefix) + std::string(symbol);
    if (ids.GetTokenId(prefixed) >= 0)
      return true;
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "model has no English G2P token: %s",
                  prefixed.c_str());
    return false;
  };
  for (const std::string& symbol : resources_.phoneme_vocabulary()) {
    // The four special phonemes do not need a model token; every other vocabulary phoneme does.
    if (!IsSpecialPhoneme(symbol) && !check(symbol))
      return -1;
  }
  // This includes the space, which is checked as "EN: ".
  for (char mark : kNonPhonemeSymbols) {
    if (!check(std::string_view(&mark, 1)))
      return -1;
  }
  initialized_ = true;
  return 0;
}

int EnglishG2P::Convert(const std::string& text, G2pResult* result) {
  if (!result)
    return Fail("English G2P result must not be null");
  *result = G2pResult();
  if (!initialized_)
    return Fail("English G2P is not initialized");
  std::vector<std::string> symbols;
  if (const int converted = TextToPhonemes(text, &symbols); converted != 0)
    return converted;
  for (const std::string& symbol : symbols) {
    if (symbol.empty()) {
      *result = G2pResult();
      return Fail("English G2P returned an empty ARPAbet symbol");
    }
    // A token such as "?!" becomes the two symbols "EN:?" and "EN:!".
    if (IsPunctuationSymbol(symbol)) {
      for (char mark : symbol)
        result->phonemes.push_back(std::string(kSymbolPrefix) + mark);
    } else {
      result->phonemes.push_back(std::string(kSymbolPrefix) + symbol);
    }
  }
  // Tones and languages get one entry per phoneme, so the three vectors stay the same length.
  result->tones.assign(result->phonemes.size(), 0);
  result->languages.assign(result->phonemes.size(), 1);
  return 0;
}

int EnglishG2P::TextToPhonemes(const std::string& text, std::vector<std::string>* symbols) const {
  if (!symbols)
    return Fail("English phoneme output must not be null");
  symbols->clear();
  if (!initialized_)
    return Fail("English G2P is not initialized");
  std::string normalized;
  if (const int code = normalizer_.Normalize(text, &resources_, &normalized); code != 0)
    return code;
  std::string sanitized;
  if (const int code = EnglishInputSanitizer(&resources_).Sanitize(normalized, &sanitized);
      code != 0)
    return code;
  // Text that sanitizes to nothing yields no symbols and still succeeds.
  if (sanitized.empty())
    return 0;
  std::vector<EnglishToken> tokens;
  if (const int code = tokenizer_.Tokenize(sanitized, &tokens); code != 0)
    return code;

  std::vector<std::string> list;
  std::vector<uint16_t> ids;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const EnglishToken& token = tokens[i];
    if (token.kind == EnglishToken::kPunctuation) {
      list.push_back(token.text);
    } else {
      const bool followed_by_word =
          i + 1 < tokens.size() && tokens[i + 1].kind == EnglishToken::kWord;
      // A capital "A" that starts the text before a word is read as the article, not spelled as a
      // letter.
      const bool article = token.text == "A" && i == 0 && followed_by_word;
      // A user pronunciation overrides acronym spelling for the same word.
      if (IsAcronym(token.text) && !article && !resources_.FindUserPronunciation(token.lower)) {
        if (SpellAcronym(token.lower, &list) != 0)
          return -1;
      } else {
        if (const int code = LookupWord(tokens, i, &ids); code != 0)
          return code;
        if (ids.empty())
          continue;  // silent: not even the separator after it
        if (AppendPhonemeSymbols(ids, &list) != 0)
          return -1;
      }
    }
    // A separator follows every token but the last, punctuation tokens included.
    if (i + 1 < tokens.size())
      list.emplace_back(kSeparator);
  }
  *symbols = std::move(list);
  return 0;
}

int EnglishG2P::SpellAcronym(const std::string& lower, std::vector<std::string>* symbols) const {
  std::vector<uint16_t> ids;
  for (size_t k = 1; k <= lower.size(); ++k) {
    // A letter that cannot be spelled adds no symbols and no separator.
    if (!SpellLetters(lower.substr(k - 1, 1), &ids))
      continue;
    if (AppendPhonemeSymbols(ids, symbols) != 0)
      return -1;
    if (k < lower.size())
      symbols->emplace_back(kSeparator);
  }
  return 0;
}

int EnglishG2P::LookupWord(const std::vector<EnglishToken>& tokens, size_t index,
                           std::vector<uint16_t>* ids) const {
  if (!ids)
    return Fail("English word pronunciation must not be null");
  ids->clear();
  if (index >= tokens.size())
    return Fail("English word index is out of range");
  const std::string& word = tokens[index].lower;
  // Lookup order is user, primary (two bytes or more), homograph, CMU, fallback, suffix rules,
  // then prediction; from user, primary and fallback entries the first listed pronunciation is
  // taken.
  if (const EnglishPronunciationEntry* user = resources_.FindUserPronunciation(word)) {
    *ids = user->pronunciations.front();
    return 0;
  }
  // Single letters there are letter names, for spelling only.
  if (word.size() >= 2) {
    if (const EnglishPronunciationEntry* primary = resources_.FindPrimaryPronunciation(word)) {
      *ids = primary->pronunciations.front();
      return 0;
    }
  }
  if (const EnglishHomographEntry* homograph = resources_.FindHomograph(word)) {
    ResolveHomograph(*homograph, tokens, index, ids);
    return 0;
  }
  if (resources_.FindCmuPronunciation(word, ids))
    return 0;
  if (const EnglishPronunciationEntry* fallback = resources_.FindFallbackPronunciation(word)) {
    *ids = fallback->pronunciations.front();
    return 0;
  }
  if (ApplySuffixRules(word, ids))
    return 0;
  return PredictUnknownWord(word, ids);
}

void EnglishG2P::ResolveHomograph(const EnglishHomographEntry& entry,
                                  const std::vector<EnglishToken>& tokens, size_t index,
                                  std::vector<uint16_t>* ids) const {
  if (!ids)
    return;
  auto word_at = [&tokens](size_t i) -> std::string_view {
    if (i < tokens.size() && tokens[i].kind == EnglishToken::kWord)
      return tokens[i].lower;
    return {};
  };
  const std::string_view prev = index > 0 ? word_at(index - 1) : std::string_view();
  const std::string_view next = word_at(index + 1);
  auto verb_cue = [this](std::string_view w) { return !w.empty() && resources_.IsVerbCueWord(w); };
  auto noun_cue = [this](std::string_view w) { return !w.empty() && resources_.IsNounCueWord(w); };
  // `default_choice` 1 selects `pronunciation1` when no context cue decides.
  const bool by_default = entry.default_choice == 1;
  bool first;
  // For a verb-tagged entry, a verb cue before it or a noun cue after it picks the first
  // pronunciation, and a noun cue before it picks the second.
  if (entry.pos == "V") {
    if (verb_cue(prev) || noun_cue(next))
      first = true;
    else if (noun_cue(prev))
      first = false;
    else
      first = by_default;
  } else if (entry.pos == "N") {
    if (noun_cue(prev))
      first = true;
    else if (verb_cue(prev))
      first = false;
    else
      first = by_default;
  } else if (entry.pos == "ADJ") {
    // Adjective entries take the first pronunciation on the default or after a noun cue; no cue
    // ever forces the second.
    first = by_default || noun_cue(prev);
  } else {
    first = by_default;
  }
  *ids = first ? entry.pronunciation1 : entry.pronunciation2;
}

bool EnglishG2P::ApplySuffixRules(const std::string& word, std::vector<uint16_t>* ids) const {
  if (!ids)
    return false;
  ids->clear();
  const size_t n = word.size();
  bool plural;
  size_t stem_bytes;
  // "cat's" strips two bytes to "cat" and "cats" strips one; "'s" is tried first so that the
  // apostrophe is not left in the stem.
  if (n >= 4 && EndsWith(word, "'s")) {
    plural = true;
    stem_bytes = n - 2;
  } else if (n < 4) {
    return false;
  } else if (word.back() == 's') {
    plural = true;
    stem_bytes = n - 1;
  } else if (n < 5 || !EndsWith(word, "ed")) {
    return false;
  } else {
    plural = false;
    stem_bytes = n - 2;
  }
  std::vector<uint16_t> stem;
  const std::vector<std::string>& vocabulary = resources_.phoneme_vocabulary();
  // The stem must have a CMU pronunciation whose last id is inside the vocabulary, because that
  // id's symbol chooses the ending.
  if (!resources_.FindCmuPronunciation(std::string_view(word).substr(0, stem_bytes), &stem) ||
      stem.empty() || stem.back() >= vocabulary.size())
    return false;
  const std::string_view last = vocabulary[stem.back()];
  std::vector<std::string_view> suffix;
  if (plural) {
    // Plural ending: after a sibilant it is IH0 Z, after a voiceless stop or fricative it is S
    // ("cats" ends in T), and otherwise Z.
    if (IsOneOf(last, {"S", "Z", "SH", "ZH", "CH", "JH"}))
      suffix = {"IH0", "Z"};
    else if (IsOneOf(last, {"P", "T", "K", "F", "TH"}))
      suffix = {"S"};
    else
      suffix = {"Z"};
  } else {
    // Past ending: after T or D it is IH0 D, after other voiceless sounds it is T ("walk" ends in
    // K), and otherwise D.
    if (IsOneOf(last, {"T", "D"}))
      suffix = {"IH0", "D"};
    else if (IsOneOf(last, {"P", "K", "F", "S", "SH", "CH", "TH"}))
      suffix = {"T"};
    else
      suffix = {"D"};
  }
  *ids = std::move(stem);
  for (std::string_view symbol : suffix)
    ids->push_back(PhonemeIdOf(symbol));
  return true;
}

int EnglishG2P::PredictUnknownWord(const std::string& word, std::vector<uint16_t>* ids) const {
  if (!ids)
    return Fail("English word pronunciation must not be null");
  ids->clear();
  bool produced = false;
  // A word without hyphens is predicted whole, then spelled; if both fail the ids stay empty, and
  // TextToPhonemes drops the word.
  if (word.find('-') == std::string::npos) {
    if (const int code = oov_model_.Predict(word, ids, &produced); code != 0)
      return code;
    if (!produced)
      SpellLetters(word, ids);
    return 0;
  }
  std::vector<uint16_t> piece_ids;
  size_t begin = 0;
  // `<=` lets the piece after a final hyphen be read; empty pieces from "--" or edge hyphens are
  // skipped.
  while (begin <= word.size()) {
    size_t end = word.find('-', begin);
    if (end == std::string::npos)
      end = word.size();
    const std::string piece = word.substr(begin, end - begin);
    begin = end + 1;
    if (piece.empty())
      continue;
    if (!resources_.FindCmuPronunciation(piece, &piece_ids)) {
      if (const int code = oov_model_.Predict(piece, &piece_ids, &produced); code != 0) {
        ids->clear();
        return code;
      }
      // A piece that cannot be predicted or spelled discards everything gathered so far, and the
      // whole word is then spelled below.
      if (!produced && !SpellLetters(piece, &piece_ids)) {
        ids->clear();
        break;
      }
    }
    ids->insert(ids->end(), piece_ids.begin(), piece_ids.end());
  }
  if (ids->empty())
    SpellLetters(word, ids);
  return 0;
}

bool EnglishG2P::SpellLetters(const std::string& letters, std::vector<uint16_t>* ids) const {
  if (!ids)
    return false;
  ids->clear();
  for (char c : letters) {
    // Apostrophes and hyphens are skipped; any other byte outside a to z fails the whole string
    // and clears the ids.
    if (c == '\'' || c == '-')
      continue;
    const EnglishPronunciationEntry* letter =
        c >= 'a' && c <= 'z' ? resources_.FindPrimaryPronunciation(std::string_view(&c, 1))
                             : nullptr;
    if (!letter) {
      ids->clear();
      return false;
    }
    const EnglishPronunciation& name = letter->pronunciations.front();
    ids->insert(ids->end(), name.begin(), name.end());
  }
  // Input with no spellable letters returns false.
  return !ids->empty();
}

int EnglishG2P::AppendPhonemeSymbols(const std::vector<uint16_t>& ids,
                                     std::vector<std::string>* symbols) const {
  if (ids.empty())
    return Fail("English pronunciation must not be empty");
  const std::vector<std::string>& vocabulary = resources_.phoneme_vocabulary();
  // Every id is checked before any symbol is appended, so a failure leaves `symbols` unchanged.
  for (uint16_t id : ids) {
    if (id < kFirstEnglishPhonemeId || id >= vocabulary.size())
      return Fail("English pronunciation contains an invalid phoneme ID");
  }
  if (!symbols)
    return Fail("English phoneme output must not be null");
  for (uint16_t id : ids)
    symbols->push_back(vocabulary[id]);
  return 0;
}

uint16_t EnglishG2P::PhonemeIdOf(std::string_view symbol) const {
  const std::vector<std::string>& vocabulary = resources_.phoneme_vocabulary();
  // The search starts at `kFirstEnglishPhonemeId` and returns 1 when the symbol is not found.
  for (size_t i = kFirstEnglishPhonemeId; i < vocabulary.size(); ++i) {
    if (vocabulary[i] == symbol)
      return static_cast<uint16_t>(i);
  }
  return 1;
}

}  // namespace tamrel::kelvora::tts
