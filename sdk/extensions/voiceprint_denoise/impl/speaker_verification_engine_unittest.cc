/*
 * Tests the speaker verification engine with a scripted extractor and a fake model file manager
 * that answers request 42 with a model package directory, on a test clock. Each engine is built by
 * Create with Options, and the clock is run so the model answer arrives; SetConfig and
 * StartDetection then set up a run. Feed pushes 20 ms chunks through Infer and reports which
 * chunks inferred. The script records every extraction's sample count and can return chosen
 * similarities, so the tests can check the hysteresis, the inference cadence, the enrolment and
 * the fail-open paths from outside.
 */
#include "sdk/extensions/voiceprint_denoise/impl/speaker_verification_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common_audio/wav_file.h"
#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_path.h"
#include "platform/fvad/fvad.h"
#include "sdk/common/model_file_manager/engine_config_keys.h"
#include "tamrel_base/config_center/config_center.h"
#include "testing/base/source_paths.h"
#include "testing/speech/fake_model_file_manager.h"
#include "testing/speech/speech_dumps.h"
#include "testing/speech/speech_test_clock.h"
#include "sdk/extensions/voiceprint_denoise/impl/test/scripted_speaker_extractor.h"
#include "sdk/extensions/voiceprint_denoise/impl/test/speaker_model_package.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora {
namespace {

using voiceprint_test::kDim;
using voiceprint_test::Script;
using voiceprint_test::ScriptedExtractor;
using voiceprint_test::SpeakerModelPackage;
using voiceprint_test::Voiceprint;
using voiceprint_test::WithSimilarity;

// 320 samples are 20 ms of 16 kHz mono audio, the chunk that the engine's counters and the
// 500-chunk, 10 s enrolment figures below are counted in.
constexpr int kChunk = 320;

std::string OracleFile(const std::string& relative) {
  return base::test::BuildPath(std::string(SPEAKER_ORACLE_DIR) + "/" + relative);
}

// The vector is cut to the count ReadSamples returned, so a short read leaves no trailing zeros in
// the speech.
std::vector<int16_t> ReadWav(const std::string& path) {
  audio::WavReader reader(path);
  std::vector<int16_t> pcm(reader.num_samples());
  pcm.resize(reader.ReadSamples(pcm.size(), pcm.data()));
  return pcm;
}

// A make_vad factory that yields no detector, which the engine logs as a VAD init failure before
// counting every frame toward enrolment.
Fvad* NoVad() { return nullptr; }

class SpeakerVerificationEngineTest : public test::SpeechDumpTest {
 protected:
  // The fake is installed and told to answer id 42 before any engine exists, so the request made
  // in Create is answered on the next clock run.
  void SetUp() override {
    test::SpeechDumpTest::SetUp();
    fake_.Install();
    fake_.AnswerWith(42, model_.dir());
  }

  // The engine is dropped before the clock drains, so queued tasks run without it. Both override
  // keys are then removed so the next test reads the stored configuration alone.
  void TearDown() override {
    engine_.reset();
    clock_.RunUntilIdle();
    for (int key : {EngineConfigKeys::kVoiceprintDenoiseInferWindowSize,
                    EngineConfigKeys::kVoiceprintDenoiseTargetThreshold}) {
      ConfigCenter::GetInstance()->Remove(EngineConfigKeys::Get(key), ConfigLevel::kOverride);
    }
    fake_.Uninstall();
    test::SpeechDumpTest::TearDown();
  }

  // Writes at the override level, the level GetConfig reads for the window and the threshold.
  static void SetKey(int key, int64_t value) {
    ConfigCenter::GetInstance()->SetInt(EngineConfigKeys::Get(key), value, ConfigLevel::kOverride);
  }

  // An engine with the scripted extractor and its model in place.
  SpeakerVerificationEngine* MakeEngine(Fvad* (*make_vad)() = nullptr,
                                        DumpWriter* writer = nullptr) {
    // A null writer takes the fixture's own dump writer. Each call replaces engine_, releasing the
    // previous engine. RunUntilIdle delivers the fake's model answer before the engine is
    // returned.
    SpeakerVerificationEngine::Options options;
    options.extractor = std::make_unique<ScriptedExtractor>(script_);
    options.dump_writer = writer ? writer : dump_writer();
    options.make_vad = make_vad;
    engine_ = SpeakerVerificationEngine::Create(std::move(options));
    clock_.RunUntilIdle();
    return engine_.get();
  }

