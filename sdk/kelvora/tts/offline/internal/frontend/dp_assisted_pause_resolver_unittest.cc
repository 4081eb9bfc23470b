// Duration-assisted pause repair: the resolver on the test voice whose pause
// frames are known (PAD "_" 16 frames, each tone 3), and the detector and the
// token modifier on groups written here.
#include "sdk/kelvora/tts/offline/internal/frontend/dp_assisted_pause_resolver.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/time/time_override.h"
#include "sdk/kelvora/tts/offline/internal/frontend/dp_pause_anomaly_detector.h"
#include "sdk/kelvora/tts/offline/internal/frontend/dp_pause_token_modifier.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/test_voice.h"

namespace tamrel::kelvora::tts {
namespace {

// The test voice is loaded at 16 kHz; its PAD and tone frame counts below hold at speed 1.
constexpr int32_t kVoiceRate = 16000;
constexpr int32_t kPadFrames = 16;
constexpr int32_t kToneFrames = 3;

// A monotonic clock that moves one step each time it is read: each preflight
// reads it twice around the synthesiser's Prepare, which reads it twice
// around the encoder run, so a preflight adds 3 steps of inference time and 1
// step of encoder time.
constexpr int64_t kClockStepUs = 1000;
// Shared by all tests and never reset; only the differences between reads are checked, and each
// read advances exactly one step.
int64_t clock_reads = 0;
// Installed as the TimeTicks clock by ScopedTimeClockOverrides. Each read returns kClockStepUs
// more than the one before, so a preflight spans 3 steps and the encoder run inside it spans 1.
base::TimeTicks SteppingClock() {
  return base::TimeTicks() + base::TimeDelta::FromMicroseconds(++clock_reads * kClockStepUs);
}

// The resolver only checks the engine's frontend for null.
int frontend_stand_in = 0;
// A non-null address that the resolver only compares with null and never dereferences.
Frontend* const kFrontend = reinterpret_cast<Frontend*>(&frontend_stand_in);

// The symbols of one syllable. They are looked up in the phoneme map, or reduced to their first
// byte when no map is given.
struct Syllable {
  const char* initial;
  const char* final;
  const char* tone;
};

// A group written word by word: each syllable's initial, final and tone, then
// a PAD token (intra-word except after the word's last syllable); every token
// belongs to its word. Ids come from `ids` (a symbol the map lacks gives -1).
class GroupWriter {
 public:
  // With a null `ids`, each token is its symbol's first byte, which the detector and modifier
  // tests rely on (PAD becomes '_').
  explicit GroupWriter(const PhonemeIdMap* ids) : ids_(ids) {}

  // Appends four tokens per syllable. Two syllables give initial, final, tone, intra-word PAD,
  // initial, final, tone and word-final PAD: eight tokens, all carrying this word's index.
  GroupWriter& Word(const std::vector<Syllable>& syllables, bool in_dictionary) {
    const int32_t w = static_cast<int32_t>(group_.words.size());
    FrontendWord word;
    // A flag of 1 marks a dictionary word; the tests show that only such words are searched for
    // pauses.
    word.flag = in_dictionary ? 1 : 0;
    group_.words.push_back(word);
    for (size_t k = 0; k < syllables.size(); ++k) {
      Token(syllables[k].initial, w, false, false);
      Token(syllables[k].final, w, false, false);
      Token(syllables[k].tone, w, true, false);
      // Only a PAD followed by another syllable of the same word is intra-word; the word's last
      // PAD marks a word boundary.
      Token("_", w, false, k + 1 < syllables.size());
    }
    return *this;
  }

  // A clause separator of no word.
  GroupWriter& Separator(const char* symbol) {
    // The separator's index is the token count before it is appended, e.g. 12 after words A and B.
    group_.clause_separator_indexes.push_back(group_.token_ids.size());
    // Word index -1 puts the separator outside every word.
    Token(symbol, -1, false, false);
    return *this;
  }

  FrontendOutput Build() const { return group_; }

