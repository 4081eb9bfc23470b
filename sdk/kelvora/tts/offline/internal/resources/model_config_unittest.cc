// The voice configuration: loading a voice directory, every rule and message
// of the configuration's grammar and validation, and the grammar against
// Python's json module on random texts.
#include "sdk/kelvora/tts/offline/internal/resources/model_config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "platform/base/strings/hex.h"
#include "sdk/kelvora/tts/offline/internal/resources/offline_file_util.h"
#include "sdk/kelvora/tts/offline/internal/resources/phoneme_id_map.h"
#include "testing/base/source_paths.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts {
namespace {

using ::testing::EndsWith;
using Members = std::vector<std::pair<std::string, std::string>>;

// A configuration that both parses and passes every validation rule. num_symbols 4 matches the
// four phoneme ids 0..3, and "a" maps through a one-element array.
const Members kValidMembers = {
    {"phoneme_type", R"("mixed")"},
    {"speaker_id_map", R"({"anna": 0, "ben": 3})"},
    {"audio", R"({"sample_rate": 24000, "quality": "high"})"},
    {"num_symbols", "4"},
    {"num_speakers", "1"},
    {"hop_length", "256"},
    {"inference", R"({"noise_scale": 0.667, "length_scale": 1.0, "noise_w": 0.8})"},
    {"phoneme_id_map", R"({"_": 0, "^": 1, "$": 2, "a": [3]})"},
};

// A configuration text: the valid members with `changes` applied (an empty
// value drops the member; a new name is added at the end).
std::string ConfigText(const Members& changes = {}) {
  Members members = kValidMembers;
  // A change to an existing member replaces its value in place, keeping member order. An unknown
  // name is appended after the valid members.
  for (const auto& change : changes) {
    auto found = std::find_if(members.begin(), members.end(),
                              [&](const auto& member) { return member.first == change.first; });
    if (found == members.end())
      members.push_back(change);
    else
      found->second = change.second;
  }
  std::string text = "{";
  for (const auto& [name, value] : members) {
    // An empty value drops the member altogether, which is how a test removes a required member
    // such as "audio".
    if (value.empty())
      continue;
    // The text begins as "{", so size() > 1 means a member was already written and a comma is
    // needed. The first member gets none.
    text += (text.size() > 1 ? ",\n  \"" : "\n  \"") + name + "\": " + value;
  }
  return text + "\n}\n";
}

// Names are dumped as hex so that spaces, newlines or any raw byte in a symbol cannot break the
// one-entry-per-line dump.
std::string Hex(const std::string& bytes) { return base::HexEncode(bytes.data(), bytes.size()); }

std::string Unhex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // A bad hex string fails the current test, but decoding still returns whatever bytes it
  // produced.
  EXPECT_TRUE(base::HexDecode(hex, &bytes)) << hex;
  return std::string(bytes.begin(), bytes.end());
}

// What a parse gave, in the oracle's dump format.
std::string Dump(const ModelConfig& config, const RawPhonemeIdMap& raw_map) {
  // The float's exact bit pattern as 8 hex digits. Equal dumps therefore mean bit-identical
  // floats, not just equal decimal printouts; for example, 1.0f prints as 3f800000.
  auto bits = [](float value) {
    uint32_t word = 0;
    std::memcpy(&word, &value, sizeof(word));
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", word);
    return std::string(text);
  };
  std::ostringstream out;
  out << "phoneme_type " << Hex(config.phoneme_type) << "\n"
      << "sample_rate " << config.sample_rate << "\n"
      << "num_symbols " << config.num_symbols << "\n"
      << "num_speakers " << config.num_speakers << "\n"
      << "hidden_channels " << config.hidden_channels << "\n"
      << "hop_length " << config.hop_length << "\n"
      << "long_pad_threshold_frames " << config.long_pad_threshold_frames << "\n"
      << "long_pad_target_frames " << config.long_pad_target_frames << "\n"
      << "noise_scale " << bits(config.noise_scale) << "\n"
      << "length_scale " << bits(config.length_scale) << "\n"
      << "noise_w " << bits(config.noise_w) << "\n";
  // Speakers and phonemes use one loop, told apart only by the line prefix. Each map is sorted by
  // hex name and id so the dump does not depend on the map's iteration order.
  for (const auto& [prefix, map] :
       {std::make_pair("speaker ", &config.speaker_id_map), std::make_pair("phoneme ", &raw_map)}) {
    std::vector<std::pair<std::string, int32_t>> sorted;
    for (const auto& [name, id] : *map)
      sorted.emplace_back(Hex(name), id);
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [name, id] : sorted)
      out << prefix << name << " " << id << "\n";
  }
  return out.str();
}

