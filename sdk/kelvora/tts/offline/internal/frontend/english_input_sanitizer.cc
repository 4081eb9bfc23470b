/*
 * Walks the input's code points block by block. Allowed ASCII characters are copied and double
 * quotes skipped, while whitespace and unmapped characters become a pending break, written only
 * before the next character kept; that is how the output stays free of leading, trailing and
 * doubled spaces. Mapped characters are replaced by the pack's text after each of its bytes is
 * checked against the same alphabet.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/english_input_sanitizer.h"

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
  // The ASCII quotation mark, the curly left and right double quotes and the fullwidth quotation
  // mark.
  return c == 0x22 || c == 0x201C || c == 0x201D || c == 0xFF02;
}

// Bytes decoded at a time: a whole text's code point records would take 24
// bytes per byte of text.
constexpr size_t kDecodeBlock = 2048;

// Decodes the rest of `input` from `position`; the decoder's code, with
// `output` cleared, at the first fault.
int CheckRest(const std::string& input, size_t position, std::string* output) {
  std::vector<Utf8CodePoint> codepoints;
  while (position < input.size()) {
    if (const int result = DecodeUtf8Part(input, &position, position + kDecodeBlock, &codepoints);
        result != 0) {
      output->clear();
      return result;
    }
  }
  return 0;
}

}  // namespace

int EnglishInputSanitizer::Sanitize(const std::string& input, std::string* output) const {
  if (!output) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "sanitized text must not be null");
    return -1;
  }
  // Cleared before anything can fail, so the pack check leaves it empty.
  output->clear();
  if (!pack_ || !pack_->IsLoaded()) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "English G2P resources are not initialized");
    return -1;
  }
  output->reserve(input.size());
  std::vector<Utf8CodePoint> codepoints;
  // E.g. "  hi \t there  " gives "hi there": the breaks before "hi" find the output empty, the run
  // between the words sets one pending space, and the trailing break is never written.
  bool pending_space = false;
  size_t position = 0;
  while (position < input.size()) {
    if (const int result = DecodeUtf8Part(input, &position, position + kDecodeBlock, &codepoints);
        result != 0) {
      output->clear();
      return result;
    }
    for (const Utf8CodePoint& point : codepoints) {
      const uint32_t c = point.codepoint;
      // Input spaces fail this test on purpose and fall to the whitespace branch.
      if (c < 128 && IsAllowed(c) && c != ' ') {
        if (pending_space) {
          output->push_back(' ');
          pending_space = false;
        }
        output->push_back(static_cast<char>(c));
        continue;
      }
      if (IsDoubleQuote(c))
        continue;
      if (IsAsciiWhitespace(c) || c == 0x3000 || c == 0xA0) {
        pending_space = !output->empty();
        continue;
      }
      // An unmapped character, such as a snowman, breaks words just as a space does.
      const std::string* replacement = pack_->FindUnicodeMapping(c);
      if (!replacement) {
        pending_space = !output->empty();
        continue;
      }
      for (char byte : *replacement) {
        if (!IsAllowed(static_cast<uint8_t>(byte))) {
          // Invalid UTF-8 anywhere in the input is the fault reported first.
          if (const int result = CheckRest(input, position, output); result != 0)
            return result;
          OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                        "Unicode mapping contains a disallowed character");
          return -1;
        }
      }
      if (pending_space) {
        output->push_back(' ');
        pending_space = false;
      }
      output->append(*replacement);
    }
  }
  return 0;
}

}  // namespace tamrel::kelvora::tts
