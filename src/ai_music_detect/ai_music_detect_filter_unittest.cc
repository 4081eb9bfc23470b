/*
 * Tests AiMusicDetectFilter through the RuvoAiFilter interface, backed by the scripted model kit
 * engine. Each test writes a model contract into its own temporary directory, creates the filter
 * with CreateModelKitEngine and feeds it 20 ms PCM frames. SetScriptedOutput fixes the score each
 * network run returns, so the latch can be checked frame by frame. ModelKitTapRecords(blob) gives
 * one record per run of what that input received, so the window, resampling, histories and states
 * can be checked against expected values. SetUp and TearDown both clear those records, so counts
 * taken inside a test start from zero.
 */
#include "src/ai_music_detect/ai_music_detect_filter.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "ruvo_wrapper/ruvo_wrapper.h"
#include "testing/ai_models/model_kit.h"
#include "testing/base/command_output.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/test_signals.h"

namespace {

using tamrel::test::ClearModelKitRecords;
using tamrel::test::CreateModelKitEngine;
using tamrel::test::ModelContract;
using tamrel::test::ModelKitOutputKind;
using tamrel::test::ModelKitTapRecords;
using tamrel::test::MusicDetectContract;
using tamrel::test::ScopedRuvoLogCapture;
using tamrel::test::SetScriptedOutput;

using MusicFilter = std::unique_ptr<RuvoAiFilter>;
using Taps = std::vector<std::vector<float>>;

// The score output index of MusicDetectModel; values scripted here come back as the per-frame
// score.
constexpr int kScoreBlob = 36;
// 32 x 31.25 = 1000 exactly, so the tone sits at a bin centre and its peak can be predicted with
// kTonePeakPerAmplitude.
constexpr int kToneBin = 32;  // 1 kHz at 31.25 Hz per bin
constexpr double kToneAmplitude = 8000.0;
// A bin-centred tone of amplitude A under the symmetric Hann window (sum
// 255.5), scaled by 1/512 and 1/64.
constexpr double kTonePeakPerAmplitude = 255.5 / 2.0 / 512.0 / 64.0;
// Fed as a score to check that NaN fails the 0.7 comparison in both latch directions.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// `model` is passed first to SetModelFilePath and `param` second, matching its weights-then-graph
// order.
struct MusicModelPaths {
  std::string model;
  std::string param;
};

// `frames` 20 ms frames of a 1 kHz tone at `rate` (continuous across
// frames), interleaved: mono, or stereo with the tone on the left at
// `left` and on the right at `right` times kToneAmplitude.
std::vector<int16_t> MusicToneFrames(int rate, int channels, int frames, double left = 1.0,
                                     double right = 0.0) {
  // rate / 50 samples per channel is 20 ms, e.g. 960 at 48 kHz and 882 at 44.1 kHz.
  const size_t samples = static_cast<size_t>(rate / 50) * frames;
  // One sine for the whole run keeps the phase continuous across frame boundaries, so splitting it
  // into frames adds no steps.
  const std::vector<float> tone = tamrel::test::Sine(rate, 1000.0, kToneAmplitude, samples);
  if (channels == 1)
    return tamrel::test::ToS16(tone);
  // Both channels start as the full tone and are then scaled, so right = 0 leaves that channel
  // silent.
  std::vector<float> l(tone), r(tone);
  for (size_t i = 0; i < samples; ++i) {
    l[i] *= static_cast<float>(left);
    r[i] *= static_cast<float>(right);
  }
  return tamrel::test::ToS16(tamrel::test::InterleaveStereo(l, r));
}

// Returns the largest value and, through `bin`, the index of its first occurrence.
float PeakOf(const std::vector<float>& values, int* bin) {
  const auto peak = std::max_element(values.begin(), values.end());
  *bin = static_cast<int>(peak - values.begin());
  return *peak;
}

class AiMusicDetectFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory per test keeps contract files from colliding; TearDown deletes it recursively.
    ASSERT_TRUE(base::CreateNewTempDirectory("music_detect_", &dir_));
    ClearModelKitRecords();
    // The contract every test can load; tests that need a failing model write another one next to
    // it.
    ASSERT_TRUE(WriteContract(MusicDetectContract(true, true), "good", &good_));
  }
  void TearDown() override {
    ClearModelKitRecords();
    EXPECT_TRUE(base::DeletePathRecursively(dir_));
  }

  bool WriteContract(const ModelContract& contract, const std::string& name,
                     MusicModelPaths* paths) {
    // WriteModelKitFiles takes the param path before the model path, the reverse of
    // SetModelFilePath.
    paths->model = dir_.Append(name + ".tamrelbin").value();
    paths->param = dir_.Append(name + ".tamrelparams").value();
    std::string error;
    const bool written =
        tamrel::test::WriteModelKitFiles(contract, paths->param, paths->model, &error);
    EXPECT_TRUE(written) << error;
    return written;
  }

  static MusicFilter MakeFilter() {
    // Create hands back a RuvoAiFilter* converted to void*, so casting back is exact, and the
    // unique_ptr deletes through the interface as Create requires.
    return MusicFilter(
        static_cast<RuvoAiFilter*>(AiMusicDetectFilter::Create(&CreateModelKitEngine)));
  }

  // Enabled, with the good contract loaded.
  MusicFilter MakeLoadedFilter() {
    MusicFilter filter = MakeFilter();
    EXPECT_NE(filter, nullptr);
    filter->SetEnabled(1);
    // 0 means a model is loaded.
    EXPECT_EQ(filter->SetModelFilePath(good_.model.c_str(), good_.param.c_str()), 0);
    return filter;
  }

  // One frame per score (the script starts over), silence at 16 kHz mono;
  // the results.
  static std::vector<float> RunScores(RuvoAiFilter* filter, const std::vector<float>& scores) {
    // Run i of the script returns scores[i], so each frame below gets exactly one scripted score.
    std::vector<std::vector<float>> runs;
    for (float score : scores)
      runs.push_back({score});
    SetScriptedOutput(kScoreBlob, runs);
    std::vector<float> results;
    // 320 zero samples at 16 kHz mono is one valid 20 ms frame that needs no conversion.
    const int16_t silence[320] = {};
    for (size_t i = 0; i < scores.size(); ++i) {
      // -1 shows when Process left the result unwritten.
      float result = -1.0f;
      EXPECT_EQ(filter->Process(silence, 16000, 1, 320, &result), 0) << "frame " << i;
      results.push_back(result);
    }
    return results;
  }

  // Runs the frames of `pcm` (20 ms each) and returns the last result.
  static float RunFrames(RuvoAiFilter* filter, const std::vector<int16_t>& pcm, int rate,
                         int channels, int expected_code = 0) {
    // Values per frame across interleaved channels, e.g. 960 x 2 = 1920 at 48 kHz stereo; a
    // trailing partial frame is never sent.
    const size_t frame = static_cast<size_t>(rate / 50) * channels;
    float result = -1.0f;
    for (size_t at = 0; at + frame <= pcm.size(); at += frame)
      EXPECT_EQ(filter->Process(pcm.data() + at, rate, channels, rate / 50, &result),
                expected_code);
    return result;
  }

  // Latches music: ten frames at 0.8 report 0.0, the eleventh 1.0.
  static void LatchMusic(RuvoAiFilter* filter) {
    // The frames are silence at 16 kHz, so afterwards the analysis window holds only zeros.
    const std::vector<float> results = RunScores(filter, std::vector<float>(11, 0.8f));
    ASSERT_EQ(results.back(), 1.0f);
  }

  base::FilePath dir_;
  MusicModelPaths good_;
};