// The cursor starts at byte 0. `position` reports where the parser stopped, which the Python
// comparison uses to bound how late a refusal comes.
int32_t ParseText(const std::string& text, ModelConfig* config, RawPhonemeIdMap* raw_map,
                  size_t* position = nullptr) {
  ConfigCursor cursor{text, 0};
  const int32_t result = ModelConfig::Parse(&cursor, config, raw_map);
  if (position) {
    *position = cursor.position;
  }
  return result;
}

class ModelConfigTest : public base::test::TempDirTest {
 protected:
  // A voice directory for `rate` with the configuration text and the four
  // graph files, but for `missing`.
  std::string Voice(const std::string& config, int32_t rate = 24000,
                    const std::string& missing = "") {
    // Each call gets a fresh numbered subdirectory, so the cases within one test never share
    // files.
    const base::FilePath dir = Path("voice" + std::to_string(voices_++));
    EXPECT_TRUE(base::CreateDirectory(dir));
    // The configuration name also gets the rate suffix: "config.json" at 24000, "config_16k.json"
    // at 16000.
    EXPECT_TRUE(base::WriteFile(dir.Append(AddSampleRateSuffix("config.json", rate)), config));
    for (const char* graph : {"encdp.ncnn.tamrelparams", "encdp.ncnn.tamrelbin",
                              "flowdec.ncnn.tamrelparams", "flowdec.ncnn.tamrelbin"}) {
      // `missing` is a std::string, so this compares contents. An empty `missing` writes all four
      // graph files.
      if (graph != missing) {
        EXPECT_TRUE(base::WriteFile(dir.Append(AddSampleRateSuffix(graph, rate)), "graph"));
      }
    }
    return dir.value();
  }

  int voices_ = 0;
};

TEST_F(ModelConfigTest, LoadsAVoiceWithTheFilesOfItsRate) {
  for (int32_t rate : {16000, 22050, 24000}) {
    SCOPED_TRACE(rate);
    ModelConfig config;
    PhonemeIdMap ids;
    tamrel::test::ScopedLogSinkCapture capture;
    // Load receives the same rate the files were written for, so it finds the suffixed names.
    ASSERT_EQ(ModelConfig::Load(Voice(ConfigText(), rate), &config, &ids, rate), 0);
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_EQ(config.phoneme_type, "mixed");
    // sample_rate comes from the configuration's "audio" member, so it stays 24000 even when the
    // voice is loaded at 16000.
    EXPECT_EQ(config.sample_rate, 24000);
    // An absent hidden_channels yields 192, and an absent long_pad_threshold_frames yields 0.
    EXPECT_EQ(config.hidden_channels, 192);  // not given
    EXPECT_EQ(config.hop_length, 256);
    EXPECT_EQ(config.long_pad_threshold_frames, 0);
    // Exact float equality holds because parsing "0.667" rounds to the same float as the literal
    // 0.667f.
    EXPECT_EQ(config.noise_scale, 0.667f);
    EXPECT_EQ(config.length_scale, 1.0f);
    EXPECT_EQ(config.noise_w, 0.8f);
    EXPECT_EQ(config.speaker_id_map.at("ben"), 3);
    EXPECT_EQ(ids.Size(), 4u);
    EXPECT_EQ(ids.PadId(), 0);
    EXPECT_EQ(ids.BosId(), 1);
    EXPECT_EQ(ids.EosId(), 2);
    EXPECT_EQ(ids.GetTokenId("a"), 3);
    EXPECT_EQ(ids.GetTokenId("b"), -1);
  }
  // The 16 kHz voice's files are not the plain ones.
  ModelConfig config;
  PhonemeIdMap ids;
  tamrel::test::ScopedLogSinkCapture capture;
  // Written with "_16k" names but loaded at 24000, Load looks for the plain config.json, which
  // does not exist.
  const std::string dir = Voice(ConfigText(), 16000);
  EXPECT_EQ(ModelConfig::Load(dir, &config, &ids, 24000), -1);
  EXPECT_THAT(capture.last(), EndsWith("failed to read file: " + dir + "/config.json\n"));
}