  // Detection over one voiceprint read from a file, `config` otherwise.
  SpeakerVerificationEngine* EngineWithVoiceprint(VoiceprintDenoiseConfig config) {
    // The scripted extractor returns Voiceprint() for "a.wav", so the run starts with one primary
    // voiceprint.
    script_->files["a.wav"] = Voiceprint();
    config.voiceprint_file_path = "a.wav";
    MakeEngine();
    EXPECT_TRUE(engine_->SetConfig(config));
    engine_->StartDetection();
    return engine_.get();
  }

  // Feeds `chunks` chunks of `pcm` (looped) or of a low noise; the chunks
  // that inferred.
  std::vector<int> Feed(int chunks, const std::vector<int16_t>& pcm = {}) {
    // The sample index runs on fed_, which lasts across calls, so looped pcm continues where the
    // last Feed stopped. With fed_ at 3, for instance, the next chunk starts at sample 960. The
    // returned indices count from 0 within this call. Without pcm every chunk is the same low ramp
    // in -100..99.
    std::vector<int> inferred;
    std::vector<int16_t> chunk(kChunk);
    for (int c = 0; c < chunks; c++) {
      for (int i = 0; i < kChunk; i++) {
        const size_t at = static_cast<size_t>(fed_) * kChunk + static_cast<size_t>(i);
        chunk[static_cast<size_t>(i)] = pcm.empty() ? static_cast<int16_t>((i * 37) % 200 - 100)
                                                    : pcm[at % pcm.size()];
      }
      fed_++;
      if (engine_->Infer(chunk.data(), kChunk))
        inferred.push_back(c);
    }
    return inferred;
  }

  // Scripts the similarity of each window inference in turn (then 0.9).
  void ScriptSimilarities(std::vector<float> sims) {
    // The queue and its index sit in shared_ptrs, so the copied lambda can advance them after this
    // function returns. Once the list is used up, every inference sees 0.9.
    auto queue = std::make_shared<std::vector<float>>(std::move(sims));
    auto next = std::make_shared<size_t>(0);
    script_->extract = [queue, next](const int16_t*, int) {
      return WithSimilarity(*next < queue->size() ? (*queue)[(*next)++] : 0.9f);
    };
  }

  std::vector<int> ExtractCounts() {
    // The counts are copied while the script's mutex is held.
    std::lock_guard<std::mutex> hold(script_->mutex);
    return script_->extract_counts;
  }

