/*
 * Collects sections by id and, at Build, turns them into a recipe for MakeResourceArchive.
 * Required sections not given get one-byte placeholders, and optional ones get them when asked for
 * or when a section is left out. The archive written is then loaded with CommonResourcePack::Load.
 * Add, LeaveOut and AddOptionalSections only record state; Build reads it without changing it.
 */
#include "testing/tts/pack_builder.h"

#include <utility>

#include "platform/base/json/values.h"
#include "testing/tts/resource_archive_fixture.h"
#include "testing/zip/zip_test_support.h"

namespace tamrel::kelvora::tts::test {

namespace {

// The pack manifest (section 1) comes from the script.
constexpr uint32_t kRequiredSections[] = {
    kChineseManifestSection,       kChineseCharacterDictionarySection,
    kChinesePhraseDictionarySection, kJiebaLexiconSection,
    kJiebaHmmSection,              kJiebaPosModelSection,
    kToneSandhiSection,            kEnglishManifestSection,
    kEnglishUnicodeMappingSection, kEnglishDictionarySection,
    kEnglishHomographsSection,     kEnglishSimpleRulesSection,
    kCmuDictionarySection,         kEnglishOovModelSection,
    kTextNormalisationSection,
};

// Filled in only when AddOptionalSections was called or some section was left out.
constexpr uint32_t kOptionalSections[] = {
    kPolyphoneRulesSection,
    kEnglishExtraDictionarySection1,
    kEnglishExtraDictionarySection2,
};

}  // namespace

PackBuilder& PackBuilder::Add(uint32_t id, std::string bytes) {
  sections_[id] = std::move(bytes);
  return *this;
}

PackBuilder& PackBuilder::LeaveOut(uint32_t id) {
  left_out_.insert(id);
  return *this;
}

PackBuilder& PackBuilder::AddOptionalSections() {
  optional_ = true;
  return *this;
}

std::unique_ptr<CommonResourcePack> PackBuilder::Build() const {
  // Build works on a copy so it stays const. emplace never overwrites a section the test gave.
  std::map<uint32_t, std::string> sections = sections_;
  for (uint32_t id : kRequiredSections)
    sections.emplace(id, std::string(1, '\0'));
  // The loader counts the sections before it looks at which they are: with
  // the optional ones in, a missing required one is what it reports.
  if (optional_ || !left_out_.empty()) {
    for (uint32_t id : kOptionalSections)
      sections.emplace(id, std::string(1, '\0'));
  }
  base::Value::List list;
  for (const auto& [id, bytes] : sections) {
    // Left-out ids are skipped after the placeholders go in, so LeaveOut wins even over an Add of
    // the same id.
    if (left_out_.count(id))
      continue;
    base::Value::List section;
    // Each section becomes a two-element list: its id, then its bytes in the form SpecBase64
    // gives.
    section.Append(static_cast<int>(id));
    section.Append(zip::test::SpecBase64(bytes));
    list.Append(std::move(section));
  }
  base::Value::Dict recipe;
  recipe.Set("sections", std::move(list));
  // The script writes the pack manifest only when the test neither gave that section nor left it
  // out.
  recipe.Set("pack_manifest",
             !left_out_.count(kPackManifestSection) && !sections.count(kPackManifestSection));
  // The archive goes to folder/common_resources.bin; the recipe and the log land beside it.
  if (!MakeResourceArchive(std::move(recipe), archive_path()))
    return nullptr;
  auto pack = std::make_unique<CommonResourcePack>();
  // A non-zero status is failure.
  if (pack->Load(archive_path().value()) != 0)
    return nullptr;
  return pack;
}

}  // namespace tamrel::kelvora::tts::test
