#include "sdk/kelvora/tts/offline/internal/frontend/english_tokenizer.h"

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

namespace {

bool IsLetterByte(char c) {
  return IsAsciiLetter(static_cast<uint8_t>(c));
}

}  // namespace

void FlushEnglishWord(std::string* word, std::vector<EnglishToken>* tokens) {
  if (word->empty())
    return;
  EnglishToken token;
  token.kind = EnglishToken::kWord;
  token.lower = AsciiLowerCopy(*word);
  token.text = std::move(*word);
  tokens->push_back(std::move(token));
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
      word.push_back(c);
      continue;
    }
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
    EnglishToken token;
    token.kind = EnglishToken::kPunctuation;
    token.text = text.substr(i, length);
    token.lower = token.text;
    tokens->push_back(std::move(token));
    i += length - 1;
  }
  FlushEnglishWord(&word, tokens);
  return 0;
}

}  // namespace tamrel::kelvora::tts
