// The libfvad-compatible detector against the published detector as WebRTC
// audio-processing 0.3 exports it (exact, frame by frame, at every rate),
// and against the signal processing library's sub-band core it wraps.
#include "platform/fvad/fvad.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "src/vad/ruvo_subband_vad.h"
#include "src/vad/ruvo_vad_test_signals.h"
#include "testing/base/command_output.h"
#include "testing/dsp/reference_vad.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

// Every rate the interface accepts; the oracle tests run once per entry.
constexpr int kRates[] = {8000, 16000, 32000, 48000};

struct FvadDeleter {
  void operator()(Fvad* inst) const { fvad_free(inst); }
};
using ScopedFvad = std::unique_ptr<Fvad, FvadDeleter>;

// A failed fvad_new gives a null instance; both setters then report -1, so the test fails without
// crashing.
ScopedFvad MakeFvad(int rate, int mode) {
  ScopedFvad inst(fvad_new());
  EXPECT_EQ(fvad_set_sample_rate(inst.get(), rate), 0);
  EXPECT_EQ(fvad_set_mode(inst.get(), mode), 0);
  return inst;
}

// Speech over pink noise at 20, 10 and 0 dB SNR (a third of the sentences
// each) at 16 kHz, then 1 s of digital silence.
std::vector<int16_t> NoisySpeech16k() {
  const std::vector<int16_t> clean = VadSpeechWithPauses(300);
  if (clean.empty())
    return {};
  std::vector<int16_t> out;
  // The integer third drops up to two trailing samples of the clean speech.
  const size_t third = clean.size() / 3;
  // Each slice gets its own noise seed, 11, 12 and 13, so the stream is the same on every run.
  uint64_t seed = 11;
  for (double snr : {20.0, 10.0, 0.0}) {
    const size_t start = out.size();
    const std::vector<int16_t> part(clean.begin() + static_cast<std::ptrdiff_t>(start),
                                    clean.begin() + static_cast<std::ptrdiff_t>(start + third));
    const std::vector<int16_t> noisy = VadAddPinkNoise(part, snr, seed++);
    out.insert(out.end(), noisy.begin(), noisy.end());
  }
  // 16000 zeros are one second at 16 kHz.
  out.insert(out.end(), 16000, 0);
  return out;
}

// The test stream at `rate`: the noisy speech converted by sox, then 1 s of
// full-scale white noise.
std::vector<int16_t> StreamAt(int rate) {
  // Built once and never freed, so the speech is made only once for every test and rate in the
  // process.
  static const std::vector<int16_t>* speech = new std::vector<int16_t>(NoisySpeech16k());
  if (speech->empty())
    return {};
  std::vector<int16_t> out;
  if (rate == 16000) {
    out = *speech;
  } else {
    base::FilePath dir;
    if (!base::CreateNewTempDirectory("fvad_", &dir))
      return {};
    const base::FilePath in = dir.Append("in.raw");
    const base::FilePath converted = dir.Append("out.raw");
    base::WriteFile(in, std::string(reinterpret_cast<const char*>(speech->data()),
                                    speech->size() * sizeof(int16_t)));
    // Converts raw signed 16-bit mono from 16 kHz to `rate`; the command's result is not checked,
    // so a failed conversion shows up only as an empty file read back below.
    base::test::CommandOutput("/usr/bin/sox -t raw -r 16000 -e signed -b 16 -c 1 " + in.value() +
                              " -t raw -r " + std::to_string(rate) + " " + converted.value() +
                              " 2>&1");
    std::string bytes;
    base::ReadFileToString(converted, &bytes);
    base::DeletePathRecursively(dir);
    // Integer division drops a stray odd byte.
    out.resize(bytes.size() / sizeof(int16_t));
    memcpy(out.data(), bytes.data(), out.size() * sizeof(int16_t));
  }
  // Seeded by the rate, so each rate's noise tail is the same on every run.
  std::mt19937 random(static_cast<unsigned>(rate));
  std::uniform_int_distribution<int> full_scale(-32768, 32767);
  for (int i = 0; i < rate; ++i)
    out.push_back(static_cast<int16_t>(full_scale(random)));
  return out;
}

std::vector<int> FvadDecisions(Fvad* inst, const std::vector<int16_t>& pcm, size_t length,
                               size_t from = 0, size_t to = SIZE_MAX) {
  std::vector<int> out;
  // Walks whole frames in [from, min(size, to)) and skips a trailing partial frame: 1000 samples
  // in 320-sample frames give decisions at 0, 320 and 640 only.
  for (size_t at = from; at + length <= std::min(pcm.size(), to); at += length)
    out.push_back(fvad_process(inst, pcm.data() + at, length));
  return out;
}