 private:
  void Token(const char* symbol, int32_t word, bool tone, bool intra_word_pad) {
    // All four per-token vectors grow together, which keeps them aligned; some tests then shorten
    // or lengthen one on purpose.
    group_.token_ids.push_back(ids_ ? ids_->GetTokenId(symbol) : symbol[0]);
    group_.word_indexes.push_back(word);
    group_.tone_token.push_back(tone ? 1 : 0);
    group_.intra_word_pad.push_back(intra_word_pad ? 1 : 0);
  }

  const PhonemeIdMap* ids_;
  FrontendOutput group_;
};

// Word A: one syllable; word B: the flagged two-syllable word whose first
// syllable's tone and intra-word PAD last 3 + 16 frames.
const std::vector<Syllable> kWordA = {{"n", "i", "3"}};
// Placed after word A, word B holds tokens 4..11: token 6 is its first tone and token 7 its
// intra-word PAD.
const std::vector<Syllable> kWordB = {{"h", "ao", "3"}, {"sh", "i", "4"}};

// The threshold of 18 lies just under word B's 3 + 16 = 19 frames of tone and PAD, so the voice's
// own durations cause one repair, while 3 + 14 = 17 would not.
DpAssistedPauseOptions RepairOptions(const PhonemeIdMap& ids) {
  DpAssistedPauseOptions options;
  options.pause_repair = true;
  options.pause_anomaly_frames = 18;
  options.pause_scale_first = 0.7f;
  options.pause_scale_second = 0.7f;
  options.comma_id = ids.GetTokenId("，");
  options.pad_id = ids.PadId();
  return options;
}

class DpAssistedPauseResolverTest : public testing::Test {
 protected:
  void SetUp() override {
    ModelConfig config;
    ASSERT_TRUE(test_voice::LoadConfig(kVoiceRate, &config, &ids_, test_voice::PauseVoiceDir()));
    ASSERT_EQ(synthesizer_.Initialize(test_voice::PauseVoiceDir(), config, 1, false, kVoiceRate), 0);
    // Every other symbol's frames, from the voice's numpy case.
    const std::string dir = test_voice::PauseVoiceDir();
    // Builds an id-to-frames table from a recorded input and its durations, so expected durations
    // come from the voice itself.
    const std::vector<int32_t> case_ids = test_voice::Integers(test_voice::Case("encdp_16k", dir).inputs[0]);
    const std::vector<int32_t> case_frames = test_voice::Integers(test_voice::Case("durations_16k", dir).outputs[0]);
    // An id that occurs more than once takes the frames of its last occurrence.
    for (size_t i = 0; i < case_ids.size(); ++i)
      frames_[case_ids[i]] = case_frames[i];
  }

  // The voice's frames of each token at speed 1.
  std::vector<int32_t> Frames(const std::vector<int32_t>& token_ids) {
    std::vector<int32_t> frames;
    for (int32_t id : token_ids) {
      // A token with no known frames fails the test; the lookup after it then inserts and returns
      // 0.
      EXPECT_EQ(frames_.count(id), 1u) << "no frames known for token " << id;
      frames.push_back(frames_[id]);
    }
    return frames;
  }

