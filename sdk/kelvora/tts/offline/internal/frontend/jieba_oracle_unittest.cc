// The Jieba segmenter against Debian's python3-jieba running the same method
// on the same data (its lexicon, tags and models converted into the pack by
// jieba_pack_sections.py), over the pure-Han runs of Debian's fortunes-zh and
// seeded random strings of the model's characters; and the max-match
// segmenter on the same pack, whose phrases are the oracle's words.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/jieba_segmenter.h"
#include "sdk/kelvora/tts/offline/internal/frontend/max_match_segmenter.h"
#include "sdk/kelvora/tts/offline/internal/resources/binary_reader.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"
#include "testing/tts/chinese_pack_writer.h"

namespace tamrel::kelvora::tts::test {
namespace {

constexpr char kFortunes[] = "/usr/share/games/fortunes/chinese";

// One text and what the oracle made of it.
struct OracleRow {
  std::string text;
  std::vector<std::string> cut;
  std::vector<std::string> search;
};

std::vector<std::string> SplitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The text without ANSI escape sequences (ESC [ ... final byte).
std::string StripAnsi(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~'))
        ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// The maximal runs of Han characters of each line, once each.
std::vector<std::string> HanRuns(const std::string& text) {
  std::vector<std::string> runs;
  std::set<std::string> seen;
  for (const std::string& line : SplitOn(StripAnsi(text), '\n')) {
    std::vector<Utf8CodePoint> cps;
    if (DecodeUtf8(line, &cps) != 0)
      continue;
    std::string run;
    for (size_t i = 0; i <= cps.size(); ++i) {
      if (i < cps.size() && IsJiebaHan(cps[i].codepoint)) {
        run += line.substr(cps[i].byte_offset, cps[i].byte_length);
      } else if (!run.empty()) {
        if (seen.insert(run).second)
          runs.push_back(run);
        run.clear();
      }
    }
  }
  return runs;
}

// The Han code points of the segmentation model's emission tables.
std::vector<uint32_t> EmissionCharacters(const std::string& section) {
  const std::vector<uint8_t> data(section.begin(), section.end());
  BinaryReader reader(data, 0, data.size());
  std::string skipped;
  std::set<uint32_t> characters;
  reader.ReadBytes(20 * 8, &skipped);
  for (int state = 0; state < 4; ++state) {
    uint32_t count = 0;
    reader.ReadU32(&count);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t codepoint = 0;
      double log_prob = 0;
      if (reader.ReadU32(&codepoint) && reader.ReadF64(&log_prob) && IsJiebaHan(codepoint))
        characters.insert(codepoint);
    }
  }
  return {characters.begin(), characters.end()};
}

struct Shared {
  std::string error;
  base::FilePath dir;
  std::vector<OracleRow> rows;
  std::set<std::string> phrases;
  size_t max_phrase_chars = 0;
  ChineseResourcePack pack;
};

class JiebaOracleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new Shared;
    shared_->error = Prepare(shared_);
  }
  static void TearDownTestSuite() {
    if (!shared_->dir.empty())
      base::DeletePathRecursively(shared_->dir);
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(shared_->error, ""); }

  static std::string Prepare(Shared* s) {
    const std::string sections = base::test::BuildPath("testing/tts/jieba_sections");
    std::string lexicon, hmm, pos, fortunes;
    if (!base::ReadFileToString(base::FilePath(sections + "/lexicon.bin"), &lexicon) ||
        !base::ReadFileToString(base::FilePath(sections + "/hmm.bin"), &hmm) ||
        !base::ReadFileToString(base::FilePath(sections + "/pos.bin"), &pos))
      return "no converted jieba sections in " + sections;
    if (!base::ReadFileToString(base::FilePath(kFortunes), &fortunes))
      return "no fortunes-zh";
    // A folder of this process in the build tree.
    s->dir = base::FilePath(base::test::BuildPath("sdk/kelvora/tts/offline/internal/frontend") +
                            "/jieba_oracle_" + std::to_string(getpid()));
    base::DeletePathRecursively(s->dir);
    if (!base::CreateDirectory(s->dir))
      return "no work folder";

    std::vector<std::string> texts = {"我来到北京清华大学"};
    for (std::string& run : HanRuns(fortunes))
      texts.push_back(std::move(run));
    const std::vector<uint32_t> characters = EmissionCharacters(hmm);
    std::mt19937 random(1010);
    for (int i = 0; i < 1000; ++i) {
      std::string text;
      for (size_t n = 1 + random() % 40; n > 0; --n)
        text += EncodeUtf8(characters[random() % characters.size()]);
      texts.push_back(text);
    }
    std::string input;
    for (const std::string& text : texts)
      input += text + "\n";
    const base::FilePath input_path = s->dir.Append("input.txt");
    const base::FilePath output_path = s->dir.Append("oracle.txt");
    if (!base::WriteFile(input_path, input))
      return "cannot write the oracle's input";
    if (!tamrel::test::RunProgram({"/usr/bin/python3",
                                   base::test::SourcePath("testing/tts/jieba_oracle.py"),
                                   sections, input_path.value(), output_path.value()},
                                  s->dir.Append("oracle.log").value()))
      return "jieba_oracle.py failed";
    std::string output;
    base::ReadFileToString(output_path, &output);
    std::vector<std::string> lines = SplitOn(output, '\n');
    if (lines.size() != texts.size() + 1)
      return "the oracle answered " + std::to_string(lines.size() - 1) + " of " +
             std::to_string(texts.size()) + " texts";
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::vector<std::string> both = SplitOn(lines[i], '\t');
      if (both.size() != 2)
        return "a malformed oracle line";
      s->rows.push_back({texts[i], SplitOn(both[0], '/'), SplitOn(both[1], '/')});
    }