// The published detector at 48 kHz decimates only a frame's first 10 ms,
// once per 10 ms of the frame: a 20 or 30 ms frame is judged on its first
// 10 ms repeated. Ours decimates the whole frame; for those frames the oracle
// is the detector's own decimator over every block, then the detector at
// 8 kHz (which touches no decimator state).
class Oracle48k {
 public:
  // The decimator state persists from frame to frame, as decimating one stream would; Reset clears
  // it for a restart mid-stream.
  Oracle48k() { WebRtcSpl_ResetResample48khzTo8khz(&state_); }
  void Reset() { WebRtcSpl_ResetResample48khzTo8khz(&state_); }
  int Process(VadInst* oracle, const int16_t* frame, size_t length) {
    std::vector<int16_t> narrow(length / 6);
    // Each 480-sample block, 10 ms at 48 kHz, becomes 80 samples at 8 kHz: a 1440-sample frame
    // gives three blocks and 240 narrow samples.
    for (size_t block = 0; block < length / 480; ++block) {
      WebRtcSpl_Resample48khzTo8khz(frame + block * 480, narrow.data() + block * 80, &state_,
                                    memory_);
    }
    return WebRtcVad_Process(oracle, 8000, narrow.data(), narrow.size());
  }

 private:
  WebRtcSpl_State48khzTo8khz state_;
  int32_t memory_[480 + 256] = {};
};

std::vector<int> OracleDecisions(VadInst* oracle, int rate, const std::vector<int16_t>& pcm,
                                 size_t length, size_t from = 0, size_t to = SIZE_MAX,
                                 Oracle48k* decimator = nullptr) {
  std::vector<int> out;
  for (size_t at = from; at + length <= std::min(pcm.size(), to); at += length) {
    // Only 20 and 30 ms frames at 48 kHz go through the separate decimator; 10 ms frames and the
    // other rates use the published detector unchanged.
    if (decimator && rate == 48000 && length > 480)
      out.push_back(decimator->Process(oracle, pcm.data() + at, length));
    else
      out.push_back(WebRtcVad_Process(oracle, rate, pcm.data() + at, length));
  }
  return out;
}

struct OracleDeleter {
  void operator()(VadInst* inst) const { WebRtcVad_Free(inst); }
};
using ScopedOracle = std::unique_ptr<VadInst, OracleDeleter>;

ScopedOracle MakeOracle(int mode) {
  ScopedOracle oracle(WebRtcVad_Create());
  EXPECT_EQ(WebRtcVad_Init(oracle.get()), 0);
  EXPECT_EQ(WebRtcVad_set_mode(oracle.get(), mode), 0);  // init resets the mode
  return oracle;
}

// The index of the first difference, or -1.
int FirstDifference(const std::vector<int>& a, const std::vector<int>& b) {
  // Compares up to the shorter length; when one list is a prefix of the other the result is that
  // shorter length, so {1, 0} against {1, 0, 1} gives 2.
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i])
      return static_cast<int>(i);
  }
  return a.size() == b.size() ? -1 : static_cast<int>(std::min(a.size(), b.size()));
}

class FvadOracleTest : public ::testing::TestWithParam<int> {};

TEST_P(FvadOracleTest, DecidesEveryFrameAsThePublishedDetector) {
  const int rate = GetParam();
  const std::vector<int16_t> pcm = StreamAt(rate);
  // Fifteen seconds of samples at the rate rules out a stream that holds only the one-second noise
  // tail because synthesis or conversion failed.
  ASSERT_GT(pcm.size(), static_cast<size_t>(rate) * 15) << "espeak-ng or sox missing";
  for (int mode = 0; mode < 4; ++mode) {
    for (size_t ms : {10u, 20u, 30u}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(ms) + " ms");
      // Samples per frame: at 48000 Hz that is 48 per ms, so 30 ms is 1440.
      const size_t length = static_cast<size_t>(rate) / 1000 * ms;
      ScopedFvad ours = MakeFvad(rate, mode);
      ScopedOracle oracle = MakeOracle(mode);
      // A fresh decimator for each mode and length, matching the fresh detectors.
      Oracle48k decimator;
      const std::vector<int> decisions = FvadDecisions(ours.get(), pcm, length);
      EXPECT_EQ(FirstDifference(decisions, OracleDecisions(oracle.get(), rate, pcm, length, 0,
                                                           SIZE_MAX, &decimator)),
                -1);
      int speech = 0;
      for (int d : decisions)
        speech += d;
      // Both decisions occur, so both model updates were compared.
      EXPECT_GT(speech, 20);
      // Together the two bounds need at least 21 speech and 21 non-speech frames.
      EXPECT_LT(speech, static_cast<int>(decisions.size()) - 20);
    }
  }
}

