/*
 * Loads the enciphered common resource archive into one shared byte buffer and indexes the
 * sections inside it. Load deciphers the archive, then checks the 32-byte header, a directory of
 * 32-byte entries whose sections must follow one another back to back to the end of the file, and
 * the manifest section's two strings. Only when every check passes does it keep the buffer and the
 * section list, so data_ and sections_ are set together or not at all. FindSection then returns
 * views that share ownership of that buffer, and each rejection is logged once before -1 is
 * returned.
 */
#include "sdk/kelvora/tts/offline/internal/resources/common_resource_pack.h"

#include <algorithm>
#include <string_view>

#include "platform/base/files/file_path.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/frontend/string_differs.h"
#include "sdk/kelvora/tts/offline/internal/resources/binary_reader.h"
#include "sdk/kelvora/tts/offline/internal/resources/common_resource_archive.h"

namespace tamrel::kelvora::tts {

namespace {

constexpr uint32_t kArchiveKeyId = 1;
constexpr uint64_t kArchiveLimitBytes = 134217728;
constexpr std::string_view kMagic = "COMNRES1";
constexpr uint32_t kVersion = 1;
// The header is 8 magic bytes, then version, header size, file size (64-bit), section count and
// directory offset: 8 + 4 + 4 + 8 + 4 + 4 = 32 bytes.
constexpr uint64_t kHeaderBytes = 32;
// Each directory entry holds id, format, offset (64-bit), size (64-bit) and two reserved 32-bit
// words: 4 + 4 + 8 + 8 + 4 + 4 = 32 bytes.
constexpr uint64_t kEntryBytes = 32;
constexpr uint32_t kFormat = 1;
// The 16 non-optional ids plus up to the 3 optional ones give the 16 to 19 range that the header's
// count must fall in.
constexpr uint32_t kMinSections = 16;
constexpr uint32_t kMaxSections = 19;
constexpr uint32_t kRequiredSections = 16;
constexpr char kManifestName[] = "kelvora-common-resources";
constexpr char kManifestVersion[] = "common_resources.pack/v1";

// Every id a directory entry may carry; an entry with any other id rejects the whole pack.
constexpr uint32_t kKnownSections[] = {
    kPackManifestSection,       kChineseManifestSection,
    kChineseCharacterDictionarySection, kChinesePhraseDictionarySection,
    kJiebaLexiconSection,       kJiebaHmmSection,
    kJiebaPosModelSection,      kToneSandhiSection,
    kPolyphoneRulesSection,     kEnglishManifestSection,
    kEnglishUnicodeMappingSection, kEnglishDictionarySection,
    kEnglishHomographsSection,  kEnglishSimpleRulesSection,
    kCmuDictionarySection,      kEnglishOovModelSection,
    kEnglishExtraDictionarySection1, kEnglishExtraDictionarySection2,
    kTextNormalisationSection,
};

bool IsKnownSection(uint32_t id) {
  return std::find(std::begin(kKnownSections), std::end(kKnownSections), id) !=
         std::end(kKnownSections);
}

// The three ids that may be absent; every other known id counts toward kRequiredSections.
bool IsOptionalSection(uint32_t id) {
  return id == kPolyphoneRulesSection || id == kEnglishExtraDictionarySection1 ||
         id == kEnglishExtraDictionarySection2;
}

// Logs a failed load's reason once; -1 for Load to return.
int32_t LoadFailed(int line, const char* reason) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, line, "%s", reason);
  return -1;
}

}  // namespace