// Frame counts with one score each, and the result every frame reports.
struct LatchSegment {
  int frames;
  float score;
  float result;
};

// Each case is laid out as segments, expanded into one score and one expected result per frame.
TEST_F(AiMusicDetectFilterTest, LatchTurnsOnAfterElevenFramesAndOffAfterAHundredAndOne) {
  struct Case {
    const char* name;
    std::vector<LatchSegment> segments;
  };
  const Case kCases[] = {
      {"the eleventh music-like frame reports music", {{10, 0.8f, 0}, {1, 0.8f, 1}, {5, 1, 1}}},
      {"exactly 0.7 is music-like", {{10, 0.7f, 0}, {1, 0.7f, 1}}},
      {"a frame below 0.7 restarts the count",
       {{10, 0.8f, 0}, {1, 0.6999f, 0}, {10, 0.9f, 0}, {1, 0.9f, 1}}},
      {"NaN counts as below 0.7", {{10, 0.8f, 0}, {1, kNaN, 0}, {10, 0.8f, 0}, {1, 0.8f, 1}}},
      {"the 101st frame below 0.7 releases",
       {{10, 0.8f, 0}, {1, 0.8f, 1}, {100, 0.5f, 1}, {1, 0.5f, 0}, {10, 0.8f, 0}}},
      {"a music-like frame restarts the release count",
       {{10, 0.8f, 0}, {1, 0.8f, 1}, {99, 0.5f, 1}, {1, 0.7f, 1}, {100, 0.5f, 1}, {1, 0.f, 0}}},
      {"NaN while music is held counts towards release",
       {{10, 0.8f, 0}, {1, 0.8f, 1}, {100, kNaN, 1}, {1, kNaN, 0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new filter per case, so the on and off counts start at zero.
    MusicFilter filter = MakeLoadedFilter();
    std::vector<float> scores, expected;
    for (const LatchSegment& s : c.segments) {
      scores.insert(scores.end(), s.frames, s.score);
      expected.insert(expected.end(), s.frames, s.result);
    }
    // Results are only ever exactly 0.0 or 1.0, so exact vector comparison is meaningful.
    EXPECT_EQ(RunScores(filter.get(), scores), expected);
  }
}

TEST_F(AiMusicDetectFilterTest, ResetDuringMusicClearsWindowLatchAndNetworkState) {
  MusicFilter filter = MakeLoadedFilter();
  // Tone frames, then the latch on silent frames, then one more tone frame, so the window and
  // network inputs hold tone when Reset runs.
  RunFrames(filter.get(), MusicToneFrames(16000, 1, 3), 16000, 1);
  LatchMusic(filter.get());
  RunFrames(filter.get(), MusicToneFrames(16000, 1, 1), 16000, 1);
  // Runs so far; taps[before] is the first run after the reset.
  const size_t before = ModelKitTapRecords(0).size();

  filter->Reset();
  std::vector<float> expected(10, 0.0f);
  expected.push_back(1.0f);
  // Same timing as a fresh filter: ten frames at 0.0 before music, so both counters were cleared.
  EXPECT_EQ(RunScores(filter.get(), std::vector<float>(11, 0.8f)), expected);
  // The first run after the reset sees a silent window and zeroed
  // histories and states.
  for (int blob = 0; blob <= 3; ++blob) {
    // Blobs 0 to 3 are the magnitudes, both histories and the first state.
    const Taps taps = ModelKitTapRecords(blob);
    ASSERT_GT(taps.size(), before);
    EXPECT_EQ(taps[before], std::vector<float>(taps[before].size(), 0.0f)) << "blob " << blob;
  }
}

TEST_F(AiMusicDetectFilterTest, DisabledFilterReportsZeroAndLeavesWindowAndLatch) {
  MusicFilter filter = MakeLoadedFilter();
  LatchMusic(filter.get());
  // Runs so far, to show that the disabled frame reaches no network run.
  const size_t runs = ModelKitTapRecords(0).size();

  EXPECT_EQ(filter->SetEnabled(0), 0);
  EXPECT_EQ(filter->IsEnabled(), 0);
  const std::vector<int16_t> tone = MusicToneFrames(16000, 1, 1);
  float result = 5.0f;
  // A disabled filter returns 0 and writes 0.0 even while the latch holds music.
  EXPECT_EQ(filter->Process(tone.data(), 16000, 1, 320, &result), 0);
  EXPECT_EQ(result, 0.0f);
  EXPECT_EQ(ModelKitTapRecords(0).size(), runs);

  // Enabled again: still music, and the tone never entered the window.
  filter->SetEnabled(1);
  // 0.1 is a single frame below 0.7, far short of the 101 needed to release, so 1.0 shows the
  // latch survived disabling.
  EXPECT_EQ(RunScores(filter.get(), {0.1f}), std::vector<float>{1.0f});
  // All-zero magnitudes: the window still holds only LatchMusic's silence, so the disabled tone
  // frame was never added.
  const std::vector<float> magnitudes = ModelKitTapRecords(0).back();
  EXPECT_EQ(magnitudes, std::vector<float>(225, 0.0f));
}

TEST_F(AiMusicDetectFilterTest, ModelPathsLoadOncePerPairAndLogTheOutcome) {
  // With no model, Process returns -21 even when enabled.
  MusicFilter filter = MakeFilter();
  ASSERT_NE(filter, nullptr);
  filter->SetEnabled(1);
  float result = 5.0f;
  const int16_t silence[320] = {};
  EXPECT_EQ(filter->Process(silence, 16000, 1, 320, &result), -21);
  EXPECT_EQ(result, 0.0f);

  ScopedRuvoLogCapture log;
  // A path in the temporary directory that is never written, so loading it fails.
  const std::string missing = dir_.Append("missing.tamrelbin").value();
  // Longer than the stored copy keeps: asked again, it is the same pair.
  const std::string too_long = "/" + std::string(3000, 'm');
  struct Step {
    const char* model;
    const char* param;
    int code;
    int log_code;  // 0: no line
    const char* line;
  };
  // Trace: a failed pair logs code 11 once, and repeating it is neither retried nor logged. A good
  // pair logs -1 once. Swapping the good paths fails and leaves no model. Each Process then
  // returns the same code as the load.
  const Step kSteps[] = {
      {missing.c_str(), good_.param.c_str(), -21, 11, "Load Music Detect Model Failed"},
      {missing.c_str(), good_.param.c_str(), -21, 0, ""},
      {good_.model.c_str(), good_.param.c_str(), 0, -1, "Load Music Detect Model Successful"},
      {good_.model.c_str(), good_.param.c_str(), 0, 0, ""},
      {good_.param.c_str(), good_.model.c_str(), -21, 11, "Load Music Detect Model Failed"},
      {too_long.c_str(), good_.param.c_str(), -21, 11, "Load Music Detect Model Failed"},
      {too_long.c_str(), good_.param.c_str(), -21, 0, ""},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(std::string(step.model) + " " + step.param);
    log.Clear();
    EXPECT_EQ(filter->SetModelFilePath(step.model, step.param), step.code);
    const std::vector<ScopedRuvoLogCapture::Line> lines = log.lines();
    if (step.log_code == 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].code, step.log_code);
      EXPECT_EQ(lines[0].text, step.line);
    }
    // After the swapped pair, Process returns -21 even though a good model was loaded before, so a
    // failed load leaves the filter without a model.
    EXPECT_EQ(filter->Process(silence, 16000, 1, 320, &result), step.code);
  }
}

TEST_F(AiMusicDetectFilterTest, FramesThatAreNotTwentyMillisecondsAreRefused) {
  MusicFilter filter = MakeLoadedFilter();
  // 1920 values cover the largest case: 48 kHz stereo at 960 samples per channel.
  const std::vector<int16_t> pcm(1920, 100);
  struct Case {
    const char* name;
    const int16_t* pcm;
    int rate;
    int channels;
    int samples;
  };
  // "too long" is 1920 samples per channel at 48 kHz, which is 40 ms; "rate 0" has 0 samples, not
  // a 20 ms frame.
  const Case kCases[] = {
      {"no samples", nullptr, 16000, 1, 320},
      {"10 ms", pcm.data(), 16000, 1, 160},
      {"three channels", pcm.data(), 16000, 3, 320},
      {"no channels", pcm.data(), 16000, 0, 320},
      {"rate 0", pcm.data(), 0, 1, 0},
      {"too long", pcm.data(), 48000, 2, 1920},
  };
  // No refused frame may reach the network, which the unchanged run count shows.
  const size_t runs = ModelKitTapRecords(0).size();
  for (const Case& c : kCases) {
    float result = 5.0f;
    EXPECT_EQ(filter->Process(c.pcm, c.rate, c.channels, c.samples, &result), -13) << c.name;
    EXPECT_EQ(result, 0.0f) << c.name;
  }
  // A null result pointer is refused the same way.
  EXPECT_EQ(filter->Process(pcm.data(), 16000, 1, 320, nullptr), -13);
  EXPECT_EQ(ModelKitTapRecords(0).size(), runs);
}

TEST_F(AiMusicDetectFilterTest, ShortOrMissingOutputsAreInferenceErrors) {
  // Pass-through outputs keep the history rows at 4 and 2 values instead of 5 and 3, so the checks
  // inside Run fail.
  ModelContract first_history_short = MusicDetectContract(true, true);
  first_history_short.outputs[0].kind = ModelKitOutputKind::kPassThrough;  // rows of 4
  ModelContract second_history_short = MusicDetectContract(true, true);
  second_history_short.outputs[1].kind = ModelKitOutputKind::kPassThrough;  // rows of 2
  ModelContract no_score = MusicDetectContract(true, true);
  no_score.outputs.pop_back();
  struct Case {
    const char* name;
    ModelContract contract;
  };
  const Case kCases[] = {
      {"first history without its new column", first_history_short},
      {"second history without its new column", second_history_short},
      {"no score", no_score},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MusicModelPaths failing;
    ASSERT_TRUE(WriteContract(c.contract, "failing", &failing));
    MusicFilter filter = MakeLoadedFilter();
    LatchMusic(filter.get());
    // The broken contract still loads; its failure only shows when Process runs the network.
    ASSERT_EQ(filter->SetModelFilePath(failing.model.c_str(), failing.param.c_str()), 0);

    ScopedRuvoLogCapture log;
    float result = 5.0f;
    const std::vector<int16_t> tone = MusicToneFrames(16000, 1, 1);
    // -22, and 0.0 although the latch holds music.
    EXPECT_EQ(filter->Process(tone.data(), 16000, 1, 320, &result), -22);
    EXPECT_EQ(result, 0.0f);
    const std::vector<ScopedRuvoLogCapture::Line> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].code, 12);
    EXPECT_EQ(lines[0].text, "music detect model inference error");

    // Back on the good model: the latch still holds music, and the tone of
    // the failed frame is in the window.
    ASSERT_EQ(filter->SetModelFilePath(good_.model.c_str(), good_.param.c_str()), 0);
    // Loading the good pair again leaves the latch untouched: one score of 0.1 still reports 1.0.
    EXPECT_EQ(RunScores(filter.get(), {0.1f}), std::vector<float>{1.0f});
    int bin = 0;
    // A peak at bin 32 means the failed frame's samples stayed in the window.
    EXPECT_GT(PeakOf(ModelKitTapRecords(0).back(), &bin), 1.0f);
    EXPECT_EQ(bin, kToneBin);
  }
}