TEST_F(ModelConfigTest, RefusesEachBrokenRuleWithItsLine) {
  // Sixty-five levels of nested arrays must parse and sixty-six must not, which pins the depth
  // limit exactly.
  const std::string deep65 = std::string(65, '[') + std::string(65, ']');
  const std::string deep66 = std::string(66, '[') + std::string(66, ']');
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // empty: the load succeeds
    std::string missing_graph = "";
  };
  const std::string at = "config.json at byte ";
  // A sample rate written with a fraction is refused at the number's first byte, even though its
  // value is a whole number.
  const std::string audio_float = ConfigText({{"audio", R"({"sample_rate": 16000.0})"}});
  // The 66-level case expects the byte of the 66th '[', i.e. the first run's offset plus 65. A
  // phoneme array contributes its first element: with ids 0..4 taken, "c": [5, 0.3, "x"] must
  // supply 5 to cover 6 symbols. Messages starting with ':' come from the parser, and the rest
  // from later checks. The byte offsets count from the opening brace: in "{\"num_symbols\": 4,}"
  // the '}' is byte 18. 3.5e38 exceeds the largest float, and 2147483648 is one past the int32
  // maximum.
  const Case cases[] = {
      {"long PAD 50 over 40", ConfigText({{"long_pad_threshold_frames", "50"},
                                          {"long_pad_target_frames", "40"}}), ""},
      {"long PAD 40 over 50", ConfigText({{"long_pad_threshold_frames", "40"},
                                          {"long_pad_target_frames", "50"}}),
       "long PAD trim configuration is invalid"},
      {"long PAD 0 and 10", ConfigText({{"long_pad_threshold_frames", "0"},
                                        {"long_pad_target_frames", "10"}}),
       "long PAD trim configuration is invalid"},
      {"65 nested arrays", ConfigText({{"extra", deep65}}), ""},
      {"66 nested arrays", ConfigText({{"extra", deep66}}),
       at + std::to_string(ConfigText({{"extra", deep66}}).find(std::string(66, '[')) + 65) +
           ": invalid JSON value"},
      {"sample rate 16000.0", audio_float,
       at + std::to_string(audio_float.find("16000.0")) + ": invalid audio object"},
      {"byte-order mark", "\xEF\xBB\xBF" + ConfigText(), at + "0: expected root object"},
      {"phoneme [5, 0.3, \"x\"]",
       ConfigText({{"num_symbols", "6"},
                   {"phoneme_id_map",
                    R"({"_": 0, "^": 1, "$": 2, "a": 3, "b": 4, "c": [5, 0.3, "x"]})"}}),
       ""},
      {"phoneme []", ConfigText({{"phoneme_id_map", R"({"_": 0, "^": 1, "$": 2, "a": []})"}}),
       ": invalid phoneme_id_map"},
      {"an id skipped", ConfigText({{"phoneme_id_map", R"({"_": 0, "^": 1, "$": 2, "a": 0, "b": 1})"}}),
       "phoneme_id_map does not cover every symbol ID"},
      {"no _", ConfigText({{"phoneme_id_map", R"({"x": 0, "^": 1, "$": 2, "a": 3})"}}),
       "phoneme_id_map is missing ^, $ or _"},
      {"an id past num_symbols", ConfigText({{"phoneme_id_map", R"({"_": 0, "^": 1, "$": 2, "a": 4})"}}),
       "phoneme_id_map contains an invalid entry"},
      {"fewer symbols than num_symbols", ConfigText({{"num_symbols", "5"}}),
       "phoneme_id_map does not cover num_symbols"},
      {"a symbol twice", ConfigText({{"phoneme_id_map", R"({"_": 0, "^": 1, "$": 2, "_": 3})"}}),
       ": invalid phoneme_id_map"},
      {"a negative speaker id", ConfigText({{"speaker_id_map", R"({"anna": -1})"}}),
       ": invalid speaker_id_map"},
      {"an empty speaker name", ConfigText({{"speaker_id_map", R"({"": 1})"}}),
       ": invalid speaker_id_map"},
      {"no encoder param", ConfigText(), "missing encoder-duration-predictor param: ",
       "encdp.ncnn.tamrelparams"},
      {"no flow-decoder bin", ConfigText(), "missing flow-decoder bin: ", "flowdec.ncnn.tamrelbin"},
      // Validation in its order.
      {"phoneme type", ConfigText({{"phoneme_type", R"("ipa")"}}), "phoneme_type must be 'mixed'"},
      {"no audio", ConfigText({{"audio", ""}}), "sample_rate is invalid"},
      {"sample rate 384001", ConfigText({{"audio", R"({"sample_rate": 384001})"}}),
       "sample_rate is invalid"},
      {"hop 8193", ConfigText({{"hop_length", "8193"}}), "hop_length is invalid"},
      {"no symbols", ConfigText({{"num_symbols", "0"}}), "symbol count must be positive"},
      {"no hidden channels", ConfigText({{"hidden_channels", "0"}}),
       "hidden channel count must be positive"},
      {"two speakers", ConfigText({{"num_speakers", "2"}}),
       "offline mixed model requires num_speakers=1"},
      {"no speakers", ConfigText({{"speaker_id_map", "{}"}}), "speaker_id_map must not be empty"},
      {"negative noise", ConfigText({{"inference", R"({"noise_scale": -0.1, "length_scale": 1, "noise_w": 0})"}}),
       "inference.noise_scale is invalid"},
      {"zero length scale", ConfigText({{"inference", R"({"noise_scale": 0, "length_scale": 0, "noise_w": 0})"}}),
       "inference.length_scale is invalid"},
      {"no noise_w", ConfigText({{"inference", R"({"noise_scale": 0, "length_scale": 1})"}}),
       "inference.noise_w is invalid"},
      {"no phonemes", ConfigText({{"phoneme_id_map", "{}"}}), "phoneme_id_map must not be empty"},
      {"float past the float range", ConfigText({{"inference", R"({"noise_w": 3.5e38})"}}),
       ": invalid inference object"},
      {"integer past int32", ConfigText({{"hop_length", "2147483648"}}),
       ": hop_length must be an integer"},
      {"trailing comma", "{\"num_symbols\": 4,}", at + "18: expected root member name"},
      {"no comma", "{\"num_symbols\": 4 \"hop_length\": 1}", at + "18: expected ',' between root members"},
      {"no colon", "{\"num_symbols\" 4}", at + "15: expected ':' after root member name"},
      {"trailing data", "{} {}", at + "3: unexpected trailing data"},
      {"phoneme type a number", ConfigText({{"phoneme_type", "5"}}), ": phoneme_type must be a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Voice(c.text, 24000, c.missing_graph);
    ModelConfig config;
    // The nonzero sentinel makes a failed load visibly reset hop_length to 0, which is checked
    // below.
    config.hop_length = 77;
    PhonemeIdMap ids;
    tamrel::test::ScopedLogSinkCapture capture;
    const int32_t result = ModelConfig::Load(dir, &config, &ids, 24000);
    if (c.message.empty()) {
      EXPECT_EQ(result, 0) << capture.last();
      EXPECT_EQ(capture.count(), 0u);
      continue;
    }
    EXPECT_EQ(result, -1);
    ASSERT_EQ(capture.count(), 1u);
    // A parse failure's line names the byte: "config.json at byte N: reason".
    const std::string expected =
        c.message[0] == ':' ? c.message
        : c.missing_graph.empty() ? "[OfflineTTS]" + c.message
                                  : "[OfflineTTS]" + c.message + dir + "/" + c.missing_graph;
    EXPECT_THAT(capture.last(), EndsWith(expected + "\n"));
    if (c.message[0] == ':') {
      // The regex allows any one character between the tag and "config.json", and requires a
      // decimal byte offset.
      EXPECT_THAT(capture.last(), ::testing::ContainsRegex("OfflineTTS.config\\.json at byte [0-9]+: "));
    }
    // A failed load leaves the defaults and an empty map.
    EXPECT_EQ(config.hop_length, 0);
    EXPECT_EQ(config.hidden_channels, 192);
    EXPECT_EQ(ids.Size(), 0u);
    EXPECT_EQ(ids.GetTokenId("_"), -1);
    EXPECT_EQ(ids.PadId(), -1);
  }
}

