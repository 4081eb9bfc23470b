#include "sdk/kelvora/tts/offline/internal/frontend/english_input_sanitizer.h"

#include <string_view>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

namespace tamrel::kelvora::tts {

namespace {

bool IsAllowed(uint32_t c) {
  switch (c) {
    case ' ':
    case '!':
    case '\'':
    case ',':
    case '-':
    case '.':
    case ':':
    case ';':
    case '?':
      return true;
    default:
      return IsAsciiLetter(c);
  }
}

bool IsDoubleQuote(uint32_t c) {
  return c == 0x22 || c == 0x201C || c == 0x201D || c == 0xFF02;
}

}  // namespace

int EnglishInputSanitizer::Sanitize(const std::string& input, std::string* output) const {
  if (!output) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "sanitized text must not be null");
    return -1;
  }
  output->clear();
  if (!pack_ || !pack_->IsLoaded()) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "English G2P resources are not initialized");
    return -1;
  }
  if (input.empty())
    return 0;
  std::vector<Utf8CodePoint> codepoints;
  if (const int result = DecodeUtf8(input, &codepoints); result != 0)
    return result;
  output->reserve(input.size());
  bool pending_space = false;
  for (const Utf8CodePoint& point : codepoints) {
    const uint32_t c = point.codepoint;
    if (IsDoubleQuote(c))
      continue;
    if (IsAsciiWhitespace(c) || c == 0x3000 || c == 0xA0) {
      pending_space = !output->empty();
      continue;
    }
    const char single = static_cast<char>(c);
    std::string_view replacement;
    if (c < 128 && IsAllowed(c)) {
      replacement = std::string_view(&single, 1);
    } else if (const std::string* mapped = pack_->FindUnicodeMapping(c)) {
      replacement = *mapped;
    } else {
      pending_space = !output->empty();
      continue;
    }
    for (char byte : replacement) {
      if (!IsAllowed(static_cast<uint8_t>(byte))) {
        OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                      "Unicode mapping contains a disallowed character");
        return -1;
      }
    }
    if (pending_space) {
      output->push_back(' ');
      pending_space = false;
    }
    output->append(replacement);
  }
  return 0;
}

}  // namespace tamrel::kelvora::tts