TEST_F(AiMusicDetectFilterTest, MagnitudesMatchNumpyOverTheSlidingWindow) {
  MusicFilter filter = MakeLoadedFilter();
  constexpr int kFrames = 4;
  const std::vector<int16_t> tone = MusicToneFrames(16000, 1, kFrames);
  // The window after each frame: the last 512 samples of the stream so far,
  // zeros before it.
  std::vector<float> windows;
  // Starts with 512 zeros, so the early windows match a filter whose window begins silent.
  std::vector<float> stream(512, 0.0f);
  for (int f = 0; f < kFrames; ++f) {
    RunFrames(filter.get(),
              std::vector<int16_t>(tone.begin() + 320 * f, tone.begin() + 320 * (f + 1)), 16000, 1);
    stream.insert(stream.end(), tone.begin() + 320 * f, tone.begin() + 320 * (f + 1));
    windows.insert(windows.end(), stream.end() - 512, stream.end());
  }
  const base::FilePath in = dir_.Append("windows.f32");
  const base::FilePath out = dir_.Append("magnitudes.f32");
  ASSERT_TRUE(base::WriteFile(
      in, std::string(reinterpret_cast<const char*>(windows.data()), windows.size() * 4)));
  // np.hanning is the symmetric Hann window; the oracle works in float64 and keeps bins 0 to 224
  // after dividing by 512 x 64.
  const std::string oracle =
      "import sys, numpy as np\n"
      "x = np.fromfile(sys.argv[1], "
      "dtype=np.float32).astype(np.float64).reshape(-1, 512)\n"
      "m = np.abs(np.fft.rfft(np.hanning(512) * x, axis=1)) / (512 * 64)\n"
      "m[:, :225].astype(np.float32).tofile(sys.argv[2])\n";
  const base::FilePath script = dir_.Append("oracle.py");
  ASSERT_TRUE(base::WriteFile(script, oracle));
  // Python's stderr goes into `said`, which is shown when the output file is missing or short.
  const std::string said = base::test::CommandOutput("/usr/bin/python3 " + script.value() + " " +
                                                     in.value() + " " + out.value() + " 2>&1");
  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(out, &bytes)) << said;
  // 4 frames x 225 bins x 4 bytes = 3600 bytes.
  ASSERT_EQ(bytes.size(), kFrames * 225u * 4u) << said;
  std::vector<float> expected(kFrames * 225);
  memcpy(expected.data(), bytes.data(), bytes.size());

  const Taps taps = ModelKitTapRecords(0);
  ASSERT_EQ(taps.size(), static_cast<size_t>(kFrames));
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    ASSERT_EQ(taps[f].size(), 225u);
    const float peak =
        *std::max_element(expected.begin() + 225 * f, expected.begin() + 225 * (f + 1));
    // The tolerance scales with each frame's peak: 1e-5 of it.
    for (int k = 0; k < 225; ++k)
      ASSERT_NEAR(taps[f][k], expected[225 * f + k], 1e-5f * peak) << "bin " << k;
  }
}