  PhonemeIdMap ids_;
  MixedVitsSynthesizer synthesizer_;
  std::map<int32_t, int32_t> frames_;
};

TEST_F(DpAssistedPauseResolverTest, RepairsAPauseInsideADictionaryWord) {
  // Tokens 0-3 word A, 4-11 word B, 12 a comma ending the first clause, then
  // word A again.
  FrontendOutput group =
      GroupWriter(&ids_).Word(kWordA, true).Word(kWordB, true).Separator("，").Word(kWordA, true).Build();
  const std::vector<int32_t> input = group.token_ids;
  // Precondition: the tone at 6 and the PAD at 7 of word B last 3 + 16 = 19 frames, which reaches
  // the threshold of 18.
  ASSERT_EQ(Frames(input)[6] + Frames(input)[7], kToneFrames + kPadFrames);

  DpAssistedPauseResolver resolver(kFrontend, &synthesizer_, RepairOptions(ids_));
  DpAssistedPreparedOutput out;
  TtsSynthesisTiming timing;
  timing.frontend_us = 5;
  // Non-zero starting values show that the resolver adds to the timing rather than overwriting it;
  // frontend_us must stay 5.
  timing.inference_us = timing.ncnn_us = 1000;
  {
    // The override is limited to this scope, so only Resolve reads the stepping clock.
    base::subtle::ScopedTimeClockOverrides clock(nullptr, &SteppingClock);
    ASSERT_EQ(resolver.Resolve(&group, &out, &timing, 1.f), 0);
  }

  // The comma and a PAD token go before word B.
  std::vector<int32_t> expected(input.begin(), input.begin() + 4);
  expected.push_back(ids_.GetTokenId("，"));
  expected.push_back(ids_.PadId());
  // Expected tokens: old tokens 0-3, then the comma at 4 and the PAD at 5, then old tokens 4-12
  // shifted by two.
  expected.insert(expected.end(), input.begin() + 4, input.end());
  EXPECT_EQ(out.token_ids, expected);
  ASSERT_EQ(out.token_index_map.size(), input.size());
  for (size_t i = 0; i < input.size(); ++i)
    EXPECT_EQ(out.token_index_map[i], i < 4 ? i : i + 2) << i;
  // The comma separator at old index 12 becomes 14.
  EXPECT_EQ(out.clause_separator_indexes, (std::vector<size_t>{14}));
  EXPECT_EQ(out.repaired_pause_positions, (std::vector<size_t>{4}));

  // Second-pass frames, but the two tokens before the comma take 0.7 of
  // their first-pass frames (3 and 16), rounded up.
  std::vector<int32_t> durations = Frames(expected);
  // Indexes 2 and 3 are word A's tone and word-final PAD, two and one places before the comma at
  // 4: ceil(0.7 * 3) = 3 and ceil(0.7 * 16) = 12.
  durations[2] = static_cast<int32_t>(std::ceil(0.7 * kToneFrames));
  durations[3] = static_cast<int32_t>(std::ceil(0.7 * kPadFrames));
  EXPECT_EQ(out.prepared.durations, durations);
  // The second pass's encoder output arrives in `out` along with its durations.
  EXPECT_FALSE(out.prepared.encoder.mean.empty());

  // The group was consumed whole; both preflights' times were added.
  EXPECT_EQ(group, FrontendOutput());
  EXPECT_EQ(timing.frontend_us, 5);
  // Two preflights of 3 inference steps and 1 encoder step each: 1000 + 6000 and 1000 + 2000.
  EXPECT_EQ(timing.inference_us, 1000 + 2 * 3 * kClockStepUs);
  EXPECT_EQ(timing.ncnn_us, 1000 + 2 * kClockStepUs);
}

TEST_F(DpAssistedPauseResolverTest, WithoutRepairOrAnomalyTheInputPassesThrough) {
  struct Case {
    const char* what;
    bool repair;
    bool word_b_in_dictionary;
  };
  const Case kCases[] = {
      // Repair off: options that would be refused are not looked at.
      {"repair off", false, true},
      {"word without the dictionary flag", true, false},
  };
  for (const Case& c : kCases) {
    FrontendOutput group =
        GroupWriter(&ids_).Word(kWordA, true).Word(kWordB, c.word_b_in_dictionary).Separator("，").Build();
    const FrontendOutput input = group;
    DpAssistedPauseOptions options = RepairOptions(ids_);
    if (!c.repair) {
      // NaN and 2 would fail IsScale, so success here shows the scales go unchecked while repair
      // is off.
      options = DpAssistedPauseOptions();
      options.pause_scale_first = std::numeric_limits<float>::quiet_NaN();
      options.pause_scale_second = 2.f;
    }
    DpAssistedPauseResolver resolver(kFrontend, &synthesizer_, options);
    DpAssistedPreparedOutput out;
    TtsSynthesisTiming timing;
    {
      base::subtle::ScopedTimeClockOverrides clock(nullptr, &SteppingClock);
      ASSERT_EQ(resolver.Resolve(&group, &out, &timing, 1.f), 0) << c.what;
    }
    EXPECT_EQ(out.token_ids, input.token_ids) << c.what;
    EXPECT_EQ(out.clause_separator_indexes, input.clause_separator_indexes) << c.what;
    // Identity map over the 13 tokens: word A's 4, word B's 8 and the comma.
    EXPECT_EQ(out.token_index_map, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})) << c.what;
    EXPECT_EQ(out.prepared.durations, Frames(input.token_ids)) << c.what;
    EXPECT_TRUE(out.repaired_pause_positions.empty()) << c.what;
    // Tokens move out of the group on the pass-through branch as well.
    EXPECT_TRUE(group.token_ids.empty()) << c.what;
    // One preflight.
    EXPECT_EQ(timing.inference_us, 3 * kClockStepUs) << c.what;
    EXPECT_EQ(timing.ncnn_us, kClockStepUs) << c.what;
  }
}

