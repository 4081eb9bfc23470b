// The Jieba segmenter against Debian's python3-jieba running the same method
// on the same data (its lexicon, tags and models converted into the pack by
// jieba_pack_sections.py), over the pure-Han runs of Debian's fortunes-zh and
// seeded random strings of the model's characters, cut by jieba_oracle.py at
// build time; and the max-match segmenter on the same pack, whose phrases are
// the oracle's words.
#include <algorithm>
#include <cstdio>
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
#include "testing/tts/chinese_pack_writer.h"
#include "testing/tts/jieba_data_pack.h"

namespace tamrel::kelvora::tts::test {
namespace {

// One text and what the oracle made of it.
struct OracleRow {
  std::string text;
  std::vector<std::string> cut;
  std::vector<std::string> search;
  std::vector<std::string> tagged;  // word_tag
  // The same from jieba with the emission added after the choice of
  // predecessor, as the segmenter does (see jieba_oracle.py).
  std::vector<std::string> tagged_emission_after_max;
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

struct Shared {
  std::string error;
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
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(shared_->error, ""); }

  static std::string Prepare(Shared* s) {
    std::string oracle;
    if (!base::ReadFileToString(base::FilePath(JiebaSectionsDir() + "/oracle.txt"), &oracle))
      return "no oracle cuts in " + JiebaSectionsDir();
    std::vector<std::string> lines = SplitOn(oracle, '\n');
    lines.pop_back();
    for (const std::string& line : lines) {
      const std::vector<std::string> columns = SplitOn(line, '\t');
      if (columns.size() != 5)
        return "a malformed oracle line";
      s->rows.push_back({columns[0], SplitOn(columns[1], '/'), SplitOn(columns[2], '/'),
                         SplitOn(columns[3], '/'), SplitOn(columns[4], '/')});
    }

    // The pack: jieba's sections, and the oracle's words as phrases.
    ChinesePackWriter writer;
    writer.characters = {{U'中', {"zhong1"}}};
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
    return LoadJiebaDataPack(writer, &s->pack);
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

TEST_F(JiebaOracleTest, TagsAsJiebaWordForWord) {
  JiebaSegmenter segmenter;
  ASSERT_EQ(segmenter.Initialize(&shared_->pack), 0);
  EXPECT_EQ(Joined(shared_->rows[0].tagged), "我_r/来到_v/北京_ns/清华大学_nt");

  // Differences from jieba itself, all of one kind: where a character's
  // emission is the floor, jieba adds it before comparing predecessors, the
  // floor absorbs their scores and the greater state wins the tie; the
  // segmenter compares first. Each such row must match jieba with that one
  // change, and every other row jieba itself.
  std::vector<std::string> differences;
  size_t floor_ties = 0;
  std::vector<TaggedSpan> tagged;
  for (const OracleRow& row : shared_->rows) {
    std::vector<Utf8CodePoint> cps;
    ASSERT_EQ(DecodeUtf8(row.text, &cps), 0);
    ASSERT_EQ(segmenter.SegmentWithPos(row.text, cps, 0, cps.size(), &tagged), 0) << row.text;
    std::vector<std::string> words;
    for (const TaggedSpan& span : tagged)
      words.push_back(Words(row.text, cps, {{span.begin, span.end}})[0] + "_" + span.tag);
    if (words != row.tagged_emission_after_max)
      differences.push_back(Joined(words) + " | jieba " + Joined(row.tagged));
    if (row.tagged != row.tagged_emission_after_max) {
      ++floor_ties;
      std::printf("floor tie in jieba: %s | %s\n", Joined(row.tagged).c_str(),
                  Joined(words).c_str());
    }
  }
  std::printf("%zu of %zu texts differ from jieba through floor ties\n", floor_ties,
              shared_->rows.size());
  EXPECT_LT(floor_ties, shared_->rows.size() / 50);
  EXPECT_TRUE(differences.empty()) << differences.size() << " differences, the first: "
                                   << differences[0];
}

// Random mixes of the oracle's Han text with letters, digits, punctuation
// and CJK code points outside the segmenter's Han range.
TEST_F(JiebaOracleTest, TaggedWordsCoverRandomRanges) {
  JiebaSegmenter segmenter;
  ASSERT_EQ(segmenter.Initialize(&shared_->pack), 0);
  const std::vector<std::string> others = {"a", "Z", "7", "，", "。", " ", "〇", "\xE4\xB6\xB5",
                                           "\xF0\x9F\x98\x80"};
  std::mt19937 random(4242);
  std::vector<TaggedSpan> tagged;
  size_t words_seen = 0;
  for (int round = 0; round < 10000; ++round) {
    std::string text;
    for (size_t pieces = 1 + random() % 6; pieces > 0; --pieces) {
      text += random() % 3 ? shared_->rows[random() % shared_->rows.size()].text
                           : others[random() % others.size()];
    }
    std::vector<Utf8CodePoint> cps;
    ASSERT_EQ(DecodeUtf8(text, &cps), 0);
    const size_t begin = random() % (cps.size() + 1);
    const size_t end = begin + random() % (cps.size() - begin + 1);
    ASSERT_EQ(segmenter.SegmentWithPos(text, cps, begin, end, &tagged), 0) << text;
    size_t at = begin;
    for (const TaggedSpan& span : tagged) {
      ASSERT_EQ(span.begin, at) << text;
      ASSERT_GT(span.end, span.begin) << text;
      ASSERT_FALSE(span.tag.empty());
      if (!IsJiebaHan(cps[span.begin].codepoint))
        EXPECT_EQ(span.tag, "x");
      at = span.end;
    }
    EXPECT_EQ(at, end) << text;
    words_seen += tagged.size();
  }
  EXPECT_GT(words_seen, 20000u);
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
