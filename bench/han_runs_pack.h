// The common pack of the Chinese frontend's benchmarks over fortune runs:
// python3-jieba's lexicon and models, a made-up reading for every character of
// the runs, and the runs' Jieba words of two to four characters as phrases.
#ifndef BENCH_HAN_RUNS_PACK_H_
#define BENCH_HAN_RUNS_PACK_H_

#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/han_runs.h"
#include "platform/base/files/file_util.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_resource_pack.h"
#include "sdk/kelvora/tts/offline/internal/frontend/jieba_segmenter.h"

namespace tamrel::bench {

inline kelvora::tts::test::ChinesePackWriter HanRunsPackWriter(
    const std::vector<HanRun>& runs, const kelvora::tts::JiebaSegmenter& jieba) {
  static const char* const kReadings[] = {"zhang1", "an4",  "yi2",  "xue3",
                                          "ma5",    "shi4", "guo2", "er2"};
  kelvora::tts::test::ChinesePackWriter writer;
  std::map<uint32_t, std::vector<std::string>> characters = {{U'了', {"liao3", "le5"}}};
  std::map<std::string, std::vector<std::string>> phrases;
  std::vector<kelvora::tts::CodepointSpan> words;
  for (const HanRun& run : runs) {
    for (const kelvora::tts::Utf8CodePoint& cp : run.codepoints)
      characters.try_emplace(cp.codepoint, std::vector<std::string>{kReadings[cp.codepoint % 8]});
    jieba.Segment(run.text, run.codepoints, 0, run.codepoints.size(), &words);
    for (const kelvora::tts::CodepointSpan& word : words) {
      if (word.end - word.begin < 2 || word.end - word.begin > 4)
        continue;
      std::vector<std::string> readings;
      for (size_t k = word.begin; k < word.end; ++k)
        readings.push_back(kReadings[run.codepoints[k].codepoint % 8]);
      const size_t from = run.codepoints[word.begin].byte_offset;
      const size_t to = word.end < run.codepoints.size() ? run.codepoints[word.end].byte_offset
                                                         : run.text.size();
      phrases.try_emplace(run.text.substr(from, to - from), std::move(readings));
    }
  }
  writer.characters.assign(characters.begin(), characters.end());
  writer.phrases.assign(phrases.begin(), phrases.end());
  writer.polyphone_rules = {{"了", "ul", "le5"}};
  writer.sandhi_lists = {{{"东西", "先生", "事情", "地方", "时候"}, {"男子"}}};
  return writer;
}

// Jieba alone over python3-jieba's data, loaded into `pack` and `jieba`, and
// the common pack of the runs built in a scratch folder; null when the data
// or a loader failed.
inline std::unique_ptr<kelvora::tts::CommonResourcePack> BuildHanRunsPack(
    const std::vector<HanRun>& runs, kelvora::tts::ChineseResourcePack* pack,
    kelvora::tts::JiebaSegmenter* jieba) {
  kelvora::tts::test::ChinesePackWriter jieba_only;
  jieba_only.characters = {{U'中', {"zhong1"}}};
  jieba_only.sandhi_lists = {{{"东西"}, {"男子"}}};
  if (runs.empty() || !kelvora::tts::test::LoadJiebaDataPack(jieba_only, pack).empty() ||
      jieba->Initialize(pack) != 0)
    return nullptr;
  const base::FilePath dir("/tmp/han_runs_pack_" + std::to_string(getpid()));
  base::CreateDirectory(dir);
  std::unique_ptr<kelvora::tts::CommonResourcePack> common =
      kelvora::tts::test::BuildJiebaDataPack(HanRunsPackWriter(runs, *jieba), dir);
  base::DeletePathRecursively(dir);
  return common;
}

}  // namespace tamrel::bench

#endif  // BENCH_HAN_RUNS_PACK_H_