TEST_F(DpAssistedPauseResolverTest, RefusalsLeaveTheOutputEmpty) {
  const FrontendOutput good = GroupWriter(&ids_).Word(kWordA, true).Word(kWordB, true).Separator("，").Build();
  // Never initialised, so its Prepare fails and the failure shows up as the preflight error.
  MixedVitsSynthesizer unready;
  struct Case {
    const char* what;
    Frontend* frontend;
    MixedVitsSynthesizer* synthesizer;
    void (*adjust)(DpAssistedPauseOptions&);
    void (*edit)(FrontendOutput&);
    const char* line;
  };
  const auto none = [](DpAssistedPauseOptions&) {};
  const auto keep = [](FrontendOutput&) {};
  const char* const kInvalid = "DP-assisted prepared input is invalid";
  // Each case changes one option, pointer or group field from a working setup and names the single
  // log line it expects. With tone_token short, the preflight passes and the detector refuses.
  // With separator 99, detection and modification succeed and the shift fails.
  const Case kCases[] = {
      {"voice without a comma", kFrontend, &synthesizer_, [](DpAssistedPauseOptions& o) { o.comma_id = -1; }, keep,
       kInvalid},
      {"no anomaly frames", kFrontend, &synthesizer_, [](DpAssistedPauseOptions& o) { o.pause_anomaly_frames = 0; },
       keep, kInvalid},
      {"no PAD id", kFrontend, &synthesizer_, [](DpAssistedPauseOptions& o) { o.pad_id = -1; }, keep, kInvalid},
      {"first scale 0", kFrontend, &synthesizer_, [](DpAssistedPauseOptions& o) { o.pause_scale_first = 0.f; }, keep,
       kInvalid},
      {"second scale above 1", kFrontend, &synthesizer_,
       [](DpAssistedPauseOptions& o) { o.pause_scale_second = 1.5f; }, keep, kInvalid},
      {"infinite scale", kFrontend, &synthesizer_,
       [](DpAssistedPauseOptions& o) { o.pause_scale_first = std::numeric_limits<float>::infinity(); }, keep,
       kInvalid},
      {"no frontend", nullptr, &synthesizer_, none, keep, kInvalid},
      {"no synthesizer", kFrontend, nullptr, none, keep, kInvalid},
      {"no tokens", kFrontend, &synthesizer_, none, [](FrontendOutput& g) { g = FrontendOutput(); }, kInvalid},
      {"synthesizer not initialised", kFrontend, &unready, none, keep, "ENCDP duration preflight failed"},
      {"metadata misaligned", kFrontend, &synthesizer_, none, [](FrontendOutput& g) { g.tone_token.pop_back(); },
       "DP pause anomaly token metadata is misaligned"},
      {"separator past the tokens", kFrontend, &synthesizer_, none,
       [](FrontendOutput& g) { g.clause_separator_indexes = {99}; },
       "failed to shift clause separator Tokens after pause repair"},
  };
  for (const Case& c : kCases) {
    DpAssistedPauseOptions options = RepairOptions(ids_);
    c.adjust(options);
    DpAssistedPauseResolver resolver(c.frontend, c.synthesizer, options);
    // Every call fails the same way.
    for (int call = 0; call < 2; ++call) {
      tamrel::test::ScopedLogSinkCapture capture;
      FrontendOutput group = good;
      c.edit(group);
      DpAssistedPreparedOutput out;
      // The output is pre-filled to show that even early refusals leave it cleared.
      out.token_ids = {1};
      out.prepared.durations = {1};
      TtsSynthesisTiming timing;
      EXPECT_EQ(resolver.Resolve(&group, &out, &timing, 1.f), -1) << c.what;
      // Exactly one line per failure: when a helper logs, the resolver adds no message of its own.
      EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.what;
      EXPECT_TRUE(out.token_ids.empty()) << c.what;
      EXPECT_TRUE(out.prepared.durations.empty()) << c.what;
    }
  }
  DpAssistedPauseResolver resolver(kFrontend, &synthesizer_, RepairOptions(ids_));
  FrontendOutput group = good;
  DpAssistedPreparedOutput out;
  TtsSynthesisTiming timing;
  tamrel::test::ScopedLogSinkCapture capture;
  // A null `out` and a null `timing` each fail and log the same message.
  EXPECT_EQ(resolver.Resolve(&group, nullptr, &timing, 1.f), -1);
  EXPECT_EQ(resolver.Resolve(&group, &out, nullptr, 1.f), -1);
  EXPECT_EQ(capture.LinesContaining("DP-assisted prepared output must not be null").size(), 2u);
}

