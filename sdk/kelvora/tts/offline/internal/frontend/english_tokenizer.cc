/*
 * Cuts text into word and punctuation tokens in one left-to-right pass over its bytes. Letter runs
 * build up a pending word, and a hyphen or apostrophe joins it only when a letter sits on both
 * sides. Any other byte first hands the pending word to FlushEnglishWord, which stores the bytes
 * and a lowercased copy. A run of dots then becomes one punctuation token, and each of ! , : ; ?
 * becomes its own token. Every other byte only separates.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/english_tokenizer.h"

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

namespace {

// The tokenizer test's "AZaz@[`{Q" shows that the bytes just outside A-Z and a-z split words.
// Bytes of multi-byte UTF-8 characters are not letters here either.
bool IsLetterByte(char c) {
  return IsAsciiLetter(static_cast<uint8_t>(c));
}

}  // namespace

void FlushEnglishWord(std::string* word, std::vector<EnglishToken>* tokens) {
  if (word->empty())
    return;
  // Built in place: a token moved in costs as much as the rest of the step.
  EnglishToken& token = tokens->emplace_back();
  token.kind = EnglishToken::kWord;
  token.lower = *word;
  for (char& byte : token.lower)
    byte = AsciiToLower(byte);
  // A fresh token.text is empty, so the swap moves the word's buffer without a copy and leaves
  // `word` empty. The clear() keeps that true whatever the swap left behind.
  token.text.swap(*word);
  word->clear();
}

int EnglishTokenizer::Tokenize(const std::string& text, std::vector<EnglishToken>* tokens) const {
  if (!tokens) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "English tokens must not be null");
    return -1;
  }
  tokens->clear();
  std::string word;
  const size_t size = text.size();
  for (size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (IsLetterByte(c)) {
      size_t run = 1;
      // The whole letter run is taken at once, and i jumps to its last byte because the loop's ++i
      // steps past it.
      while (i + run < size && IsLetterByte(text[i + run]))
        ++run;
      word.append(text, i, run);
      i += run - 1;
      continue;
    }
    // For "rock-'n'-roll", the '-' before '\'' has no letter after it and the '\'' has no letter
    // before it, so the text splits into rock, n and roll.
    if ((c == '-' || c == '\'') && i > 0 && i + 1 < size && IsLetterByte(text[i - 1]) &&
        IsLetterByte(text[i + 1])) {
      word.push_back(c);
      continue;
    }
    FlushEnglishWord(&word, tokens);
    size_t length = 0;
    if (c == '.') {
      length = 1;
      while (i + length < size && text[i + length] == '.')
        ++length;
    } else if (c == '!' || c == ',' || c == ':' || c == ';' || c == '?') {
      length = 1;
    }
    if (length == 0)
      continue;
    EnglishToken& token = tokens->emplace_back();
    token.kind = EnglishToken::kPunctuation;
    token.text.assign(text, i, length);
    token.lower = token.text;
    // i jumps to the last byte of the punctuation, so "...." gives one token and is not read
    // again.
    i += length - 1;
  }
  FlushEnglishWord(&word, tokens);
  return 0;
}

}  // namespace tamrel::kelvora::tts
