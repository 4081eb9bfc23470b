// The text resource kit against the real binary reader, pack loader and
// phoneme map.
#include <bit>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "sdk/kelvora/tts/offline/internal/resources/binary_reader.h"
#include "sdk/kelvora/tts/offline/internal/resources/model_config.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/fixture_voice.h"
#include "testing/tts/pack_builder.h"
#include "testing/tts/section_writer.h"

namespace tamrel::kelvora::tts::test {
namespace {

std::vector<uint8_t> AsVector(const std::string& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The bytes a section of the pack holds.
std::string SectionBytes(const ResourceSection& section) {
  // Copies the section's bytes out of its shared buffer, starting at its offset.
  return {reinterpret_cast<const char*>(section.data->data()) + section.offset, section.size};
}

TEST(SectionWriterTest, ValuesReadBackThroughTheBinaryReader) {
  // A quiet NaN with payload bits and a signalling NaN show that floats pass through by bit
  // pattern, not by value.
  const uint32_t quiet_nan_with_payload = 0x7FC0ABCD;
  const uint64_t signalling_nan = 0x7FF0000000000001;
  SectionWriter writer;
  writer.U8(0xAB)
      .U16(0xBEEF)
      .U32(0xDEADBEEF)
      .U64(0x0123456789ABCDEF)
      .F32(std::bit_cast<float>(quiet_nan_with_payload))
      .F32(-std::numeric_limits<float>::infinity())
      .F64(std::bit_cast<double>(signalling_nan))
      .F64(std::numeric_limits<double>::infinity())
      .String8("中")
      .String16(std::string(300, 'x'))
      .String32("abc")
      .Bytes(std::string("\0\xFF", 2))
      .String32("");
  const std::vector<uint8_t> data = AsVector(writer.bytes());
  EXPECT_EQ(data.size(), writer.size());
  BinaryReader reader(data, 0, data.size());
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  float f32 = 0;
  double f64 = 0;
  std::string text;
  ASSERT_TRUE(reader.ReadU8(&u8) && reader.ReadU16(&u16) && reader.ReadU32(&u32) &&
              reader.ReadU64(&u64));
  EXPECT_EQ(u8, 0xAB);
  EXPECT_EQ(u16, 0xBEEF);
  EXPECT_EQ(u32, 0xDEADBEEFu);
  EXPECT_EQ(u64, 0x0123456789ABCDEFu);
  ASSERT_TRUE(reader.ReadF32(&f32));
  EXPECT_EQ(std::bit_cast<uint32_t>(f32), quiet_nan_with_payload);
  ASSERT_TRUE(reader.ReadF32(&f32));
  EXPECT_EQ(f32, -std::numeric_limits<float>::infinity());
  ASSERT_TRUE(reader.ReadF64(&f64));
  EXPECT_EQ(std::bit_cast<uint64_t>(f64), signalling_nan);
  ASSERT_TRUE(reader.ReadF64(&f64));
  EXPECT_EQ(f64, std::numeric_limits<double>::infinity());
  // String8 and String16 come back as their own prefix and then the bytes, since ReadString reads
  // the 32-bit prefix that String32 writes.
  ASSERT_TRUE(reader.ReadU8(&u8) && reader.ReadBytes(u8, &text));
  EXPECT_EQ(text, "中");
  ASSERT_TRUE(reader.ReadU16(&u16) && reader.ReadBytes(u16, &text));
  EXPECT_EQ(text, std::string(300, 'x'));
  ASSERT_TRUE(reader.ReadString(&text));
  EXPECT_EQ(text, "abc");
  // The two raw bytes, a zero and 0xFF, follow with no prefix.
  ASSERT_TRUE(reader.ReadBytes(2, &text));
  EXPECT_EQ(text, std::string("\0\xFF", 2));
  // A zero length is written as asked; the reader refuses it.
  EXPECT_FALSE(reader.ReadString(&text));
  // The refused read still consumes the empty string's four-byte prefix, leaving the reader at the
  // end.
  EXPECT_TRUE(reader.AtEnd());
}

TEST(SectionWriterTest, SortsKeysBytewise) {
  // A repeated "a" checks that equal keys keep their order, and the empty key must sort first.
  std::vector<std::pair<std::string, int>> entries = {
      {"中", 0}, {"é", 1}, {"a", 2}, {"Z", 3}, {"ab", 4}, {"", 5}, {"a", 6}};
  SortByKey(&entries);
  std::vector<std::pair<std::string, int>> expected = {
      {"", 5}, {"Z", 3}, {"a", 2}, {"a", 6}, {"ab", 4}, {"é", 1}, {"中", 0}};
  EXPECT_EQ(entries, expected);
}

class PackBuilderTest : public base::test::TempDirTest {};

TEST_F(PackBuilderTest, GivenSectionsComeBackAfterThePackIsGone) {
  const std::string hmm = SectionWriter().U32(7).F64(-1.5).String16("隐").bytes();
  const std::string lexicon = SectionWriter().String32("jieba").bytes();
  std::unique_ptr<CommonResourcePack> pack = PackBuilder(dir_)
                                                 .Add(kJiebaHmmSection, hmm)
                                                 .Add(kJiebaLexiconSection, lexicon)
                                                 .Build();
  ASSERT_TRUE(pack);
  ResourceSection hmm_section;
  ResourceSection lexicon_section;
  ASSERT_TRUE(pack->FindSection(kJiebaHmmSection, &hmm_section));
  ASSERT_TRUE(pack->FindSection(kJiebaLexiconSection, &lexicon_section));
  ResourceSection placeholder;
  // The English OOV model section is found although it was never added, while the polyphone rules
  // section is not.
  EXPECT_TRUE(pack->FindSection(kEnglishOovModelSection, &placeholder));
  EXPECT_FALSE(pack->FindSection(kPolyphoneRulesSection, &placeholder));
  // Resetting the pack before comparing shows that the found sections keep their bytes alive on
  // their own.
  pack.reset();
  EXPECT_EQ(SectionBytes(hmm_section), hmm);
  EXPECT_EQ(SectionBytes(lexicon_section), lexicon);
}

TEST_F(PackBuilderTest, AddsTheOptionalSectionsWhenAsked) {
  const std::string rules = SectionWriter().U32(0).U32(0).bytes();
  std::unique_ptr<CommonResourcePack> pack =
      PackBuilder(dir_).Add(kPolyphoneRulesSection, rules).AddOptionalSections().Build();
  ASSERT_TRUE(pack);
  ResourceSection section;
  ASSERT_TRUE(pack->FindSection(kPolyphoneRulesSection, &section));
  EXPECT_EQ(SectionBytes(section), rules);
  // Neither extra dictionary was added by hand; AddOptionalSections brings both.
  EXPECT_TRUE(pack->FindSection(kEnglishExtraDictionarySection1, &section));
  EXPECT_TRUE(pack->FindSection(kEnglishExtraDictionarySection2, &section));
}

TEST_F(PackBuilderTest, AMissingRequiredSectionGivesNoPack) {
  // Each required section left out in turn must fail the build and log the mismatch.
  for (uint32_t id : {kPackManifestSection, kTextNormalisationSection}) {
    SCOPED_TRACE(id);
    tamrel::test::ScopedLogSinkCapture capture;
    EXPECT_FALSE(PackBuilder(dir_).LeaveOut(id).Build());
    EXPECT_TRUE(capture.HasLineContaining("required section set mismatch"));
  }
}

TEST(FixtureVoiceTest, EverySymbolHasAnIdOfItsOwn) {
  const FixtureVoice voice({"ang", "i", "n", "v", "er"});
  PhonemeIdMap map;
  ASSERT_TRUE(voice.Build(&map));
  const std::vector<std::string> symbols = voice.Symbols();
  // "n" is an initial and a final alike: one symbol.
  EXPECT_EQ(symbols.size(), 3u + 7u + 23u + 1u + 5u + 77u + 4u);
  EXPECT_EQ(map.Size(), symbols.size());
  std::set<int32_t> ids;
  for (const std::string& symbol : symbols) {
    const int32_t id = map.GetTokenId(symbol);
    EXPECT_GE(id, 0) << symbol;
    // insert's second is false on a repeat, so two symbols sharing an id fail here.
    EXPECT_TRUE(ids.insert(id).second) << symbol;
  }
  // Symbols from each group, the PAD "_", a full-width comma and the English word break "EN: "
  // among them.
  for (const char* symbol :
       {"^", "$", "_", "，", "：", "EN:;", "zh", "w", "\u00D8", "5", "EN:UW", "EN:UW0", "EN: ",
        "ang", "er"}) {
    EXPECT_GE(map.GetTokenId(symbol), 0) << symbol;
  }
  EXPECT_EQ(map.BosId(), map.GetTokenId("^"));
  EXPECT_EQ(map.EosId(), map.GetTokenId("$"));
  EXPECT_EQ(map.PadId(), map.GetTokenId("_"));
  EXPECT_EQ(FixtureVoice::EnglishSymbols().size(), 77u);
}

TEST(FixtureVoiceTest, DroppedSymbolsAreMissing) {
  // Drop removes exactly the named symbol: "EN:UW0" stays beside the dropped "EN:UW", and "ch"
  // beside "zh".
  const FixtureVoice voice = FixtureVoice({"ang"}).Drop("EN:UW").Drop("zh").Drop("ang");
  PhonemeIdMap map;
  ASSERT_TRUE(voice.Build(&map));
  for (const char* symbol : {"EN:UW", "zh", "ang"})
    EXPECT_EQ(map.GetTokenId(symbol), -1) << symbol;
  EXPECT_GE(map.GetTokenId("EN:UW0"), 0);
  EXPECT_GE(map.GetTokenId("ch"), 0);
  // A voice without its pad symbol is no voice.
  tamrel::test::ScopedLogSinkCapture capture;
  EXPECT_FALSE(FixtureVoice().Drop("_").Build(&map));
}

using FixtureVoiceFileTest = base::test::TempDirTest;

// The symbol list, one a line, makes a test voice whose configuration holds
// every symbol with an id of its own (the word-break "EN: " included).
TEST_F(FixtureVoiceFileTest, TheTestVoiceMakerKeepsEverySymbol) {
  // The finals the maker's own reference case reads, and two more.
  const FixtureVoice voice({"ang", "ao", "er", "i"});
  // The maker's input gives each symbol its own line, so "EN: " keeps its trailing space.
  std::string list;
  for (const std::string& symbol : voice.Symbols())
    list += symbol + "\n";
  ASSERT_TRUE(base::WriteFile(Path("symbols.txt"), list));
  const base::FilePath out = Path("voice");
  // Runs the maker script with python3, pointing it at the built model encoder and the symbol
  // file, with its log kept in maker.log.
  ASSERT_TRUE(tamrel::test::RunProgram(
      {"/usr/bin/python3", base::test::SourcePath(KELVORA_MAKE_TEST_VOICE), "--encoder",
       base::test::BuildPath(KELVORA_MODEL_ENCODER), "--symbols", Path("symbols.txt").value(),
       out.value()},
      Path("maker.log").value()));
  ModelConfig config;
  PhonemeIdMap map;
  // Load returns 0 on success, as LoadConfig in the voice helpers also assumes.
  ASSERT_EQ(ModelConfig::Load(out.value(), &config, &map, 16000), 0);
  std::set<int32_t> ids;
  // Every listed symbol must come back with a distinct id, as with the in-memory map above.
  for (const std::string& symbol : voice.Symbols()) {
    const int32_t id = map.GetTokenId(symbol);
    EXPECT_GE(id, 0) << "'" << symbol << "'";
    EXPECT_TRUE(ids.insert(id).second) << "'" << symbol << "'";
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
