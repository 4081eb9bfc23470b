#include "testing/tts/section_layout.h"

#include <memory>
#include <vector>

namespace tamrel::kelvora::tts::test {

SectionLayout::SectionLayout(const std::map<uint32_t, std::string>& sections, uint32_t last) {
  // A lead-in like a pack header, so no section starts at offset 0.
  constexpr size_t kLeadIn = 16;
  size_t total = kLeadIn;
  for (const auto& [id, bytes] : sections)
    total += bytes.size();
  // Sized exactly: the vector owns no byte past the last section.
  auto buffer = std::make_shared<std::vector<uint8_t>>();
  buffer->reserve(total);
  buffer->resize(kLeadIn);
  auto place = [&](uint32_t id, const std::string& bytes) {
    placed_[id] = ResourceSection{buffer, buffer->size(), bytes.size()};
    const auto* first = reinterpret_cast<const uint8_t*>(bytes.data());
    buffer->insert(buffer->end(), first, first + bytes.size());
  };
  for (const auto& [id, bytes] : sections) {
    if (id != last)
      place(id, bytes);
  }
  if (auto it = sections.find(last); it != sections.end())
    place(it->first, it->second);
}

bool SectionLayout::Find(uint32_t id, ResourceSection* out) const {
  *out = ResourceSection{};
  auto it = placed_.find(id);
  if (it == placed_.end())
    return false;
  *out = it->second;
  return true;
}

}  // namespace tamrel::kelvora::tts::test
