/*
 * Implements the readers: the base class reads nothing, the stdio reader forwards to fscanf and
 * fread, and the memory reader moves the caller's pointer and scans its text with ScanText.
 * ScanText walks the format with a bounded TextCursor. It hands its single conversion to one of
 * the Scan helpers, which stop at the bound or at a NUL byte.
 */
#include "platform/ncnn/datareader.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace ncnn {
namespace {

// A bounded cursor over text that ends at `size` or at a NUL byte.
class TextCursor {
 public:
  TextCursor(const char* text, size_t size) : text_(text), size_(size) {}

  // A NUL byte inside the bound also ends the text, so an unbounded reader (size SIZE_MAX) stops
  // at the string terminator.
  bool AtEnd() const { return pos_ >= size_ || text_[pos_] == '\0'; }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void Advance() { pos_++; }
  size_t pos() const { return pos_; }
  void SkipSpace() {
    while (!AtEnd() && isspace((unsigned char)text_[pos_])) pos_++;
  }

 private:
  const char* text_;
  size_t size_;
  size_t pos_ = 0;
};

bool ScanInt(TextCursor& in, int* out) {
  in.SkipSpace();
  bool negative = false;
  if (in.Peek() == '+' || in.Peek() == '-') {
    negative = in.Peek() == '-';
    in.Advance();
  }
  if (!isdigit((unsigned char)in.Peek())) return false;
  long long value = 0;
  while (isdigit((unsigned char)in.Peek())) {
    value = value * 10 + (in.Peek() - '0');
    // Accumulation stops once past INT_MAX + 1, so a long run of digits cannot overflow long long;
    // INT_MAX + 1 itself passes because "-2147483648" is valid after negation.
    if (value > (long long)INT_MAX + 1) return false;
    in.Advance();
  }
  if (negative) value = -value;
  // An unsigned "2147483648" is rejected here, after the sign is applied.
  if (value > INT_MAX || value < INT_MIN) return false;
  *out = (int)value;
  return true;
}

bool ScanFloat(TextCursor& in, float* out) {
  in.SkipSpace();
  char buf[64];
  size_t n = 0;
  // The token is gathered through a copy of the cursor, so the real cursor moves only past what
  // strtof accepted: for "1.5x" it advances 3, leaving "x" for the format. Tokens longer than 63
  // characters are cut to 63.
  TextCursor probe = in;
  while (n + 1 < sizeof(buf) && !probe.AtEnd() && !isspace((unsigned char)probe.Peek())) {
    buf[n++] = probe.Peek();
    probe.Advance();
  }
  buf[n] = '\0';
  if (n == 0) return false;
  char* end = nullptr;
  const float value = strtof(buf, &end);
  if (end == buf) return false;
  for (char* p = buf; p < end; p++) in.Advance();
  *out = value;
  return true;
}

// `out` needs room for `width` characters plus the terminator written after them.
bool ScanString(TextCursor& in, size_t width, char* out) {
  in.SkipSpace();
  size_t n = 0;
  while (n < width && !in.AtEnd() && !isspace((unsigned char)in.Peek())) {
    out[n++] = in.Peek();
    in.Advance();
  }
  out[n] = '\0';
  return n > 0;
}

// `set` points after '['; returns the format position after ']' or null.
const char* ScanSet(TextCursor& in, const char* set, size_t width, char* out, bool* matched) {
  bool negate = false;
  if (*set == '^') {
    negate = true;
    set++;
  }
  const char* members = set;
  // A ']' right after '[' or '^' is a member, not the end of the set: "[]a]" matches ']' and 'a'.
  if (*set == ']') set++;
  while (*set && *set != ']') set++;
  // An unterminated set fails, and ScanText then returns 0.
  if (!*set) return nullptr;
  const size_t member_count = (size_t)(set - members);
  size_t n = 0;
  while (n < width && !in.AtEnd()) {
    const bool in_set = memchr(members, in.Peek(), member_count) != nullptr;
    // The scan stops at the first character outside a plain set or inside a negated one.
    if (in_set == negate) break;
    out[n++] = in.Peek();
    in.Advance();
  }
  out[n] = '\0';
  *matched = n > 0;
  return set + 1;
}

}  // namespace