// Groups of symbols' first bytes (no voice): PAD is '_'.
constexpr int32_t kPad = '_';

// Every token gets 2 frames unless it is listed in `at`; 2 + 2 is far below the threshold of 18,
// so only the listed pairs can be anomalies.
std::vector<int32_t> Durations(const FrontendOutput& group, const std::map<size_t, int32_t>& at) {
  std::vector<int32_t> durations(group.token_ids.size(), 2);
  for (const auto& [i, d] : at)
    durations[i] = d;
  return durations;
}

TEST(DpPauseAnomalyDetectorTest, FindsOnePausePerFlaggedWordAfterAnotherSyllable) {
  const std::vector<Syllable> three = {{"h", "ao", "3"}, {"sh", "i", "4"}, {"m", "a", "1"}};
  struct Case {
    const char* what;
    FrontendOutput group;
    std::map<size_t, int32_t> frames;
    std::vector<size_t> anomalies;
  };
  // The expected anomaly is the index of the flagged word's first token (4 after word A's four),
  // not the pause's own index. A word that starts the group, a word-boundary PAD and a second long
  // pause inside one word all add nothing.
  const Case kCases[] = {
      {"the worked example", GroupWriter(nullptr).Word(kWordA, true).Word(kWordB, true).Build(), {{6, 3}, {7, 16}},
       {4}},
      {"one frame short", GroupWriter(nullptr).Word(kWordA, true).Word(kWordB, true).Build(), {{6, 3}, {7, 14}}, {}},
      {"word not in the dictionary", GroupWriter(nullptr).Word(kWordA, true).Word(kWordB, false).Build(),
       {{6, 3}, {7, 16}}, {}},
      {"first word of the group", GroupWriter(nullptr).Word(kWordB, true).Word(kWordA, true).Build(),
       {{2, 3}, {3, 16}}, {}},
      {"a word-boundary pause", GroupWriter(nullptr).Word(kWordA, true).Word(kWordB, true).Build(), {{2, 3}, {3, 30}},
       {}},
      {"two long pauses in one word", GroupWriter(nullptr).Word(kWordA, true).Word(three, true).Build(),
       {{6, 3}, {7, 16}, {10, 3}, {11, 16}}, {4}},
      {"two flagged words", GroupWriter(nullptr).Word(kWordA, true).Word(kWordB, true).Word(kWordB, true).Build(),
       {{6, 3}, {7, 16}, {14, 3}, {15, 16}}, {4, 12}},
  };
  for (const Case& c : kCases) {
    // Pre-filled with 99 to show that Detect replaces the vector rather than appending to it.
    std::vector<size_t> anomalies = {99};
    // Threshold of 18 frames; PAD is '_' by its first byte.
    ASSERT_EQ(DpPauseAnomalyDetector::Detect(c.group, Durations(c.group, c.frames), 18, kPad, &anomalies), 0)
        << c.what;
    EXPECT_EQ(anomalies, c.anomalies) << c.what;
  }

  const FrontendOutput group = GroupWriter(nullptr).Word(kWordA, true).Word(kWordB, true).Build();
  const std::vector<int32_t> durations = Durations(group, {});
  struct Failure {
    const char* what;
    void (*edit)(FrontendOutput&);
    int32_t frames, pad;
    bool null_out;
    const char* line;
  };
  const auto keep = [](FrontendOutput&) {};
  const char* const kOptions = "DP pause anomaly detector options are invalid";
  const char* const kMisaligned = "DP pause anomaly token metadata is misaligned";
  // A bad PAD id, a zero threshold or a null output is reported as invalid options; any per-token
  // vector of a different length is reported as misalignment.
  const Failure kFailures[] = {
      {"no PAD id", keep, 18, -1, false, kOptions},
      {"no anomaly frames", keep, 0, kPad, false, kOptions},
      {"no output", keep, 18, kPad, true, kOptions},
      {"token ids", [](FrontendOutput& g) { g.token_ids.pop_back(); }, 18, kPad, false, kMisaligned},
      {"intra-word flags", [](FrontendOutput& g) { g.intra_word_pad.pop_back(); }, 18, kPad, false, kMisaligned},
      {"tone flags", [](FrontendOutput& g) { g.tone_token.push_back(0); }, 18, kPad, false, kMisaligned},
      {"word indexes", [](FrontendOutput& g) { g.word_indexes.pop_back(); }, 18, kPad, false, kMisaligned},
  };
  for (const Failure& c : kFailures) {
    tamrel::test::ScopedLogSinkCapture capture;
    FrontendOutput edited = group;
    c.edit(edited);
    std::vector<size_t> anomalies = {99};
    EXPECT_EQ(DpPauseAnomalyDetector::Detect(edited, durations, c.frames, c.pad, c.null_out ? nullptr : &anomalies),
              -1)
        << c.what;
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.what;
    // When an output is given, a failure leaves it empty.
    if (!c.null_out)
      EXPECT_TRUE(anomalies.empty()) << c.what;
  }
}

