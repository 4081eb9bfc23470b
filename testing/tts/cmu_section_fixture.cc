#include "testing/tts/cmu_section_fixture.h"

#include <fstream>
#include <sstream>

#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_resource_pack.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"

namespace tamrel::kelvora::tts::test {

bool MakeCmuSection(const base::FilePath& folder, CmuSectionFixture* out) {
  std::string vocabulary;
  for (std::string_view symbol : kEnglishPhonemeVocabulary)
    vocabulary += std::string(symbol) + " ";
  const base::FilePath section = folder.Append("cmu_section.bin");
  const base::FilePath listing = folder.Append("cmu_first.txt");
  if (!tamrel::test::RunProgram({"/usr/bin/python3",
                                 base::test::SourcePath(KELVORA_CMU_PACK_SECTION), "--vocabulary",
                                 vocabulary, section.value(), listing.value()},
                                folder.Append("converter.log").value()) ||
      !base::ReadFileToString(section, &out->section))
    return false;
  std::ifstream in(listing.value());
  out->first_pronunciations.clear();
  out->pronunciations.clear();
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos)
      return false;
    std::vector<std::vector<uint16_t>> all;
    std::istringstream sequences(line.substr(tab + 1));
    for (std::string sequence; std::getline(sequences, sequence, '|');) {
      std::istringstream numbers(sequence);
      all.emplace_back();
      for (unsigned id; numbers >> id;)
        all.back().push_back(static_cast<uint16_t>(id));
    }
    if (all.empty())
      return false;
    out->first_pronunciations.emplace_back(line.substr(0, tab), all.front());
    out->pronunciations.push_back(std::move(all));
  }
  return !out->first_pronunciations.empty();
}

}  // namespace tamrel::kelvora::tts::test