// Every case has only phoneme_id_map, yet the valid ones return 0. Parse alone does not apply the
// required-member checks that Load applies.
TEST(ModelConfigParseTest, DecodesEscapesAndSurrogatePairs) {
  struct Case {
    const char* text;
    const char* symbol;  // null: the parse fails
  };
  // Surrogate escapes are accepted in either hex case and combine into one four-byte UTF-8
  // sequence. Raw non-UTF-8 bytes such as 0xFF pass through unchanged. A lone low surrogate, a
  // lone high surrogate, a high surrogate followed by a non-surrogate, an unknown escape, a bad
  // hex digit, a raw tab and an unterminated string are each refused. Because the failure lies
  // inside that member, each is reported as an invalid phoneme_id_map.
  const Case cases[] = {
      {R"({"phoneme_id_map": {"\ud83d\ude00": 1}})", "\xF0\x9F\x98\x80"},
      {R"({"phoneme_id_map": {"\uD83D\uDE00": 1}})", "\xF0\x9F\x98\x80"},
      {R"({"phoneme_id_map": {"\"\\\/\b\f\n\r\t\u00e9\u4e2d": 1}})",
       "\"\\/\b\f\n\r\t\xC3\xA9\xE4\xB8\xAD"},
      {"{\"phoneme_id_map\": {\"\xE4\xB8\xAD\xFF\": 1}}", "\xE4\xB8\xAD\xFF"},
      {R"({"phoneme_id_map": {"\ude00": 1}})", nullptr},
      {R"({"phoneme_id_map": {"\ud83d": 1}})", nullptr},
      {R"({"phoneme_id_map": {"\ud83d\u0041": 1}})", nullptr},
      {R"({"phoneme_id_map": {"\x": 1}})", nullptr},
      {R"({"phoneme_id_map": {"\u12g4": 1}})", nullptr},
      {"{\"phoneme_id_map\": {\"a\tb\": 1}}", nullptr},
      {"{\"phoneme_id_map\": {\"ab", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ModelConfig config;
    RawPhonemeIdMap raw_map;
    tamrel::test::ScopedLogSinkCapture capture;
    const int32_t result = ParseText(c.text, &config, &raw_map);
    if (!c.symbol) {
      EXPECT_EQ(result, -1);
      EXPECT_THAT(capture.last(), EndsWith(": invalid phoneme_id_map\n"));
      continue;
    }
    ASSERT_EQ(result, 0) << capture.last();
    ASSERT_EQ(raw_map.size(), 1u);
    EXPECT_EQ(raw_map.begin()->first, c.symbol);
  }
}

