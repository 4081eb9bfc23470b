// Writes the bytes of a resource pack section for tests: little-endian
// integers, floats by their bit pattern (so NaN and infinities go in as
// given), strings with a u8, u16 or u32 length prefix, and raw bytes. It knows
// no section format; the per-language pack writers build on it. A length
// that does not fit its prefix ends the process: tests write what they mean.
#ifndef TESTING_TTS_SECTION_WRITER_H_
#define TESTING_TTS_SECTION_WRITER_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrel::kelvora::tts::test {

class SectionWriter {
 public:
  SectionWriter& U8(uint8_t value) { return Little(value, 1); }
  SectionWriter& U16(uint16_t value) { return Little(value, 2); }
  SectionWriter& U32(uint32_t value) { return Little(value, 4); }
  SectionWriter& U64(uint64_t value) { return Little(value, 8); }
  SectionWriter& F32(float value);
  SectionWriter& F64(double value);
  SectionWriter& String8(std::string_view text);
  SectionWriter& String16(std::string_view text);
  SectionWriter& String32(std::string_view text);
  SectionWriter& Bytes(std::string_view bytes);

  const std::string& bytes() const& { return bytes_; }
  std::string bytes() && { return std::move(bytes_); }
  size_t size() const { return bytes_.size(); }

 private:
  SectionWriter& Little(uint64_t value, int width);

  std::string bytes_;
};

// Unsigned bytewise order, as the packs sort their keys: "Z" < "a" < "é" < "中".
bool BytewiseLess(std::string_view a, std::string_view b);

// Sorts keyed entries by their keys in bytewise order, keeping the order of
// equal keys.
template <typename Value>
void SortByKey(std::vector<std::pair<std::string, Value>>* entries) {
  std::stable_sort(entries->begin(), entries->end(),
                   [](const auto& a, const auto& b) { return BytewiseLess(a.first, b.first); });
}

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_SECTION_WRITER_H_