TEST_F(AiMusicDetectFilterTest, FramesReachTheNetworkAsSixteenKilohertzMono) {
  struct Case {
    int rate;
    int channels;
    double left;
    double right;
    double peak;  // times that of the tone at full amplitude
  };
  // Expected peaks follow an average of the two channels: (1 + 0) / 2 = 0.5, (1 + 1) / 2 = 1, (1 +
  // 0.5) / 2 = 0.75; mono gives 1 at any rate.
  const Case kCases[] = {
      {16000, 1, 1, 0, 1}, {48000, 2, 1, 0, 0.5}, {48000, 2, 1, 1, 1},
      {32000, 1, 1, 0, 1}, {44100, 2, 0, 1, 0.5}, {16000, 2, 1, 0.5, 0.75},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, left "
                                    << c.left << ", right " << c.right);
    ClearModelKitRecords();
    MusicFilter filter = MakeLoadedFilter();
    RunFrames(filter.get(), MusicToneFrames(c.rate, c.channels, 10, c.left, c.right), c.rate,
              c.channels);
    const Taps taps = ModelKitTapRecords(0);
    // Ten frames give ten runs whatever the input rate.
    ASSERT_EQ(taps.size(), 10u);
    int bin = 0;
    const float peak = PeakOf(taps.back(), &bin);
    // Bin 32 at every input rate shows the frame was converted to 16 kHz before the FFT.
    EXPECT_EQ(bin, kToneBin);
    EXPECT_NEAR(peak, c.peak * kToneAmplitude * kTonePeakPerAmplitude,
                0.02 * c.peak * kToneAmplitude * kTonePeakPerAmplitude);
    // Nothing of note far from the tone.
    EXPECT_LT(taps.back()[kToneBin * 3 + 7], 0.01f * peak);
    // The frame path allocates nothing of the library's own.
    const std::vector<int16_t> more = MusicToneFrames(c.rate, c.channels, 1, c.left, c.right);
    // Measured after ten frames, so only the steady frame path is counted.
    EXPECT_EQ(tamrel::test::RuvoAllocationsDuring(
                  [&] { RunFrames(filter.get(), more, c.rate, c.channels); }),
              0u);
  }
}