TEST(ModelConfigParseTest, ReadsFloatsTheSameUnderACommaDecimalLocale) {
  // A numpunct with ',' as the decimal point and '.' as the thousands separator in groups of
  // three. A locale-sensitive number reader would misread "0.667" or "1234.5" under it.
  struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  const std::string text = ConfigText(
      {{"inference", R"({"noise_scale": 0.667, "length_scale": 1.25e-1, "noise_w": 1234.5})"}});
  ModelConfig classic;
  RawPhonemeIdMap classic_map;
  ASSERT_EQ(ParseText(text, &classic, &classic_map), 0);
  // The global locale is swapped only around the second parse, and the classic-locale parse above
  // serves as the reference.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  ModelConfig local;
  RawPhonemeIdMap local_map;
  const int32_t result = ParseText(text, &local, &local_map);
  // The previous locale is restored before any ASSERT can return early, so a failure cannot leave
  // the process in the comma locale.
  std::locale::global(previous);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Dump(local, local_map), Dump(classic, classic_map));
  EXPECT_EQ(local.noise_w, 1234.5f);
  // 1.25e-1 is 0.125, which a float holds exactly, so the exponent form is checked by exact
  // equality.
  EXPECT_EQ(local.length_scale, 0.125f);
}

// 2000 random configurations written by Python's json module parse to what
// Python reads; each with one random corruption that Python refuses is
// refused no later than Python's own error offset. The oracle wrote the
// cases (seed 20261215) at build time.
TEST(ModelConfigParseTest, AgreesWithPythonsJsonModule) {
  // Each line holds a kind, the hex of the text, and either the hex of the expected dump ("valid")
  // or Python's error offset (any other kind).
  std::ifstream lines(base::test::BuildPath(KELVORA_MODEL_CONFIG_CASES));
  ASSERT_TRUE(lines) << KELVORA_MODEL_CONFIG_CASES;
  std::string line;
  int valid = 0;
  int corrupt = 0;
  // The capture keeps refusal messages out of the test output while still letting a failing
  // assertion print the last one.
  tamrel::test::ScopedLogSinkCapture quiet;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind;
    std::string text_hex;
    std::string expected;
    fields >> kind >> text_hex >> expected;
    const std::string text = Unhex(text_hex);
    ModelConfig config;
    RawPhonemeIdMap raw_map;
    size_t position = 0;
    const int32_t result = ParseText(text, &config, &raw_map, &position);
    if (kind == "valid") {
      ++valid;
      ASSERT_EQ(result, 0) << text << "\n" << quiet.last();
      ASSERT_EQ(Dump(config, raw_map), Unhex(expected)) << text;
    } else {
      ++corrupt;
      ASSERT_EQ(result, -1) << text;
      // The parser may refuse earlier than Python does, but never at a later byte.
      ASSERT_LE(position, std::stoul(expected)) << text << "\n" << quiet.last();
    }
  }
  // The exact counts catch a truncated or empty case file, which would otherwise pass with no
  // assertions.
  EXPECT_EQ(valid, 2000);
  EXPECT_EQ(corrupt, 2000);
}

