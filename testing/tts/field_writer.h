// Writes a section field by field, each field named, and replaces chosen
// occurrences of a field with other bytes: the pack writers' hook for tests
// that break one field of a valid section at a time. Occurrences are counted
// per name over everything written since the last Take, from 0.
#ifndef TESTING_TTS_FIELD_WRITER_H_
#define TESTING_TTS_FIELD_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "testing/tts/section_writer.h"

namespace tamrel::kelvora::tts::test {

// (field name, occurrence) to the bytes written instead.
using FieldBreaks = std::map<std::pair<std::string, size_t>, std::string>;

class FieldWriter {
 public:
  explicit FieldWriter(const FieldBreaks& breaks) : breaks_(breaks) {}

  void Put(const char* field, std::string_view bytes) {
    if (!Broken(field))
      out_.Bytes(bytes);
  }
  void U8(const char* field, uint8_t value) {
    if (!Broken(field))
      out_.U8(value);
  }
  void U16(const char* field, uint16_t value) {
    if (!Broken(field))
      out_.U16(value);
  }
  void U32(const char* field, uint32_t value) {
    if (!Broken(field))
      out_.U32(value);
  }
  void U64(const char* field, uint64_t value) {
    if (!Broken(field))
      out_.U64(value);
  }
  void F64(const char* field, double value) {
    if (!Broken(field))
      out_.F64(value);
  }
  void String8(const char* field, std::string_view text) {
    if (!Broken(field))
      out_.String8(text);
  }
  void String16(const char* field, std::string_view text) {
    if (!Broken(field))
      out_.String16(text);
  }
  void String32(const char* field, std::string_view text) {
    if (!Broken(field))
      out_.String32(text);
  }

  // Whether this occurrence of `field` is broken; its replacement is then
  // written instead.
  bool Broken(const char* field);

  // The section's bytes; starts the next section.
  std::string Take();

 private:
  const FieldBreaks& breaks_;
  std::map<std::string, size_t, std::less<>> counts_;
  SectionWriter out_;
};

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_FIELD_WRITER_H_