  test::SpeechTestClock clock_;
  const SpeakerModelPackage model_;
  test::FakeModelFileManager fake_;
  const std::shared_ptr<Script> script_ = std::make_shared<Script>();
  // Declared after the script, the fake and the model package, so it is destroyed before them.
  std::shared_ptr<SpeakerVerificationEngine> engine_;
  int64_t fed_ = 0;
};

TEST_F(SpeakerVerificationEngineTest, HysteresisMovesTheDecision) {
  struct Case {
    const char* name;
    int confirm_to_target;
    std::vector<float> sims;
    std::string states;  // after each inference: T or N
    int switches_to_non_target;
  };
  // With one chunk per inference these cases read as a 0.4 target threshold with an exit 0.05
  // lower. Six inferences in a row below 0.35 leave the target, 0.36 resets that count, and
  // exactly 0.4 is enough to re-enter. With three to confirm the first state is non-target, and
  // the 0.3 restarts the count, so only the sixth inference turns it into target.
  const Case kCases[] = {
      {"six below the exit", 1, {0.5f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f}, "TTTTTTN", 1},
      {"0.36 clears the count", 1, {0.5f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.36f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f},
       "TTTTTTTTTTTT", 0},
      {"exactly 0.4 re-enters", 1, {0.5f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.4f}, "TTTTTTNT", 1},
      {"0.39 stays out", 1, {0.5f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.39f}, "TTTTTTNN", 1},
      {"three to confirm", 3, {0.5f, 0.5f, 0.3f, 0.5f, 0.5f, 0.5f}, "NNNNNT", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VoiceprintDenoiseConfig config;
    config.infer_frame_counter = 1;
    config.confirm_frames_to_target = c.confirm_to_target;
    EngineWithVoiceprint(config);
    ScriptSimilarities(c.sims);
    // Each case gets its own capture, so the count of switch lines covers that case alone.
    test::ScopedLogSinkCapture capture;
    std::string states;
    for (size_t i = 0; i < c.sims.size(); i++) {
      // A counter of 1 means every chunk infers, so each Feed(1) yields exactly one similarity to
      // check.
      ASSERT_EQ(Feed(1).size(), 1u);
      states += engine_->match_state() ? 'T' : 'N';
      EXPECT_FLOAT_EQ(engine_->last_similarity(), c.sims[i]);
    }
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(capture.LinesContaining("Switch: match_state TARGET->NON_TARGET").size(),
              static_cast<size_t>(c.switches_to_non_target));
  }
}

TEST_F(SpeakerVerificationEngineTest, InfersEveryCounterChunksFromTheFirst) {
  struct Case {
    int counter;
    int chunks;
    std::vector<int> inferred;
  };
  // The first chunk always infers, then every counter-th chunk: counter 5 over 12 chunks infers at
  // 0, 5 and 10.
  const Case kCases[] = {{5, 12, {0, 5, 10}}, {1, 3, {0, 1, 2}}, {3, 7, {0, 3, 6}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.counter);
    VoiceprintDenoiseConfig config;
    config.infer_frame_counter = c.counter;
    EngineWithVoiceprint(config);
    EXPECT_EQ(Feed(c.chunks), c.inferred);
    // A new run starts over with an inference.
    engine_->StartDetection();
    EXPECT_EQ(Feed(1), std::vector<int>{0});
  }
}

TEST_F(SpeakerVerificationEngineTest, CosineSimilarityEdges) {
  struct Case {
    std::vector<float> a;
    std::vector<float> b;
    float expected;
  };
  // A length mismatch and empty input give -1, a zero norm gives 0, and (3,4) against (6,8) is
  // parallel, so 1.
  const Case kCases[] = {
      {{1, 0}, {1, 0, 0}, -1.0f}, {{}, {}, -1.0f},     {{0, 0}, {1, 0}, 0.0f},
      {{3, 4}, {6, 8}, 1.0f},     {{1, 0}, {-1, 0}, -1.0f}, {{1, 0}, {0, 2}, 0.0f},
  };
  for (const Case& c : kCases)
    EXPECT_FLOAT_EQ(SpeakerVerificationEngine::CosineSimilarity(c.a, c.b), c.expected);
}

TEST_F(SpeakerVerificationEngineTest, ConfigurationIsClampedCheckedAndOverridden) {
  MakeEngine();
  struct Case {
    int32_t enroll_ms;
    int32_t stored;
  };
  // The enrolment duration is clamped into 8000..20000 ms: 5000 is stored as 8000 and 30000 as
  // 20000.
  for (const Case& c : {Case{5000, 8000}, Case{30000, 20000}, Case{12000, 12000}}) {
    VoiceprintDenoiseConfig config;
    config.auto_enroll_duration_ms = c.enroll_ms;
    EXPECT_TRUE(engine_->SetConfig(config));
    EXPECT_EQ(engine_->GetConfig().auto_enroll_duration_ms, c.stored);
  }
  // Refused: the previous configuration stays.
  struct Refused {
    int32_t window_ms;
    int32_t counter;
  };
  // Counters 0 and -3 are below 1. Windows of 400000 and 110000 ms, and a counter of 100000000,
  // fail FitsRings; at counter 5 a 110000 ms window asks a delay ring of 55100 ms.
  for (const Refused& r : {Refused{1000, 0}, Refused{1000, -3}, Refused{400000, 5},
                           Refused{110000, 5}, Refused{1000, 100000000}}) {
    VoiceprintDenoiseConfig config;
    config.infer_window_size_ms = r.window_ms;
    config.infer_frame_counter = r.counter;
    test::ScopedLogSinkCapture capture;
    EXPECT_FALSE(engine_->SetConfig(config)) << r.window_ms << " " << r.counter;
    EXPECT_TRUE(capture.HasLineContaining("SetConfig: refused"));
    // 5 and 1000 are the default counter and window stored by the loop above, which a refused call
    // must leave in place.
    EXPECT_EQ(engine_->GetConfig().infer_frame_counter, 5);
    EXPECT_EQ(engine_->GetConfig().infer_window_size_ms, 1000);
  }
  VoiceprintDenoiseConfig off;
  off.infer_window_size_ms = 0;
  // A window of 0 is accepted. The default configuration is then stored again so the overrides
  // below start from a 1000 ms window.
  EXPECT_TRUE(engine_->SetConfig(off));
  EXPECT_TRUE(engine_->SetConfig(VoiceprintDenoiseConfig()));

  // The threshold override is read in hundredths: 55 becomes 0.55.
  SetKey(EngineConfigKeys::kVoiceprintDenoiseTargetThreshold, 55);
  EXPECT_FLOAT_EQ(engine_->GetConfig().target_threshold, 0.55f);
  // The window override counts in 100 ms steps, so 15 gives 1500 and -2 gives -200. For 100000000
  // and 4000 the stored 1000 is returned instead; 4000 would be the 400000 ms window refused
  // above.
  for (const auto& [key, window] : std::vector<std::pair<int64_t, int32_t>>{
           {15, 1500}, {-2, -200}, {100000000, 1000}, {4000, 1000}}) {
    SetKey(EngineConfigKeys::kVoiceprintDenoiseInferWindowSize, key);
    EXPECT_EQ(engine_->GetConfig().infer_window_size_ms, window) << key;
  }
}

TEST_F(SpeakerVerificationEngineTest, WindowOverrideCountsOnlyBeforeTheRingIsMade) {
  VoiceprintDenoiseConfig config;
  config.infer_frame_counter = 1;
  // The override is in place before the first inference, so the window is 1500 ms: 24000 samples
  // at 16 kHz, read at that length from the very first chunk.
  SetKey(EngineConfigKeys::kVoiceprintDenoiseInferWindowSize, 15);
  EngineWithVoiceprint(config);
  Feed(2);
  EXPECT_EQ(ExtractCounts(), (std::vector<int>{24000, 24000}));

  ConfigCenter::GetInstance()->Remove(
      EngineConfigKeys::Get(EngineConfigKeys::kVoiceprintDenoiseInferWindowSize),
      ConfigLevel::kOverride);
  script_->extract_counts.clear();
  EngineWithVoiceprint(config);
  Feed(1);
  // Set after the first inference has built the 16000-sample ring, the override no longer changes
  // the window length.
  SetKey(EngineConfigKeys::kVoiceprintDenoiseInferWindowSize, 15);
  Feed(1);
  EXPECT_EQ(ExtractCounts(), (std::vector<int>{16000, 16000}));
}

TEST_F(SpeakerVerificationEngineTest, WithoutModelOrExtractorTheDecisionStaysTarget) {
  {
    // With the model request failing, no extractor is initialized, no chunk infers, and the
    // decision stays target.
    fake_.FailWith(42);
    test::ScopedLogSinkCapture capture;
    EngineWithVoiceprint(VoiceprintDenoiseConfig());
    EXPECT_TRUE(capture.HasLineContaining("[voiceprint-denoise]Speaker diarization model download failed."));
    ScriptSimilarities({0.0f, 0.0f, 0.0f});
    EXPECT_TRUE(Feed(50).empty());
    EXPECT_TRUE(engine_->match_state());
    EXPECT_EQ(script_->initialize_calls, 0);
  }
  {
    // A folder named with backslashes: the engine's paths take slashes.
    const SpeakerModelPackage model(std::string(), true, "C:\\models\\speaker_");
    fake_.AnswerWith(42, model.dir());
    std::string dir = model.dir().value();
    // The engine builds its model paths with forward slashes, so the expected log line converts
    // the folder name to match.
    std::replace(dir.begin(), dir.end(), '\\', '/');
    script_->initialize_result = false;
    test::ScopedLogSinkCapture capture;
    EngineWithVoiceprint(VoiceprintDenoiseConfig());
    EXPECT_TRUE(Feed(50).empty());
    engine_->StartDetection();
    EXPECT_TRUE(Feed(50).empty());
    // One Initialize over two runs: a failed initialization is not retried by StartDetection.
    EXPECT_EQ(script_->initialize_calls, 1);
    EXPECT_TRUE(engine_->match_state());
    EXPECT_TRUE(capture.HasLineContaining("LazyInit: initializing extractor, param=" + dir +
                                          "/campplus.ncnn.tamrelparams, bin=" + dir +
                                          "/campplus.ncnn.tamrelbin"));
    EXPECT_TRUE(capture.HasLineContaining("[voiceprint-denoise]SpeakerEmbeddingExtractor::Initialize failed."));
  }
  {
    // The weight file copied into the package after signing is not used.
    const SpeakerModelPackage model(std::string(), false);
    fake_.AnswerWith(42, model.dir());
    script_->initialize_calls = 0;
    script_->initialize_result = true;
    test::ScopedLogSinkCapture capture;
    EngineWithVoiceprint(VoiceprintDenoiseConfig());
    ScriptSimilarities({0.0f, 0.0f, 0.0f});
    EXPECT_TRUE(Feed(50).empty());
    // The package is refused as unsigned, so the extractor is never initialized.
    EXPECT_EQ(script_->initialize_calls, 0);
    EXPECT_TRUE(engine_->match_state());
    EXPECT_TRUE(capture.HasLineContaining(
        "[voiceprint-denoise]Speaker diarization model files not signed, path=" +
        model.dir().value()));
  }
}

TEST_F(SpeakerVerificationEngineTest, EnrolsFromFilesWithTheRealExtractor) {
  const SpeakerModelPackage graph(OracleFile("graph"));
  fake_.AnswerWith(42, graph.dir());
  // No extractor in Options, so the production extractor loads the oracle graph.
  SpeakerVerificationEngine::Options options;
  options.dump_writer = dump_writer();
  engine_ = SpeakerVerificationEngine::Create(std::move(options));
  clock_.RunUntilIdle();
  const std::string a = OracleFile("speech.wav");
  const std::string b = OracleFile("stereo.wav");
  struct Case {
    std::string path;
    size_t voiceprints;
    bool target_after;
  };
  // Paths are split on ';' and the empty entry in ";;" is skipped, so two files give two 192-wide
  // voiceprints. Two missing files give none, each logged as failed, and the decision ends
  // non-target.
  const Case kCases[] = {
      {a + ";;" + b, 2, true},
      {base::test::BuildPath("missing_a.wav") + ";" + base::test::BuildPath("missing_b.wav"), 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    VoiceprintDenoiseConfig config;
    config.voiceprint_file_path = c.path;
    config.infer_frame_counter = 1;
    ASSERT_TRUE(engine_->SetConfig(config));
    // StopDetection clears the voiceprints, so the next StartDetection loads the new path from
    // scratch.
    engine_->StopDetection();
    engine_->StartDetection();
    test::ScopedLogSinkCapture capture;
    // The window holds the sentence itself, so the target speaks.
    Feed(60, ReadWav(a));
    EXPECT_EQ(engine_->voiceprint_count(), c.voiceprints);
    EXPECT_EQ(engine_->match_state(), c.target_after);
    const auto loaded = capture.LinesContaining("LoadVoiceprints: loaded voiceprint from ");
    ASSERT_EQ(loaded.size(), c.voiceprints);
    if (c.voiceprints == 2) {
      EXPECT_NE(loaded[0].text.find(a + ", dim=192, total_count=1."), std::string::npos);
      EXPECT_NE(loaded[1].text.find(b + ", dim=192, total_count=2."), std::string::npos);
    } else {
      EXPECT_EQ(capture.LinesContaining("LoadVoiceprints: failed to extract embedding from").size(), 2u);
    }
  }
}

TEST_F(SpeakerVerificationEngineTest, IsNonTargetWhileLoadingFiles) {
  std::vector<bool> states;
  // Records the decision at the moment each file is embedded.
  script_->on_file = [&](const std::string&) { states.push_back(engine_->match_state()); };
  VoiceprintDenoiseConfig config;
  config.infer_frame_counter = 1;
  EngineWithVoiceprint(config);
  script_->files["b.wav"] = WithSimilarity(0.2f);
  config.voiceprint_file_path = "a.wav;b.wav";
  ASSERT_TRUE(engine_->SetConfig(config));
  // SetConfig alone loads nothing: the files are embedded on the next Infer, and the decision is
  // non-target while they load.
  EXPECT_TRUE(engine_->match_state());
  Feed(1);
  EXPECT_EQ(states, (std::vector<bool>{false, false}));
  EXPECT_EQ(engine_->voiceprint_count(), 2u);
}

// The sentence with a second of silence after it, as often as needed.
std::vector<int16_t> SpeechWithPauses(int repeats) {
  const std::vector<int16_t> sentence = ReadWav(OracleFile("speech.wav"));
  std::vector<int16_t> pcm;
  for (int r = 0; r < repeats; r++) {
    pcm.insert(pcm.end(), sentence.begin(), sentence.end());
    // 16000 zeros add one second of silence at 16 kHz.
    pcm.insert(pcm.end(), 16000, 0);
  }
  return pcm;
}

// The chunk at which the detector has judged `frames` frames of `pcm` speech.
int ChunkOfSpeechFrame(const std::vector<int16_t>& pcm, int frames) {
  Fvad* vad = fvad_new();
  fvad_set_sample_rate(vad, 16000);
  fvad_set_mode(vad, 3);
  int speech = 0;
  int chunk = 0;
  for (; static_cast<size_t>(chunk + 1) * kChunk <= pcm.size(); chunk++) {
    speech += fvad_process(vad, &pcm[static_cast<size_t>(chunk) * kChunk], kChunk) == 1;
    if (speech == frames)
      break;
  }
  fvad_free(vad);
  return chunk;
}

std::vector<std::string> EnrolmentDumps(const base::FilePath& dir) {
  std::vector<std::string> names;
  base::FileEnumerator files(dir, false, base::FileEnumerator::FILES);
  for (base::FilePath path = files.Next(); !path.empty(); path = files.Next()) {
    // rfind from position 0 is a prefix test on the file name.
    if (path.BaseName().value().rfind("voiceprint_auto_enroll_", 0) == 0)
      names.push_back(path.value());
  }
  return names;
}

TEST_F(SpeakerVerificationEngineTest, AutoEnrolmentCountsOnlySpeechFrames) {
  const std::vector<int16_t> pcm = SpeechWithPauses(6);
  // 500 speech frames of 20 ms make the 10 s default enrolment.
  const int last_chunk = ChunkOfSpeechFrame(pcm, 500);
  // Makes sure the 500th speech frame was actually reached and was not just the end of the audio.
  ASSERT_LT(static_cast<size_t>(last_chunk + 1) * kChunk, pcm.size());
  MakeEngine();
  engine_->StartDetection();
  test::ScopedLogSinkCapture capture;
  // These chunks hold 499 speech frames: no voiceprint yet, and no window inference while
  // enrolment collects.
  Feed(last_chunk, pcm);
  EXPECT_EQ(engine_->voiceprint_count(), 0u);
  EXPECT_TRUE(ExtractCounts().empty());
  Feed(1, pcm);
  EXPECT_EQ(engine_->voiceprint_count(), 1u);
  // Only speech frames are kept: 10 s, 160000 samples, are embedded although the pauses made the
  // fed audio longer.
  EXPECT_EQ(ExtractCounts(), std::vector<int>{160000});
  EXPECT_TRUE(capture.HasLineContaining("AutoEnroll: start, duration_ms=10000, vad=on"));
  EXPECT_TRUE(capture.HasLineContaining("AutoEnroll: collected 10000ms valid speech, pcm_samples=160000"));
  EXPECT_TRUE(capture.HasLineContaining("AutoEnroll: voiceprint enrolled, total_count=1"));
  EXPECT_TRUE(engine_->match_state());

  // The debug copy, with the consent of the "asr_send" dump point.
  const std::vector<std::string> dumps = EnrolmentDumps(dump_directory());
  ASSERT_EQ(dumps.size(), 1u);
  audio::WavReader wav(dumps[0]);
  EXPECT_EQ(wav.sample_rate(), 16000);
  EXPECT_EQ(wav.num_channels(), 1u);
  EXPECT_EQ(wav.num_samples(), 160000u);
  struct stat st;
  ASSERT_EQ(stat(dumps[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_TRUE(capture.HasLineContaining("AutoEnroll: dumped pcm to " + dumps[0]));
}

TEST_F(SpeakerVerificationEngineTest, EnrolmentSpeechStaysOffDiskWithoutDumpConsent) {
  // The debug file enables only "tts_receive", so the writer refuses the "asr_send" point and no
  // enrolment copy is written.
  WriteDebugFile(ConfigNow("\"tts_receive\":true"));
  WaitForDumps();
  DumpWriter writer;
  EXPECT_FALSE(writer.IsDumpPointEnabled(kAsrSend));
  WaitForDumps();
  MakeEngine(NoVad, &writer);
  engine_->StartDetection();
  Feed(500);
  EXPECT_EQ(engine_->voiceprint_count(), 1u);
  WaitForDumps();
  EXPECT_TRUE(EnrolmentDumps(dump_directory()).empty());
}

TEST_F(SpeakerVerificationEngineTest, AutoEnrolmentFallsBackAndFailsOpen) {
  struct Case {
    const char* name;
    std::vector<float> embedding;
    size_t voiceprints;
    const char* line;
  };
  const Case kCases[] = {
      {"enrolled", Voiceprint(), 1, "AutoEnroll: voiceprint enrolled, total_count=1"},
      {"empty", {}, 0, "AutoEnroll: embedding empty, keep fail-open."},
      {"zero", std::vector<float>(kDim, 0.0f), 0, "AutoEnroll: L2 normalize failed, keep fail-open."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // c is taken by reference. It stays alive while the lambda is used, because the next case
    // replaces the lambda before the next engine is made.
    script_->extract = [&c](const int16_t*, int) { return c.embedding; };
    test::ScopedLogSinkCapture capture;
    MakeEngine(NoVad);
    engine_->StartDetection();
    // Without a detector every chunk counts: 10 s are 500 chunks.
    Feed(499);
    // After 499 chunks the 160000-sample enrolment extraction has not happened yet.
    EXPECT_TRUE(ExtractCounts().empty() || ExtractCounts().back() != 160000);
    Feed(1);
    EXPECT_EQ(engine_->voiceprint_count(), c.voiceprints);
    EXPECT_TRUE(engine_->match_state());
    EXPECT_TRUE(capture.HasLineContaining(
        "AutoEnroll: VAD init failed, falling back to collecting all frames."));
    EXPECT_TRUE(capture.HasLineContaining("AutoEnroll: start, duration_ms=10000, vad=off"));
    EXPECT_TRUE(capture.HasLineContaining(c.line));
    // Fail-open: no inference follows.
    script_->extract_counts.clear();
    Feed(20);
    // After enrolment, 20 chunks at the default counter of 5 infer at 0, 5, 10 and 15, so four
    // times. An empty or zero embedding leaves no voiceprint, and no chunk infers.
    EXPECT_EQ(ExtractCounts().size(), c.voiceprints ? 4u : 0u);
    EXPECT_TRUE(engine_->match_state());
  }
}

TEST_F(SpeakerVerificationEngineTest, ConfidentSpeechLearnsASecondVoiceprint) {
  EngineWithVoiceprint(VoiceprintDenoiseConfig());
  int second_calls = 0;
  // 16000-sample calls are the window inferences and always return 0.9. The first call of any
  // other length, the 160000-sample second enrolment, returns 0.7 and later ones 0.6.
  script_->extract = [&second_calls](const int16_t*, int count) {
    if (count == 16000)
      return WithSimilarity(0.9f);
    second_calls++;
    return WithSimilarity(second_calls == 1 ? 0.7f : 0.6f);
  };
  test::ScopedLogSinkCapture capture;
  // 100 inferences of 100 ms each make 10 s: the 100th is chunk 495.
  Feed(495);
  EXPECT_FALSE(engine_->has_second_voiceprint());
  Feed(1);
  EXPECT_TRUE(engine_->has_second_voiceprint());
  EXPECT_EQ(ExtractCounts().back(), 160000);
  EXPECT_TRUE(capture.HasLineContaining("SecondEnroll: collected 10000ms high-confidence speech, pcm_samples=160000"));
  EXPECT_TRUE(capture.HasLineContaining("SecondEnroll: voiceprint enrolled, sim_to_primary=0.7000, sim_to_prev_second=-1.0000"));
  Feed(500);
  EXPECT_TRUE(capture.HasLineContaining("SecondEnroll: voiceprint enrolled, sim_to_primary=0.6000, sim_to_prev_second="));
  EXPECT_EQ(capture.LinesContaining("SecondEnroll: voiceprint enrolled").size(), 2u);

  // A window shorter than two segments cannot hold one before its middle.
  VoiceprintDenoiseConfig config;
  config.voiceprint_file_path = "a.wav";
  // A 150 ms window is 2400 samples, shorter than two 1600-sample segments. Over 6 chunks at
  // counter 5 it infers at chunks 0 and 5, and each inference logs the refusal, hence two lines.
  config.infer_window_size_ms = 150;
  script_->extract = nullptr;
  MakeEngine();
  ASSERT_TRUE(engine_->SetConfig(config));
  engine_->StartDetection();
  test::ScopedLogSinkCapture short_window;
  Feed(6);
  EXPECT_EQ(short_window.LinesContaining("SecondEnroll: window too short, disabled. "
                                         "infer_window_samples=2400, segment_samples=1600")
                .size(),
            2u);
}

TEST_F(SpeakerVerificationEngineTest, RestartKeepsVoiceprintsAndStopClearsThem) {
  MakeEngine(NoVad);
  engine_->StartDetection();
  Feed(500);
  ASSERT_EQ(engine_->voiceprint_count(), 1u);
  // A restart keeps the voiceprint and enrols again, so 500 more chunks make a second one.
  engine_->StartDetection();
  Feed(499);
  EXPECT_EQ(engine_->voiceprint_count(), 1u);
  Feed(1);
  EXPECT_EQ(engine_->voiceprint_count(), 2u);
  test::ScopedLogSinkCapture capture;
  engine_->StopDetection();
  EXPECT_EQ(engine_->voiceprint_count(), 0u);
  EXPECT_TRUE(capture.HasLineContaining("StopDetection: voiceprints cleared."));
  EXPECT_FALSE(engine_->detecting());
  // After StopDetection the engine is no longer detecting, and Infer returns false.
  EXPECT_FALSE(engine_->Infer(std::vector<int16_t>(kChunk).data(), kChunk));
}

TEST_F(SpeakerVerificationEngineTest, ModelArrivesOnItsQueueWhileChunksAreInferred) {
  fake_.AnswerWith(42, model_.dir());
  VoiceprintDenoiseConfig config;
  config.infer_frame_counter = 1;
  config.voiceprint_file_path = "a.wav";
  script_->files["a.wav"] = Voiceprint();
  SpeakerVerificationEngine::Options options;
  options.extractor = std::make_unique<ScriptedExtractor>(script_);
  options.dump_writer = dump_writer();
  // No clock run: the answer comes on the model queue's own thread while
  // the chunks go in here.
  engine_ = SpeakerVerificationEngine::Create(std::move(options));
  ASSERT_TRUE(engine_->SetConfig(config));
  engine_->StartDetection();
  std::vector<int16_t> chunk(kChunk, 100);
  int inferred = 0;
  for (int i = 0; i < 200000 && inferred < 5; i++) {
    inferred += engine_->Infer(chunk.data(), kChunk);
    if (i % 1000 == 999)
      clock_.RunUntilIdle();
  }
  EXPECT_EQ(inferred, 5);
  EXPECT_EQ(script_->initialize_calls, 1);
}

}  // namespace
}  // namespace tamrel::kelvora
