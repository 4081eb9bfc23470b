// A Chinese pack whose Jieba lexicon, segmentation model and part-of-speech
// model are Debian python3-jieba's own, converted at build time by
// jieba_pack_sections.py (target tts_jieba_sections), and whose other
// sections come from a ChinesePackWriter.
#ifndef TESTING_TTS_JIEBA_DATA_PACK_H_
#define TESTING_TTS_JIEBA_DATA_PACK_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"
#include "sdk/kelvora/tts/offline/internal/frontend/chinese_resource_pack.h"
#include "testing/tts/chinese_pack_writer.h"

namespace tamrel::kelvora::tts::test {

// The folder of the converted sections in the build tree.
std::string JiebaSectionsDir();

// Loads `writer`'s sections into `pack` with the three Jieba sections
// replaced (its own Jieba tables are ignored; empty ones are fine). "" on
// success, else what went wrong.
std::string LoadJiebaDataPack(ChinesePackWriter writer, ChineseResourcePack* pack);

// The same sections in a common resource pack archived in `folder`; null
// when the sections are missing or the pack does not build.
std::unique_ptr<CommonResourcePack> BuildJiebaDataPack(ChinesePackWriter writer,
                                                       const base::FilePath& folder);

// The maximal runs of Jieba Han characters of Debian fortunes-zh's Chinese
// fortunes, one per line, in file order; empty when the file is missing.
std::string FortuneHanLines();

// Those runs in file order, starting again from the first, until they hold at
// least `characters` code points; empty when the file is missing.
std::vector<std::string> FortuneHanRuns(size_t characters);

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_JIEBA_DATA_PACK_H_