int32_t CommonResourcePack::Load(const std::string& path) {
  // An already loaded pack returns before even the empty-path check, so a second call reads and
  // logs nothing.
  if (data_)
    return 0;
  if (path.empty()) {
    return LoadFailed(__LINE__, "common resource pack path must not be empty");
  }
  // Deciphered into a local buffer that is moved into data_ only at the end, so a failed load
  // leaves the object unloaded and a later call can try again.
  auto data = std::make_shared<std::vector<uint8_t>>();
  if (!DecryptResourceArchive(kArchiveKeyId, base::FilePath(path), true, kArchiveLimitBytes,
                              data.get())) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "failed to decrypt common resources: %s",
                  path.c_str());
    return -1;
  }
  if (data->empty()) {
    return LoadFailed(__LINE__, "common resource pack data must not be empty");
  }
  if (data->size() < kHeaderBytes) {
    return LoadFailed(__LINE__, "invalid common_resources.pack: header is truncated");
  }

  BinaryReader header(*data, 0, kHeaderBytes);
  std::string magic;
  uint32_t version = 0;
  uint32_t header_size = 0;
  uint64_t file_size = 0;
  uint32_t section_count = 0;
  uint32_t directory_offset = 0;
  // Reads the six header fields in order and rejects any that disagree with the fixed layout;
  // file_size must equal the deciphered length exactly, so one byte more or one byte less fails
  // here.
  if (!header.ReadBytes(kMagic.size(), &magic) || !header.ReadU32(&version) ||
      !header.ReadU32(&header_size) || !header.ReadU64(&file_size) ||
      !header.ReadU32(&section_count) || !header.ReadU32(&directory_offset) ||
      !header.AtEnd() || magic != kMagic || version != kVersion ||
      header_size != kHeaderBytes || file_size != data->size() ||
      section_count < kMinSections || section_count > kMaxSections ||
      directory_offset != kHeaderBytes) {
    return LoadFailed(__LINE__, "invalid common_resources.pack: header mismatch");
  }
  // At most 19 entries, so at most 608 bytes; file_size - kHeaderBytes cannot wrap because
  // file_size equals the data size, already checked to be at least 32.
  const uint64_t directory_bytes = kEntryBytes * section_count;
  if (directory_bytes > file_size - kHeaderBytes) {
    return LoadFailed(__LINE__, "invalid common_resources.pack: section directory is truncated");
  }

  std::vector<Section> sections;
  sections.reserve(section_count);
  // Sections must follow the directory with no gap or overlap: each entry's offset must equal the
  // end of the one before. With 16 entries the first section starts at 32 + 32 * 16 = 544.
  uint64_t expected = directory_offset + directory_bytes;
  uint32_t required = 0;
  BinaryReader directory(*data, kHeaderBytes, directory_bytes);
  for (uint32_t i = 0; i < section_count; ++i) {
    Section section{};
    uint32_t format = 0;
    uint32_t reserved_a = 0;
    uint32_t reserved_b = 0;
    // The second reserved word must be zero; the first is read but not checked. The last two
    // conditions keep offset + size inside the file without computing a sum that could overflow.
    if (!directory.ReadU32(&section.id) || !directory.ReadU32(&format) ||
        !directory.ReadU64(&section.offset) || !directory.ReadU64(&section.size) ||
        !directory.ReadU32(&reserved_a) || !directory.ReadU32(&reserved_b) ||
        !IsKnownSection(section.id) || format != kFormat || reserved_b != 0 ||
        section.size == 0 || section.offset != expected || expected > file_size ||
        section.size > file_size - expected) {
      return LoadFailed(__LINE__, "invalid common_resources.pack: invalid section directory entry");
    }
    // A repeated id fails even when both copies are otherwise valid entries.
    if (std::any_of(sections.begin(), sections.end(),
                    [&](const Section& known) { return known.id == section.id; })) {
      return LoadFailed(__LINE__, "invalid common_resources.pack: duplicate section");
    }
    sections.push_back(section);
    expected += section.size;
    if (!IsOptionalSection(section.id))
      ++required;
  }
  // expected must land exactly on the file end, so no trailing bytes are allowed. Known ids plus
  // no duplicates plus 16 non-optional entries means all required sections are present; replacing
  // tone sandhi with polyphone rules keeps 16 entries but gives required = 15 and fails.
  if (!directory.AtEnd() || expected != file_size || required != kRequiredSections) {
    return LoadFailed(__LINE__, "invalid common_resources.pack: required section set mismatch");
  }

  // kPackManifestSection is not optional, so after the required-count check this lookup finds it.
  const auto manifest =
      std::find_if(sections.begin(), sections.end(),
                   [](const Section& section) { return section.id == kPackManifestSection; });
  if (manifest == sections.end()) {
    return LoadFailed(__LINE__, "invalid common_resources.pack: manifest section is absent");
  }
  // The manifest must hold exactly two strings, the pack name and then the format version, with
  // nothing after them.
  BinaryReader manifest_reader(*data, manifest->offset, manifest->size);
  std::string name;
  std::string name_version;
  if (!manifest_reader.ReadString(&name) || !manifest_reader.ReadString(&name_version) ||
      StringDiffersFromCString(name, kManifestName) ||
      StringDiffersFromCString(name_version, kManifestVersion) || !manifest_reader.AtEnd()) {
    return LoadFailed(__LINE__, "invalid common_resources.pack: manifest mismatch");
  }

  // Commit point: only from here on does the object count as loaded.
  data_ = std::move(data);
  sections_ = std::move(sections);
  OfflineTtsLog(kOfflineTtsInfo, __FILE__, __LINE__,
                "Loaded common resource pack: %zu sections, %zu bytes", sections_.size(),
                data_->size());
  return 0;
}

bool CommonResourcePack::FindSection(uint32_t id, ResourceSection* out) const {
  if (!out)
    return false;
  *out = ResourceSection();
  if (!data_ || sections_.empty())
    return false;
  for (const Section& section : sections_) {
    if (section.id == id) {
      *out = {data_, section.offset, section.size};
      return true;
    }
  }
  return false;
}

}  // namespace tamrel::kelvora::tts
