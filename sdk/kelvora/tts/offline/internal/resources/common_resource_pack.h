// The offline frontend's language resources: "common_resources.pack", the
// one file of the enciphered "common_resources.bin". Load deciphers it,
// checks the framing (header, section directory, manifest) and keeps the
// whole pack in one shared buffer; FindSection hands out sections as views
// of that buffer. Sections keep the bytes alive after the pack is gone.
//
// Load runs once, before any FindSection, on one thread; a loaded pack is
// read-only and FindSection may then run on any thread. Load logs each
// failure once through OfflineTtsLog; FindSection never logs.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_COMMON_RESOURCE_PACK_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_COMMON_RESOURCE_PACK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tamrel::kelvora::tts {

// Section ids of the pack.
inline constexpr uint32_t kPackManifestSection = 0x1;
inline constexpr uint32_t kChineseManifestSection = 0x10001;
inline constexpr uint32_t kChineseCharacterDictionarySection = 0x10002;
inline constexpr uint32_t kChinesePhraseDictionarySection = 0x10003;
inline constexpr uint32_t kJiebaLexiconSection = 0x10004;
inline constexpr uint32_t kJiebaHmmSection = 0x10005;
inline constexpr uint32_t kJiebaPosModelSection = 0x10006;
inline constexpr uint32_t kToneSandhiSection = 0x10007;
inline constexpr uint32_t kPolyphoneRulesSection = 0x10008;  // optional
inline constexpr uint32_t kEnglishManifestSection = 0x20001;
inline constexpr uint32_t kEnglishUnicodeMappingSection = 0x20002;
inline constexpr uint32_t kEnglishDictionarySection = 0x20003;
inline constexpr uint32_t kEnglishHomographsSection = 0x20004;
inline constexpr uint32_t kEnglishSimpleRulesSection = 0x20005;
inline constexpr uint32_t kCmuDictionarySection = 0x20006;
inline constexpr uint32_t kEnglishOovModelSection = 0x20007;
inline constexpr uint32_t kEnglishExtraDictionarySection1 = 0x20008;  // optional
inline constexpr uint32_t kEnglishExtraDictionarySection2 = 0x20009;  // optional
inline constexpr uint32_t kTextNormalisationSection = 0x2000A;

// A section: [offset, offset + size) of the shared pack bytes.
struct ResourceSection {
  std::shared_ptr<const std::vector<uint8_t>> data;
  uint64_t offset = 0;
  uint64_t size = 0;
};

class CommonResourcePack {
 public:
  // `path` names "common_resources.bin" (UTF-8). 0 on success or when a pack
  // is already loaded (then nothing is read); -1 on failure, with nothing
  // kept, so a later call tries again.
  int32_t Load(const std::string& path);

  // Resets `out` first; false when `out` is null, nothing is loaded or no
  // section has `id`.
  bool FindSection(uint32_t id, ResourceSection* out) const;

 private:
  struct Section {
    uint32_t id;
    uint64_t offset;
    uint64_t size;
  };

  std::shared_ptr<const std::vector<uint8_t>> data_;
  std::vector<Section> sections_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_COMMON_RESOURCE_PACK_H_