int ScanText(const char* text, size_t size, const char* format, void* p, size_t* consumed) {
  TextCursor in(text, size);
  int conversions = 0;
  *consumed = 0;
  const char* f = format;
  while (*f) {
    if (isspace((unsigned char)*f)) {
      in.SkipSpace();
      f++;
      continue;
    }
    if (*f != '%') {
      // Literal characters must match exactly, with no space skipped; only whitespace in the
      // format skips input space.
      if (in.Peek() != *f) return 0;
      in.Advance();
      f++;
      continue;
    }
    f++;
    if (*f == '%') {
      in.SkipSpace();
      if (in.Peek() != '%') return 0;
      in.Advance();
      f++;
      continue;
    }
    size_t width = 0;
    while (isdigit((unsigned char)*f)) width = width * 10 + (size_t)(*f++ - '0');
    // A second conversion, or no target, fails the whole scan with 0.
    if (conversions == 1 || !p) return 0;  // one conversion at most
    bool ok = false;
    switch (*f) {
      case 'd':
        ok = ScanInt(in, static_cast<int*>(p));
        f++;
        break;
      case 'f':
        ok = ScanFloat(in, static_cast<float*>(p));
        f++;
        break;
      case 's':
        // Without a width the string is limited only by the text, so `p` must hold the whole token
        // plus its NUL.
        ok = ScanString(in, width ? width : SIZE_MAX - 1, static_cast<char*>(p));
        f++;
        break;
      case '[':
        f = ScanSet(in, f + 1, width ? width : SIZE_MAX - 1, static_cast<char*>(p), &ok);
        if (!f) return 0;
        break;
      default:
        return 0;
    }
    if (!ok) return 0;
    conversions++;
  }
  *consumed = in.pos();
  return conversions;
}

DataReader::DataReader() = default;
DataReader::~DataReader() = default;
int DataReader::scan(const char*, void*) const { return 0; }
size_t DataReader::read(void*, size_t) const { return 0; }
size_t DataReader::reference(size_t, const void**) const { return 0; }
// SIZE_MAX stands for an unknown amount.
size_t DataReader::remaining() const { return SIZE_MAX; }

DataReaderFromStdio::DataReaderFromStdio(FILE* fp) : fp_(fp) {}
DataReaderFromStdio::~DataReaderFromStdio() = default;

int DataReaderFromStdio::scan(const char* format, void* p) const { return fscanf(fp_, format, p); }

size_t DataReaderFromStdio::read(void* buf, size_t size) const { return fread(buf, 1, size, fp_); }

size_t DataReaderFromStdio::remaining() const {
  struct stat st;
  const long pos = ftell(fp_);
  // A size is known only for a regular file whose position lies within it; pipes, or a failing
  // ftell or fstat, give SIZE_MAX.
  if (pos < 0 || fstat(fileno(fp_), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < pos) {
    return SIZE_MAX;
  }
  return (size_t)(st.st_size - pos);
}

DataReaderFromMemory::DataReaderFromMemory(const unsigned char*& mem) : mem_(mem), end_(nullptr) {}
DataReaderFromMemory::DataReaderFromMemory(const unsigned char*& mem, size_t size)
    : mem_(mem), end_(mem + size) {}
DataReaderFromMemory::~DataReaderFromMemory() = default;

int DataReaderFromMemory::scan(const char* format, void* p) const {
  size_t consumed = 0;
  const int n = ScanText((const char*)mem_, remaining(), format, p, &consumed);
  // mem_ refers to the caller's pointer, so the caller sees the advance.
  if (consumed) mem_ += consumed;
  return n;
}

size_t DataReaderFromMemory::read(void* buf, size_t size) const {
  // An unbounded reader reports SIZE_MAX, so this clamp never applies there and the copy is
  // unchecked.
  if (size > remaining()) size = remaining();
  memcpy(buf, mem_, size);
  mem_ += size;
  return size;
}

size_t DataReaderFromMemory::reference(size_t size, const void** buf) const {
  // A request too large fails whole: it returns 0 and leaves both the pointer and `buf` untouched.
  if (size > remaining()) return 0;
  *buf = mem_;
  mem_ += size;
  return size;
}

size_t DataReaderFromMemory::remaining() const { return end_ ? (size_t)(end_ - mem_) : SIZE_MAX; }

}  // namespace ncnn
