// A Chinese pack whose Jieba lexicon, segmentation model and part-of-speech
// model are Debian python3-jieba's own, converted at build time by
// jieba_pack_sections.py (target tts_jieba_sections), and whose other
// sections come from a ChinesePackWriter.
#ifndef TESTING_TTS_JIEBA_DATA_PACK_H_
#define TESTING_TTS_JIEBA_DATA_PACK_H_

#include <string>

#include "sdk/kelvora/tts/offline/internal/frontend/chinese_resource_pack.h"
#include "testing/tts/chinese_pack_writer.h"

namespace tamrel::kelvora::tts::test {

// The folder of the converted sections in the build tree.
std::string JiebaSectionsDir();

// Loads `writer`'s sections into `pack` with the three Jieba sections
// replaced (its own Jieba tables are ignored; empty ones are fine). "" on
// success, else what went wrong.
std::string LoadJiebaDataPack(ChinesePackWriter writer, ChineseResourcePack* pack);

// The maximal runs of Jieba Han characters of Debian fortunes-zh's Chinese
// fortunes, one per line, in file order; empty when the file is missing.
std::string FortuneHanLines();

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_JIEBA_DATA_PACK_H_