TEST_P(FvadOracleTest, AgreesAgainAfterAResetMidStream) {
  const int rate = GetParam();
  const std::vector<int16_t> pcm = StreamAt(rate);
  ASSERT_FALSE(pcm.empty());
  // 20 ms frames; the cut is rounded down to a whole frame so both halves split at the same
  // sample, e.g. 1,000,001 samples with 320 per frame cut at 499,840.
  const size_t length = static_cast<size_t>(rate) / 50;
  const size_t cut = pcm.size() / 2 / length * length;
  ScopedFvad ours = MakeFvad(rate, 3);
  ScopedOracle oracle = MakeOracle(3);
  Oracle48k decimator;
  EXPECT_EQ(FirstDifference(FvadDecisions(ours.get(), pcm, length, 0, cut),
                            OracleDecisions(oracle.get(), rate, pcm, length, 0, cut, &decimator)),
            -1);
  // fvad_reset returns the rate to 8000 and the mode to 0, so both are set again before the second
  // half.
  fvad_reset(ours.get());
  ASSERT_EQ(fvad_set_sample_rate(ours.get(), rate), 0);
  ASSERT_EQ(fvad_set_mode(ours.get(), 3), 0);
  // Both detectors and the decimator restart from fresh state, so the second half compares as a
  // new stream.
  ASSERT_EQ(WebRtcVad_Init(oracle.get()), 0);
  ASSERT_EQ(WebRtcVad_set_mode(oracle.get(), 3), 0);
  decimator.Reset();
  EXPECT_EQ(FirstDifference(FvadDecisions(ours.get(), pcm, length, cut),
                            OracleDecisions(oracle.get(), rate, pcm, length, cut, SIZE_MAX,
                                            &decimator)),
            -1);
}

INSTANTIATE_TEST_SUITE_P(Rates, FvadOracleTest, ::testing::ValuesIn(kRates),
                         [](const auto& info) { return std::to_string(info.param) + "Hz"; });

TEST(FvadTest, PublishedDetectorJudgesLong48kHzFramesOnTheirFirst10Ms) {
  const std::vector<int16_t> pcm = StreamAt(48000);
  ASSERT_FALSE(pcm.empty());
  for (size_t length : {960u, 1440u}) {
    ScopedFvad ours = MakeFvad(48000, 3);
    ScopedOracle oracle = MakeOracle(3);
    std::vector<int> repeated;
    std::vector<int16_t> frame(length);
    // Each frame is rebuilt from its first 480 samples, copied into every 10 ms block, which gives
    // ours the input the published detector effectively judges; that detector still reads the
    // original stream.
    for (size_t at = 0; at + length <= pcm.size(); at += length) {
      for (size_t block = 0; block < length / 480; ++block)
        std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(at), 480, frame.begin() + static_cast<std::ptrdiff_t>(block * 480));
      repeated.push_back(fvad_process(ours.get(), frame.data(), length));
    }
    // No decimator is passed, so the published detector's own 48 kHz path is the reference here.
    EXPECT_EQ(FirstDifference(repeated, OracleDecisions(oracle.get(), 48000, pcm, length)), -1)
        << length;
  }
}

TEST(FvadTest, WrapsTheSubbandCoreAt16kHz) {
  const std::vector<int16_t> pcm = StreamAt(16000);
  ASSERT_FALSE(pcm.empty());
  for (int mode = 0; mode < 4; ++mode) {
    ScopedFvad ours = MakeFvad(16000, mode);
    // The core is created at `mode` directly, while fvad_new creates it at mode 0 and sets the
    // mode afterwards; equal decisions show the two paths agree.
    RuvoSubbandVad* core = RuvoSubbandVad_Create(mode);
    std::vector<int> from_core;
    // 320 samples are 20 ms at 16 kHz.
    for (size_t at = 0; at + 320 <= pcm.size(); at += 320)
      from_core.push_back(RuvoSubbandVad_Process(core, pcm.data() + at, 16000, 320));
    RuvoSubbandVad_Free(core);
    EXPECT_EQ(FirstDifference(FvadDecisions(ours.get(), pcm, 320), from_core), -1) << mode;
  }
}