TEST(DpPauseTokenModifierTest, InsertsACommaAndAPadBeforeEachWord) {
  constexpr int32_t kComma = ',';
  const FrontendOutput group =
      GroupWriter(nullptr).Word(kWordA, true).Word(kWordB, true).Word(kWordB, true).Build();
  // Frames for word A's tone and PAD (2 and 3) and for the first word B's last tone and word-final
  // PAD (10 and 11), the two tokens before each anomaly.
  const std::vector<int32_t> durations = Durations(group, {{2, 5}, {3, 9}, {10, 4}, {11, 7}});
  PauseTokenModification out;
  ASSERT_EQ(DpPauseTokenModifier::Apply(group, durations, {4, 12}, kComma, kPad, &out), 0);
  std::vector<int32_t> expected = group.token_ids;
  // Inserting at 12 first keeps 4 a valid position in the original numbering.
  expected.insert(expected.begin() + 12, {kComma, kPad});
  expected.insert(expected.begin() + 4, {kComma, kPad});
  EXPECT_EQ(out.token_ids, expected);
  ASSERT_EQ(out.edits.size(), 2u);
  EXPECT_EQ(out.edits[0].comma_position, 4u);
  EXPECT_EQ(out.edits[0].first_frames, 5);
  EXPECT_EQ(out.edits[0].second_frames, 9);
  // The second comma lands at 14: 12 plus the two tokens inserted at 4.
  EXPECT_EQ(out.edits[1].comma_position, 14u);
  EXPECT_EQ(out.edits[1].first_frames, 4);
  EXPECT_EQ(out.edits[1].second_frames, 7);
  // Index 3 comes before both insertions, 4..11 move up by 2, and 12 onwards move up by 4, so 12
  // goes to 16 and the last token, 19, to 23.
  EXPECT_EQ(out.token_index_map[3], 3u);
  EXPECT_EQ(out.token_index_map[4], 6u);
  EXPECT_EQ(out.token_index_map[12], 16u);
  EXPECT_EQ(out.token_index_map[19], 23u);

  struct Failure {
    const char* what;
    std::vector<size_t> anomalies;
    int32_t comma_id;
    size_t durations;
    const char* line;
  };
  const size_t n = group.token_ids.size();
  const char* const kInput = "DP pause token modification input is invalid";
  const char* const kPositions = "DP pause anomaly positions are invalid";
  // Positions must be ascending and unique, and 0 and 1 are refused because a comma needs two
  // tokens before it; a position equal to the token count maps to no token.
  const Failure kFailures[] = {
      {"anomaly at 1", {1}, kComma, n, kPositions},
      {"anomaly at 0", {0}, kComma, n, kPositions},
      {"repeated", {4, 4}, kComma, n, kPositions},
      {"out of order", {12, 4}, kComma, n, kPositions},
      {"beyond the last token", {4, n}, kComma, n, "DP pause anomaly does not map to a Token"},
      {"no comma", {4}, -1, n, kInput},
      {"no anomalies", {}, kComma, n, kInput},
      {"durations short", {4}, kComma, n - 1, kInput},
  };
  for (const Failure& c : kFailures) {
    tamrel::test::ScopedLogSinkCapture capture;
    PauseTokenModification failed;
    failed.token_ids = {1};
    const std::vector<int32_t> some(c.durations, 2);
    EXPECT_EQ(DpPauseTokenModifier::Apply(group, some, c.anomalies, c.comma_id, kPad, &failed), -1) << c.what;
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.what;
    // The cleared output is checked only for failures that come after the input checks.
    if (c.line != kInput)
      EXPECT_TRUE(failed.token_ids.empty()) << c.what;
  }
  tamrel::test::ScopedLogSinkCapture capture;
  // An empty group and a null output both count as invalid input.
  EXPECT_EQ(DpPauseTokenModifier::Apply(FrontendOutput(), {}, {4}, kComma, kPad, &out), -1);
  EXPECT_EQ(DpPauseTokenModifier::Apply(group, durations, {4}, kComma, kPad, nullptr), -1);
  EXPECT_EQ(capture.LinesContaining(kInput).size(), 2u);
}

