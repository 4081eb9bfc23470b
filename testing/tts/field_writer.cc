/*
 * Broken counts each field name's occurrences and, when an occurrence is listed in the breaks,
 * writes its replacement bytes; Take returns the section and restarts both the writer and the
 * counts.
 */
#include "testing/tts/field_writer.h"

#include <utility>

namespace tamrel::kelvora::tts::test {

bool FieldWriter::Broken(const char* field) {
  if (breaks_.empty())
    return false;
  const size_t index = counts_[field]++;
  auto it = breaks_.find({field, index});
  if (it == breaks_.end())
    return false;
  out_.Bytes(it->second);
  return true;
}

std::string FieldWriter::Take() {
  std::string bytes = std::move(out_).bytes();
  out_ = SectionWriter();
  counts_.clear();
  return bytes;
}

}  // namespace tamrel::kelvora::tts::test
