/*
 * Builds Chinese packs whose three Jieba sections are the converted files from the build tree, and
 * whose other sections come from a ChinesePackWriter. JiebaDataSections does the shared work.
 * LoadJiebaDataPack feeds the result straight to the Chinese loader through its test peer, and
 * BuildJiebaDataPack archives it through PackBuilder. The fortune helpers pull runs of Han text
 * from the system's Chinese fortunes file for long-input tests.
 */
#include "testing/tts/jieba_data_pack.h"

#include <map>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/jieba_segmenter.h"
#include "testing/base/source_paths.h"

namespace tamrel::kelvora::tts::test {

std::string JiebaSectionsDir() {
  return base::test::BuildPath("testing/tts/jieba_sections");
}

namespace {

// `writer`'s sections with the three Jieba sections replaced; "" on success,
// else what went wrong.
std::string JiebaDataSections(ChinesePackWriter writer, std::map<uint32_t, std::string>* sections) {
  // All three files must read. If any fails, the error names the folder and `sections` is left
  // untouched.
  const std::string dir = JiebaSectionsDir();
  std::string lexicon, hmm, pos;
  if (!base::ReadFileToString(base::FilePath(dir + "/lexicon.bin"), &lexicon) ||
      !base::ReadFileToString(base::FilePath(dir + "/hmm.bin"), &hmm) ||
      !base::ReadFileToString(base::FilePath(dir + "/pos.bin"), &pos))
    return "no converted jieba sections in " + dir;
  // Stand-ins that only have to be well formed: they are replaced below.
  writer.lexicon = {{"中", 1, "n"}};
  for (int state = 0; state < 4; ++state)
    writer.hmm_emissions[state] = {{U'中', -1.0}};
  writer.pos_states = {{3, "n", -1.0}};
  writer.pos_transitions.clear();
  writer.pos_emissions.clear();
  writer.pos_characters.clear();
  *sections = writer.Sections();
  (*sections)[kJiebaLexiconSection] = lexicon;
  (*sections)[kJiebaHmmSection] = hmm;
  (*sections)[kJiebaPosModelSection] = pos;
  return "";
}

}  // namespace

std::string LoadJiebaDataPack(ChinesePackWriter writer, ChineseResourcePack* pack) {
  std::map<uint32_t, std::string> sections;
  // A non-empty error from the section step is passed on as it stands.
  if (std::string error = JiebaDataSections(std::move(writer), &sections); !error.empty())
    return error;
  // Any non-zero status from the loader counts as failure.
  if (ChineseResourcePackTestPeer::Load(pack, sections) != 0)
    return "the Chinese tables did not load";
  return "";
}

std::unique_ptr<CommonResourcePack> BuildJiebaDataPack(ChinesePackWriter writer,
                                                       const base::FilePath& folder) {
  std::map<uint32_t, std::string> sections;
  // The error text is dropped here; callers only see null.
  if (!JiebaDataSections(std::move(writer), &sections).empty())
    return nullptr;
  PackBuilder builder(folder);
  // Build adds placeholders only for required ids missing from this map, so every section given
  // here is kept.
  for (auto& [id, bytes] : sections)
    builder.Add(id, std::move(bytes));
  return builder.Build();
}

std::string FortuneHanLines() {
  std::string fortunes;
  // A missing or unreadable file gives an empty string, which FortuneHanRuns treats as no runs.
  if (!base::ReadFileToString(base::FilePath("/usr/share/games/fortunes/chinese"), &fortunes))
    return "";
  std::vector<Utf8CodePoint> cps;
  std::string lines;
  std::string run;
  size_t start = 0;
  while (start < fortunes.size()) {
    size_t end = fortunes.find('\n', start);
    if (end == std::string::npos)
      end = fortunes.size();
    const std::string line = fortunes.substr(start, end - start);
    start = end + 1;
    // A line that does not decode as UTF-8 is skipped whole.
    if (DecodeUtf8(line, &cps) != 0)
      continue;
    // The index runs one past the last code point, so a run that reaches the end of the line is
    // still flushed. Any code point that is not Jieba Han ends the current run, so one line can
    // give several runs.
    for (size_t i = 0; i <= cps.size(); ++i) {
      if (i < cps.size() && IsJiebaHan(cps[i].codepoint)) {
        run += line.substr(cps[i].byte_offset, cps[i].byte_length);
      } else if (!run.empty()) {
        lines += run + "\n";
        run.clear();
      }
    }
  }
  return lines;
}

std::vector<std::string> FortuneHanRuns(size_t characters) {
  const std::string lines = FortuneHanLines();
  std::vector<std::string> runs;
  std::vector<Utf8CodePoint> cps;
  size_t count = 0;
  // With no lines the loop never starts, so `characters` 0 or a missing file both give an empty
  // vector.
  for (size_t start = 0; !lines.empty() && count < characters;) {
    const size_t end = lines.find('\n', start);
    // Past the last newline the scan wraps to the first run, repeating runs until enough code
    // points are counted.
    if (end == std::string::npos) {
      start = 0;
      continue;
    }
    runs.push_back(lines.substr(start, end - start));
    start = end + 1;
    // The runs come from lines that decoded, so the status is not checked; cps.size() is the run's
    // code-point count.
    DecodeUtf8(runs.back(), &cps);
    count += cps.size();
  }
  return runs;
}

}  // namespace tamrel::kelvora::tts::test