TEST(DpPauseTokenModifierTest, ScalesTheTwoTokensBeforeEachComma) {
  struct Case {
    int32_t first, second;
    float scale_first, scale_second;
    int32_t expected_first, expected_second;
  };
  // ceil(0.7 * 3) = 3 and ceil(0.7 * 16) = 12; ceil(0.01 * 1) = 1 keeps at least one frame, and
  // ceil(0.25 * 10) = 3.
  const Case kCases[] = {
      {3, 16, 0.7f, 0.7f, 3, 12},
      {1, 1, 0.7f, 0.7f, 1, 1},
      {1, 10, 0.01f, 1.f, 1, 10},
      {10, 10, 0.5f, 0.25f, 5, 3},
  };
  for (const Case& c : kCases) {
    // With the comma at index 3, indexes 1 and 2 are rescaled from the edit's first-pass frames,
    // and index 4 is the inserted PAD, whose 9 frames stay untouched.
    std::vector<int32_t> durations = {4, 4, 4, 4, 9, 4};
    // The old position 7 is replaced by the edit's comma position, not kept alongside it.
    std::vector<size_t> positions = {7};
    ASSERT_EQ(DpPauseTokenModifier::ScalePauseDurations({{3, c.first, c.second}}, &durations, &positions,
                                                        c.scale_first, c.scale_second),
              0);
    EXPECT_EQ(durations, (std::vector<int32_t>{4, c.expected_first, c.expected_second, 4, 9, 4}));
    EXPECT_EQ(positions, (std::vector<size_t>{3}));
  }

  struct Failure {
    const char* what;
    PauseDurationEdit edit;
    float scale;
    std::vector<int32_t> durations;
    const char* line;
  };
  const std::vector<int32_t> six = {4, 4, 4, 4, 4, 4};
  const char* const kScale = "DP pause duration scale is invalid";
  // A comma at 1 has only one token before it, and a comma at the last index has no PAD after it.
  // Zero first-pass frames, scales outside (0, 1], NaN and a PAD of 0 frames are refused.
  const Failure kFailures[] = {
      {"comma at 1", {1, 3, 3}, 0.7f, six, "DP pause duration edit is invalid"},
      {"comma last", {5, 3, 3}, 0.7f, six, "DP pause duration edit is invalid"},
      {"first frames 0", {3, 0, 3}, 0.7f, six, kScale},
      {"scale 0", {3, 3, 3}, 0.f, six, kScale},
      {"scale above 1", {3, 3, 3}, 1.5f, six, kScale},
      {"scale NaN", {3, 3, 3}, std::numeric_limits<float>::quiet_NaN(), six, kScale},
      {"inserted PAD without frames", {3, 3, 3}, 0.7f, {4, 4, 4, 4, 0, 4}, "DP pause PAD duration is invalid"},
  };
  for (const Failure& c : kFailures) {
    tamrel::test::ScopedLogSinkCapture capture;
    std::vector<int32_t> durations = c.durations;
    std::vector<size_t> positions = {7};
    EXPECT_EQ(DpPauseTokenModifier::ScalePauseDurations({c.edit}, &durations, &positions, c.scale, c.scale), -1)
        << c.what;
    EXPECT_EQ(capture.LinesContaining(c.line).size(), 1u) << c.what;
    // Any failure clears the positions.
    EXPECT_TRUE(positions.empty()) << c.what;
  }
  tamrel::test::ScopedLogSinkCapture capture;
  std::vector<int32_t> durations = six;
  std::vector<size_t> positions;
  // No edits and a null durations vector both count as invalid scaling input.
  EXPECT_EQ(DpPauseTokenModifier::ScalePauseDurations({}, &durations, &positions, 0.7f, 0.7f), -1);
  EXPECT_EQ(DpPauseTokenModifier::ScalePauseDurations({{3, 3, 3}}, nullptr, &positions, 0.7f, 0.7f), -1);
  EXPECT_EQ(capture.LinesContaining("DP pause duration scaling input is invalid").size(), 2u);
}

