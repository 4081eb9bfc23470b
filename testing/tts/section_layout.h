// Lays sections out one after another in one exactly sized buffer, as a pack
// holds them, for loaders fed straight from memory (tables too large, or
// packs too many, for the archive script). The section named `last` goes at
// the very end, so AddressSanitizer sees any read past it.
#ifndef TESTING_TTS_SECTION_LAYOUT_H_
#define TESTING_TTS_SECTION_LAYOUT_H_

#include <cstdint>
#include <map>
#include <string>

#include "sdk/kelvora/tts/offline/internal/resources/common_resource_pack.h"

namespace tamrel::kelvora::tts::test {

class SectionLayout {
 public:
  // `sections`: id to bytes; `last` 0 for none.
  explicit SectionLayout(const std::map<uint32_t, std::string>& sections, uint32_t last = 0);

  // As CommonResourcePack::FindSection.
  bool Find(uint32_t id, ResourceSection* out) const;

 private:
  std::map<uint32_t, ResourceSection> placed_;
};

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_SECTION_LAYOUT_H_
