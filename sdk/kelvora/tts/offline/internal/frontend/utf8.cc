#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"

#include <algorithm>
#include <cstring>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

namespace {

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Logs the decoder's fault at the sequence starting at `index`.
int Fail(size_t index, const char* reason) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "invalid UTF-8 at byte %zu: %s", index,
                reason);
  return -1;
}

// Whether the eight bytes at `p` are all ASCII.
bool EightAscii(const unsigned char* p) {
  uint64_t word;
  memcpy(&word, p, sizeof(word));
  return (word & 0x8080808080808080ULL) == 0;
}

// Collects decoded code points in a small local block and appends them to the
// output a block at a time: a push_back per code point costs twice the
// decoding itself. What was added reaches the output when the sink ends, on
// success and on a fault alike.
class CodePointSink {
 public:
  explicit CodePointSink(std::vector<Utf8CodePoint>* out) : out_(out) {}
  ~CodePointSink() { Flush(); }
  CodePointSink(const CodePointSink&) = delete;
  CodePointSink& operator=(const CodePointSink&) = delete;

  void Add(uint32_t codepoint, size_t offset, size_t length) {
    if (count_ == kBlock)
      Flush();
    block_[count_++] = {codepoint, offset, length};
  }

 private:
  static constexpr size_t kBlock = 64;

  void Flush() {
    out_->insert(out_->end(), block_, block_ + count_);
    count_ = 0;
  }

  std::vector<Utf8CodePoint>* const out_;
  size_t count_ = 0;
  Utf8CodePoint block_[kBlock];
};

// A lead byte whose three-byte sequences are valid with any continuations
// (not E0, whose low seconds are overlong, nor ED, whose high ones are
// surrogates).
bool IsPlainThreeByteLead(unsigned char byte) {
  return byte >= 0xE1 && byte <= 0xEF && byte != 0xED;
}

}  // namespace

int DecodeUtf8(const std::string& text, std::vector<Utf8CodePoint>* codepoints) {
  size_t position = 0;
  return DecodeUtf8Part(text, &position, text.size(), codepoints);
}

int DecodeUtf8Part(const std::string& text, size_t* position, size_t stop,
                   std::vector<Utf8CodePoint>* codepoints) {
  if (!codepoints || !position) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "codepoints must not be null");
    return -1;
  }
  codepoints->clear();
  const size_t size = text.size();
  stop = std::min(stop, size);
  size_t i = *position;
  if (i >= stop)
    return 0;
  codepoints->reserve(stop - i);
  CodePointSink sink(codepoints);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // Where the decoding stopped, on success and on a fault alike.
  struct Advance {
    size_t* position;
    const size_t& i;
    ~Advance() { *position = i; }
  } advance{position, i};
  while (i < stop) {
    // Runs of ASCII and of three-byte characters (Han and full-width
    // punctuation), the bulk of mixed text, skip the general dispatch.
    while (i + 8 <= stop && EightAscii(bytes + i)) {
      for (size_t k = 0; k < 8; ++k)
        sink.Add(bytes[i + k], i + k, 1);
      i += 8;
    }
    while (i < stop && i + 3 <= size && IsPlainThreeByteLead(bytes[i]) &&
           IsContinuation(bytes[i + 1]) && IsContinuation(bytes[i + 2])) {
      sink.Add((uint32_t{bytes[i]} & 0x0Fu) << 12 | (bytes[i + 1] & 0x3Fu) << 6 |
                   (bytes[i + 2] & 0x3Fu),
               i, 3);
      i += 3;
    }
    if (i >= stop)
      break;
    const unsigned char b = bytes[i];
    const size_t left = size - i;
    if (b < 0x80) {
      sink.Add(b, i, 1);
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (left < 2)
        return Fail(i, "truncated two-byte sequence");
      if (!IsContinuation(bytes[i + 1]))
        return Fail(i, "invalid continuation byte");
      sink.Add((uint32_t{b} & 0x1Fu) << 6 | (bytes[i + 1] & 0x3Fu), i, 2);
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (left < 3)
        return Fail(i, "truncated three-byte sequence");
      const unsigned char b1 = bytes[i + 1];
      if (!IsContinuation(b1) || !IsContinuation(bytes[i + 2]))
        return Fail(i, "invalid continuation byte");
      if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 >= 0xA0))
        return Fail(i, "overlong sequence or UTF-16 surrogate");
      sink.Add((uint32_t{b} & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (bytes[i + 2] & 0x3Fu), i, 3);
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (left < 4)
        return Fail(i, "truncated four-byte sequence");
      const unsigned char b1 = bytes[i + 1];
      if (!IsContinuation(b1) || !IsContinuation(bytes[i + 2]) || !IsContinuation(bytes[i + 3]))
        return Fail(i, "invalid continuation byte");
      if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 >= 0x90))
        return Fail(i, "codepoint outside Unicode range");
      sink.Add((uint32_t{b} & 0x07u) << 18 | (b1 & 0x3Fu) << 12 | (bytes[i + 2] & 0x3Fu) << 6 |
                   (bytes[i + 3] & 0x3Fu),
               i, 4);
      i += 4;
    } else {
      return Fail(i, "invalid leading byte");
    }
  }
  return 0;
}

std::string EncodeUtf8(uint32_t c) {
  std::string out;
  if (c <= 0x7F) {
    out.push_back(static_cast<char>(c));
  } else if (c <= 0x7FF) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF)
      return out;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

std::string AsciiLowerCopy(const std::string& text) {
  std::string out = text;
  for (char& byte : out)
    byte = AsciiToLower(byte);
  return out;
}

std::string WithoutAsciiWhitespace(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char byte : text) {
    if (!IsAsciiWhitespace(static_cast<unsigned char>(byte)))
      out.push_back(byte);
  }
  return out;
}

}  // namespace tamrel::kelvora::tts
