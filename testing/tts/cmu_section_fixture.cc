/*
 * Loads a build-made CMU section and its pronunciation listing into the fixture. It first checks
 * that the vocabulary file next to the section folder equals the code's phoneme vocabulary, and
 * returns false when a file is missing or differs, a listing line has no tab, or the listing
 * yields no entries.
 */
#include "testing/tts/cmu_section_fixture.h"

#include <fstream>
#include <sstream>

#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/english_resource_pack.h"
#include "testing/base/source_paths.h"

namespace tamrel::kelvora::tts::test {

bool ReadCmuSection(CmuSectionFixture* out) {
  std::string vocabulary;
  // Joined by single spaces with none leading, so symbols A, B and C become "A B C".
  for (std::string_view symbol : kEnglishPhonemeVocabulary)
    vocabulary += (vocabulary.empty() ? "" : " ") + std::string(symbol);
  // The vocabulary the build converted into must be the code's.
  const base::FilePath dir(base::test::BuildPath(KELVORA_CMU_SECTION_DIR));
  std::string converted_into;
  if (!base::ReadFileToString(dir.DirName().Append("cmu_section_vocabulary.txt"),
                              &converted_into) ||
      converted_into != vocabulary || !base::ReadFileToString(dir.Append("cmu_section.bin"),
                                                              &out->section))
    return false;
  const base::FilePath listing = dir.Append("cmu_first.txt");
  std::ifstream in(listing.value());
  out->first_pronunciations.clear();
  out->pronunciations.clear();
  // A line reads word, tab, then id sequences separated by '|': "X\t1 2|3" keeps {1, 2} as the
  // first pronunciation and {{1, 2}, {3}} as all of them.
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos)
      return false;
    std::vector<std::vector<uint16_t>> all;
    std::istringstream sequences(line.substr(tab + 1));
    for (std::string sequence; std::getline(sequences, sequence, '|');) {
      std::istringstream numbers(sequence);
      all.emplace_back();
      // Each id is read as unsigned and keeps only its low 16 bits.
      for (unsigned id; numbers >> id;)
        all.back().push_back(static_cast<uint16_t>(id));
    }
    if (all.empty())
      return false;
    out->first_pronunciations.emplace_back(line.substr(0, tab), all.front());
    out->pronunciations.push_back(std::move(all));
  }
  // A listing that failed to open reads no lines, so this returns false.
  return !out->first_pronunciations.empty();
}

}  // namespace tamrel::kelvora::tts::test