TEST(FvadTest, OffersLibfvadsInterface) {
  // 1440 samples cover the longest frame, 30 ms at 48 kHz; the constant value only has to produce
  // some decision.
  const std::vector<int16_t> frame(1440, 1000);
  // Defaults: 8000 Hz, so 80, 160 and 240 samples are frames and 320 is not.
  ScopedFvad inst(fvad_new());
  ASSERT_TRUE(inst);
  struct LengthCase {
    int rate;
    size_t length;
    bool accepted;  // a decision (0 or 1) rather than -1
  };
  const LengthCase defaults[] = {
      {8000, 80, true}, {8000, 160, true}, {8000, 240, true}, {8000, 320, false}};
  for (const LengthCase& c : defaults)
    EXPECT_EQ(fvad_process(inst.get(), frame.data(), c.length) >= 0, c.accepted) << c.length;

  for (int rate : {8000, 16000, 32000, 48000})
    EXPECT_EQ(fvad_set_sample_rate(inst.get(), rate), 0) << rate;
  for (int rate : {44100, 0, -16000, 96000})
    EXPECT_EQ(fvad_set_sample_rate(inst.get(), rate), -1) << rate;
  // The refused rates left 48000.
  const LengthCase lengths[] = {{48000, 480, true},  {48000, 960, true}, {48000, 1440, true},
                                {48000, 479, false}, {48000, 0, false},  {48000, 80, false}};
  for (const LengthCase& c : lengths)
    EXPECT_EQ(fvad_process(inst.get(), frame.data(), c.length) >= 0, c.accepted) << c.length;
  EXPECT_EQ(fvad_process(inst.get(), nullptr, 480), -1);

  for (int mode = 0; mode < 4; ++mode)
    EXPECT_EQ(fvad_set_mode(inst.get(), mode), 0) << mode;
  EXPECT_EQ(fvad_set_mode(inst.get(), 4), -1);
  EXPECT_EQ(fvad_set_mode(inst.get(), -1), -1);

  // Reset: 8000 Hz again.
  fvad_reset(inst.get());
  EXPECT_GE(fvad_process(inst.get(), frame.data(), 80), 0);
  // 480 samples pass the one-second guard at 8000 Hz, so this -1 comes from the core's
  // frame-length check.
  EXPECT_EQ(fvad_process(inst.get(), frame.data(), 480), -1);

  // No instance (libfvad would stop on an assertion).
  EXPECT_EQ(fvad_set_mode(nullptr, 1), -1);
  EXPECT_EQ(fvad_set_sample_rate(nullptr, 16000), -1);
  EXPECT_EQ(fvad_process(nullptr, frame.data(), 80), -1);
  // Both calls must simply return on NULL.
  fvad_reset(nullptr);
  fvad_free(nullptr);
}

TEST(FvadTest, RefusedModesKeepTheModeAndResetRestoresModeZero) {
  const std::vector<int16_t> pcm = StreamAt(8000);
  ASSERT_FALSE(pcm.empty());
  // Each call runs a fresh published detector at `mode` over the 8 kHz stream in 20 ms frames.
  auto decisions_at_mode = [&](int mode) {
    ScopedOracle oracle = MakeOracle(mode);
    return OracleDecisions(oracle.get(), 8000, pcm, 160);
  };
  ScopedFvad kept = MakeFvad(8000, 2);
  EXPECT_EQ(fvad_set_mode(kept.get(), 4), -1);
  EXPECT_EQ(fvad_set_mode(kept.get(), -1), -1);
  // Matching mode 2 throughout shows the two refused calls changed nothing.
  EXPECT_EQ(FirstDifference(FvadDecisions(kept.get(), pcm, 160), decisions_at_mode(2)), -1);

  ScopedFvad reset = MakeFvad(8000, 3);
  fvad_reset(reset.get());
  // A reset from mode 3 has to match a detector at mode 0.
  EXPECT_EQ(FirstDifference(FvadDecisions(reset.get(), pcm, 160), decisions_at_mode(0)), -1);
}

TEST(FvadTest, Mode3At16kHzFindsSpeechAndNotSilenceOrQuietNoise) {
  std::vector<bool> marks;
  const std::vector<int16_t> speech = VadSpeechWithPauses(0, &marks);
  ASSERT_FALSE(speech.empty());
  SignalRandom random(5);
  struct Case {
    const char* name;
    std::vector<int16_t> pcm;
    double min_speech;
    double max_speech;
  };
  // Speech must be called speech in at least 60% of 20 ms frames, silence never, and quiet noise
  // in at most 2%.
  const Case cases[] = {
      {"spoken sentences", speech, 0.6, 1.0},
      {"digital silence", std::vector<int16_t>(16000 * 5, 0), 0.0, 0.0},
      {"white noise at -60 dBFS",
       ToS16(WhiteNoise(random, 16000 * 5, DbfsToAmplitude(-60.0))), 0.0, 0.02},
  };
  for (const Case& c : cases) {
    ScopedFvad inst = MakeFvad(16000, 3);
    const std::vector<int> decisions = FvadDecisions(inst.get(), c.pcm, 320);
    int count = 0;
    for (int d : decisions)
      count += d;
    // The share is speech frames over all frames, e.g. 5 s of silence gives 0 of 250.
    const double share = static_cast<double>(count) / static_cast<double>(decisions.size());
    EXPECT_GE(share, c.min_speech) << c.name;
    EXPECT_LE(share, c.max_speech) << c.name;
  }
}

}  // namespace
}  // namespace tamrel::test