    // The pack: jieba's sections, and the oracle's words as phrases.
    ChinesePackWriter writer;
    writer.characters = {{U'中', {"zhong1"}}};
    writer.lexicon = {{"中", 1, "n"}};
    for (int state = 0; state < 4; ++state)
      writer.hmm_emissions[state] = {{U'中', -1.0}};
    writer.pos_states = {{3, "n", -1.0}};
    writer.sandhi_lists = {{{"东西"}, {"东西"}}};
    for (const OracleRow& row : s->rows) {
      for (const std::string& word : row.cut) {
        const size_t chars = word.size() / 3;
        if (chars >= 2 && s->phrases.insert(word).second) {
          writer.phrases.push_back({word, std::vector<std::string>(chars, "a1")});
          s->max_phrase_chars = std::max(s->max_phrase_chars, chars);
        }
      }
    }
    // Loaded straight from memory: the archive round trip of 8 MB of
    // sections costs more than the sanitizer lane's time limit leaves.
    std::map<uint32_t, std::string> pack_sections = writer.Sections();
    pack_sections[kJiebaLexiconSection] = lexicon;
    pack_sections[kJiebaHmmSection] = hmm;
    pack_sections[kJiebaPosModelSection] = pos;
    if (ChineseResourcePackTestPeer::Load(&s->pack, pack_sections) != 0)
      return "the Chinese tables did not load";
    return "";
  }

  static Shared* shared_;
};

Shared* JiebaOracleTest::shared_ = nullptr;

std::vector<std::string> Words(const std::string& text, const std::vector<Utf8CodePoint>& cps,
                               const std::vector<CodepointSpan>& spans) {
  std::vector<std::string> words;
  for (const CodepointSpan& span : spans) {
    const size_t from = cps[span.begin].byte_offset;
    const size_t to = span.end == cps.size() ? text.size() : cps[span.end].byte_offset;
    words.push_back(text.substr(from, to - from));
  }
  return words;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : "/") + word;
  return text;
}

TEST_F(JiebaOracleTest, SegmentsAsJiebaWordForWord) {
  JiebaSegmenter segmenter;
  ASSERT_EQ(segmenter.Initialize(&shared_->pack), 0);
  const OracleRow& anchor = shared_->rows[0];
  EXPECT_EQ(Joined(anchor.cut), "我/来到/北京/清华大学");

  std::vector<std::string> differences;
  std::vector<CodepointSpan> spans;
  for (const OracleRow& row : shared_->rows) {
    std::vector<Utf8CodePoint> cps;
    ASSERT_EQ(DecodeUtf8(row.text, &cps), 0);
    ASSERT_EQ(segmenter.Segment(row.text, cps, 0, cps.size(), &spans), 0);
    const std::vector<std::string> cut = Words(row.text, cps, spans);
    ASSERT_EQ(segmenter.SegmentForSearch(row.text, cps, 0, cps.size(), &spans), 0);
    const std::vector<std::string> search = Words(row.text, cps, spans);
    if (cut != row.cut)
      differences.push_back("cut " + Joined(cut) + " | jieba " + Joined(row.cut));
    if (search != row.search)
      differences.push_back("search " + Joined(search) + " | jieba " + Joined(row.search));
  }
  EXPECT_GT(shared_->rows.size(), 20000u);
  EXPECT_TRUE(differences.empty()) << differences.size() << " differences, the first: "
                                   << differences[0];
}

TEST_F(JiebaOracleTest, MaxMatchCoversRangesWithTheLongestPhrases) {
  MaxMatchSegmenter segmenter;
  ASSERT_EQ(segmenter.Initialize(&shared_->pack), 0);
  std::mt19937 random(77);
  std::vector<CodepointSpan> spans;
  size_t phrases_found = 0;
  for (int round = 0; round < 10000; ++round) {
    const OracleRow& row = shared_->rows[random() % shared_->rows.size()];
    std::vector<Utf8CodePoint> cps;
    ASSERT_EQ(DecodeUtf8(row.text, &cps), 0);
    const size_t begin = random() % (cps.size() + 1);
    const size_t end = begin + random() % (cps.size() - begin + 1);
    ASSERT_EQ(segmenter.Segment(row.text, cps, begin, end, &spans), 0);
    size_t at = begin;
    for (const CodepointSpan& span : spans) {
      ASSERT_EQ(span.begin, at) << row.text;
      ASSERT_GT(span.end, span.begin);
      size_t longest = 1;
      for (size_t length = std::min(end - at, shared_->max_phrase_chars); length >= 2; --length) {
        if (shared_->phrases.count(Words(row.text, cps, {{at, at + length}})[0])) {
          longest = length;
          break;
        }
      }
      EXPECT_EQ(span.end - span.begin, longest) << row.text << " at " << at;
      phrases_found += longest > 1;
      at = span.end;
    }
    EXPECT_EQ(at, end);
  }
  EXPECT_GT(phrases_found, 2000u);
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