TEST(OfflineFileUtilTest, JoinsPathsAndAddsRateSuffixes) {
  EXPECT_EQ(JoinPath("dir/", "x"), "dir/x");
  EXPECT_EQ(JoinPath("dir", "x"), "dir/x");
  EXPECT_EQ(JoinPath("dir", "/abs"), "/abs");
  EXPECT_EQ(JoinPath("", "x"), "x");
  EXPECT_EQ(JoinPath("dir", ""), "dir");
  EXPECT_EQ(AddSampleRateSuffix("noext", 22050), "noext_22k");
  EXPECT_EQ(AddSampleRateSuffix("a.b.c", 16000), "a_16k.b.c");
  // Only 16000 and 22050 get a suffix, so a 24000 voice uses the plain names.
  EXPECT_EQ(AddSampleRateSuffix("config.json", 24000), "config.json");
  EXPECT_FALSE(IsRegularFile(""));
  EXPECT_FALSE(IsExistingDirectory(""));
  tamrel::test::ScopedLogSinkCapture capture;
  // A null output is refused before any path is read.
  EXPECT_EQ(ReadTextFile("dir", "x", nullptr), -1);
  EXPECT_THAT(capture.last(), EndsWith("text output must not be null\n"));
}

TEST(ModelConfigNullTest, RefusesMissingOutputs) {
  tamrel::test::ScopedLogSinkCapture capture;
  PhonemeIdMap ids;
  EXPECT_EQ(ModelConfig::Load("/", nullptr, &ids, 24000), -1);
  EXPECT_THAT(capture.last(), EndsWith("model config output must not be null\n"));
  ModelConfig config;
  ConfigCursor cursor{"{}", 0};
  // A null raw map is refused even though "{}" itself would parse.
  EXPECT_EQ(ModelConfig::Parse(&cursor, &config, nullptr), -1);
  EXPECT_THAT(capture.last(), EndsWith("model parser output must not be null\n"));
  // A directory that does not exist is reported before any file inside it is read.
  EXPECT_EQ(ModelConfig::Load("/no/such/voice", &config, &ids, 24000), -1);
  EXPECT_THAT(capture.last(), EndsWith("model directory does not exist: /no/such/voice\n"));
}

}  // namespace
}  // namespace tamrel::kelvora::tts