TEST_F(AiMusicDetectFilterTest, HistoriesKeepTheLastFourMagnitudesOfEachBin) {
  MusicFilter filter = MakeLoadedFilter();
  constexpr int kFrames = 6;
  // A rising tone, so that every frame's magnitudes differ.
  std::vector<int16_t> pcm = MusicToneFrames(16000, 1, kFrames);
  // The gain ramps from 0.2 towards 1.0 over the stream, so a value taken from the wrong frame
  // would not match.
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(pcm[i] * (0.2 + 0.8 * i / pcm.size()));
  RunFrames(filter.get(), pcm, 16000, 1);
  const Taps magnitudes = ModelKitTapRecords(0);
  const Taps history1 = ModelKitTapRecords(1);
  const Taps history2 = ModelKitTapRecords(2);
  const Taps state1 = ModelKitTapRecords(3);
  ASSERT_EQ(history1.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(history2.size(), static_cast<size_t>(kFrames));
  for (int s = 0; s < kFrames; ++s) {
    SCOPED_TRACE(testing::Message() << "run " << s);
    for (int bin : {0, kToneBin, 224}) {
      for (int j = 0; j < 4; ++j) {
        // Run s sees the magnitudes of runs s-4 to s-1, oldest first, with zeros before run 0;
        // e.g. run 1 gets 0, 0, 0 and run 0's value.
        const int from = s - 4 + j;
        EXPECT_EQ(history1[s][4 * bin + j], from >= 0 ? magnitudes[from][bin] : 0.0f)
            << "bin " << bin << " value " << j;
      }
    }
    // The second history's new values are the first state, which counts
    // the runs.
    EXPECT_EQ(state1[s], std::vector<float>(64, static_cast<float>(s)));
    // Each second-history row holds the first state of the two previous runs: run 3 gets 1 and 2,
    // while runs 0 and 1 get 0 and 0.
    for (int row : {0, 63}) {
      for (int j = 0; j < 2; ++j)
        EXPECT_EQ(history2[s][2 * row + j], static_cast<float>(std::max(s - 2 + j, 0)));
    }
  }
}

TEST_F(AiMusicDetectFilterTest, CreateGivesNullWhenAnyAllocationFails) {
  // Create must give null rather than a partial filter whenever an allocation inside it fails.
  tamrel::test::ExpectEveryAllocationFailureHandled([] {
    MusicFilter filter = MakeFilter();
    return filter != nullptr;
  });
  // Without an engine nothing loads.
  MusicFilter engineless(static_cast<RuvoAiFilter*>(AiMusicDetectFilter::Create(nullptr)));
  ASSERT_NE(engineless, nullptr);
  EXPECT_EQ(engineless->SetModelFilePath(good_.model.c_str(), good_.param.c_str()), -21);
}

TEST_F(AiMusicDetectFilterTest, InsideTheWrapperMusicIsLatchedAndReportedInBothModes) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "music detect mode " << mode);
    // One scripted run that the script repeats, so every frame scores 0.9.
    SetScriptedOutput(kScoreBlob, {{0.9f}});
    std::unique_ptr<RuvoProcessor, void (*)(RuvoProcessor*)> processor(
        CreateRuvoProcessorInstance(false, 1, false, &CreateModelKitEngine),
        &DestroyRuvoProcessorInstance);
    processor->SetMusicDetectFilterCreator(&AiMusicDetectFilter::Create);
    processor->SetModel(kRuvoModelAiMusicDetect, good_.model.c_str(), good_.param.c_str());
    processor->SetMusicDetectMode(mode);
    // The wrapper runs no frame while every stage is off.
    processor->SetAnsLevel(60);
    // Eleven frames: the latch should report 0.0 for ten of them and 1.0 on the eleventh.
    std::vector<int16_t> pcm = MusicToneFrames(16000, 1, 11);
    std::vector<float> results;
    for (int f = 0; f < 11; ++f) {
      processor->Process(pcm.data() + 320 * f, 16000, 1, 320, 1);
      results.push_back(processor->GetMusicDetectResult());
    }
    // The same ten frames at 0.0 then 1.0 as the bare filter, in both modes.
    std::vector<float> expected(10, 0.0f);
    expected.push_back(1.0f);
    EXPECT_EQ(results, expected);
  }
}

}  // namespace