TEST(ShiftClauseSeparatorsTest, MapsEachSeparatorOntoTheSameToken) {
  const std::vector<int32_t> old_ids = {10, 11, 12, 13};
  const std::vector<int32_t> new_ids = {10, 11, 90, 91, 12, 13};
  // Old 0 and 1 stay in place; old 2 and 3 move to 4 and 5, past the inserted 90 and 91.
  const std::vector<size_t> map = {0, 1, 4, 5};
  std::vector<size_t> out;
  ASSERT_EQ(ShiftClauseSeparators({1, 2}, map, old_ids, new_ids, &out), 0);
  // Separators at old 1 and 2 become 1 and 4.
  EXPECT_EQ(out, (std::vector<size_t>{1, 4}));
  const std::vector<size_t> wrong_map = {0, 1, 3, 5};
  const std::vector<size_t> short_map = {0, 1};
  const std::vector<size_t> beyond_map = {0, 1, 6, 7};
  // Refused: a separator past the old tokens, a map that sends id 12 to 91's slot, a map shorter
  // than the old tokens, and a map past the new list.
  for (const auto& [separator, m] : {std::pair{size_t{4}, &map}, std::pair{size_t{2}, &wrong_map},
                                     std::pair{size_t{2}, &short_map}, std::pair{size_t{2}, &beyond_map}}) {
    // Pre-filled to show that a failure clears the output.
    out = {7};
    EXPECT_EQ(ShiftClauseSeparators({1, separator}, *m, old_ids, new_ids, &out), -1) << separator;
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace tamrel::kelvora::tts
