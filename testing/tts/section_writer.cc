/*
 * Appends values to one growing byte string, each method returning the writer so calls chain; the
 * string methods check the length against their prefix before writing anything, and BytewiseLess
 * gives the key order that SortByKey applies.
 */
#include "testing/tts/section_writer.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace tamrel::kelvora::tts::test {

// Emits the low `width` bytes, least significant first: 0xBEEF at width 2 gives EF, then BE.
SectionWriter& SectionWriter::Little(uint64_t value, int width) {
  for (int k = 0; k < width; ++k)
    bytes_.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
  return *this;
}

SectionWriter& SectionWriter::F32(float value) {
  return U32(std::bit_cast<uint32_t>(value));
}

SectionWriter& SectionWriter::F64(double value) {
  return U64(std::bit_cast<uint64_t>(value));
}

SectionWriter& SectionWriter::String8(std::string_view text) {
  if (text.size() > UINT8_MAX)
    abort();
  return U8(static_cast<uint8_t>(text.size())).Bytes(text);
}

SectionWriter& SectionWriter::String16(std::string_view text) {
  if (text.size() > UINT16_MAX)
    abort();
  return U16(static_cast<uint16_t>(text.size())).Bytes(text);
}

SectionWriter& SectionWriter::String32(std::string_view text) {
  if (text.size() > UINT32_MAX)
    abort();
  return U32(static_cast<uint32_t>(text.size())).Bytes(text);
}

SectionWriter& SectionWriter::Bytes(std::string_view bytes) {
  bytes_.append(bytes);
  return *this;
}

bool BytewiseLess(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  // memcmp compares as unsigned char, so "é" (lead 0xC3) sorts after "Z"; a zero common length
  // skips the call, and on a shared prefix the shorter key comes first.
  const int order = common == 0 ? 0 : memcmp(a.data(), b.data(), common);
  return order != 0 ? order < 0 : a.size() < b.size();
}

}  // namespace tamrel::kelvora::tts::test
