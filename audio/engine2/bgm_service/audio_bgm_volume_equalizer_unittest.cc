/*
 * Tests the equaliser in two ways: against FakeChain, which records each entry-point call as a
 * text line so a test can compare the exact call order, and against the library chain with
 * generated signals. FakeChain::current routes the static entry points to the fixture's instance,
 * so the fixture sets it in its constructor and clears it in its destructor. The recorded lines
 * show that the chain is made once, that the gain-control record is sent once, and that the second
 * record is sent again before every processed frame.
 */
#include "audio/engine2/bgm_service/audio_bgm_volume_equalizer.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

// A recording stand-in for the chain's entry points.
struct FakeChain {
  // Static because ChainFunctions holds plain function pointers with no context argument; it is
  // valid only while a fixture is alive.
  static FakeChain* current;
  std::vector<std::string> calls;
  bool fail_create = false;
  int frees = 0;
  // The fake never dereferences this; being non-null is what makes creation count as a success.
  RuvoAudioEnhance* handle = reinterpret_cast<RuvoAudioEnhance*>(0x1000);

  // The three arguments are joined with no separator, so arguments 1, 1, 1 are recorded as "create
  // 111".
  static RuvoAudioEnhance* Create(int use_32k, int filter, int delay) {
    current->calls.push_back("create " + std::to_string(use_32k) + std::to_string(filter) +
                             std::to_string(delay));
    // With fail_create set, the equaliser gets null and must leave the frame alone and retry
    // later.
    return current->fail_create ? nullptr : current->handle;
  }
  static void SetConfig(RuvoAudioEnhance*, int request, const void* record) {
    std::string call = "config " + std::to_string(request);
    // Only the two known requests get their record's fields appended, so in the expected lines
    // "config 103" with three fields is the gain-control record and "config 301" with four fields
    // is the other one.
    if (request == RUVO_ENHANCE_REQUEST_AGC) {
      const auto* agc = static_cast<const RuvoAgcConfig*>(record);
      call += " " + std::to_string(agc->agc_level) + "," + std::to_string(agc->mode) + "," +
              std::to_string(agc->gain);
    } else if (request == RUVO_ENHANCE_REQUEST_AIVAD) {
      const auto* aivad = static_cast<const RuvoAivadConfig*>(record);
      call += " " + std::to_string(aivad->aivad_mode) + "," + std::to_string(aivad->aivad_sub_mode) +
              ",'" + aivad->model_file_path + "','" + aivad->proto_file_path + "'";
    }
    current->calls.push_back(call);
  }
  static void Process(RuvoAudioEnhance*, int16_t*, int rate, int channels, int samples) {
    current->calls.push_back("process " + std::to_string(rate) + "/" + std::to_string(channels) +
                             "/" + std::to_string(samples));
  }
  static void Reset(RuvoAudioEnhance*) { current->calls.push_back("reset"); }
  // Frees are only counted, not recorded, so tests check destruction separately from the call
  // order.
  static void Free(RuvoAudioEnhance*) { ++current->frees; }

  static constexpr AudioBgmVolumeEqualizer::ChainFunctions kFunctions = {&Create, &SetConfig,
                                                                        &Process, &Reset, &Free};
};
FakeChain* FakeChain::current = nullptr;

class AudioBgmVolumeEqualizerTest : public ::testing::Test {
 protected:
  AudioBgmVolumeEqualizerTest() { FakeChain::current = &fake_; }
  ~AudioBgmVolumeEqualizerTest() override { FakeChain::current = nullptr; }

  // Builds a frame of `ms` milliseconds filled with the byte 0x11. For 48000 Hz, stereo and 20 ms
  // it holds 48 * 20 * 2 * 2 = 3840 bytes, which is 960 samples per channel, matching "process
  // 48000/2/960".
  static AudioFrame Frame(int rate, int channels, int ms) {
    const size_t bytes = static_cast<size_t>(rate / 1000 * ms * channels * 2);
    AudioFrame frame(bytes, rate, channels);
    std::vector<uint8_t> data(bytes, 0x11);
    frame.SetData(data.data(), bytes);
    return frame;
  }

  FakeChain fake_;
};

TEST_F(AudioBgmVolumeEqualizerTest, MakesTheChainOnceAndConfiguresEveryFrame) {
  tamrel::test::ScopedLogSinkCapture log;
  {
    AudioBgmVolumeEqualizer equalizer(FakeChain::kFunctions);
    AudioFrame frame = Frame(48000, 2, 20);
    equalizer.Process(&frame);
    equalizer.Process(&frame);
    // A null frame must add no line to the recorded calls.
    equalizer.Process(nullptr);
    const std::vector<std::string> expected = {
        "create 111",
        "config 103 0,0,0.000000",
        "config 301 0,2,'',''",
        "process 48000/2/960",
        "config 301 0,2,'',''",
        "process 48000/2/960",
    };
    // There is one create and one gain-control config, then the second config before each of the
    // two frames.
    EXPECT_EQ(fake_.calls, expected);
    EXPECT_TRUE(log.HasLineContaining("create dsp handle."));
    equalizer.Reset();
    EXPECT_EQ(fake_.calls.back(), "reset");
    EXPECT_TRUE(log.HasLineContaining("reset state."));
    // Reset keeps the handle; only destroying the equaliser releases it.
    EXPECT_EQ(fake_.frees, 0);
  }
  EXPECT_EQ(fake_.frees, 1);  // freed with the equaliser
}

// With no chain made yet, Reset neither calls the chain nor logs.
TEST_F(AudioBgmVolumeEqualizerTest, ResetBeforeAnyFrameDoesNothing) {
  tamrel::test::ScopedLogSinkCapture log;
  AudioBgmVolumeEqualizer equalizer(FakeChain::kFunctions);
  equalizer.Reset();
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_FALSE(log.HasLineContaining("reset state."));
}

TEST_F(AudioBgmVolumeEqualizerTest, FailedCreationLeavesTheFrameAndRetries) {
  AudioBgmVolumeEqualizer equalizer(FakeChain::kFunctions);
  fake_.fail_create = true;
  AudioFrame frame = Frame(48000, 2, 20);
  const AudioFrame before = frame;
  equalizer.Process(&frame);
  // The failed creation is the only call: nothing was configured or processed.
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"create 111"});
  // The frame's bytes are compared with the copy taken before the failed Process to prove they are
  // untouched.
  EXPECT_EQ(0, std::memcmp(frame.data(), before.data(), frame.size()));
  fake_.fail_create = false;
  equalizer.Process(&frame);
  // After the retry there are five calls in this order: the failed create, the second create, two
  // configs and the process.
  EXPECT_EQ(fake_.calls.size(), 5u);
  EXPECT_EQ(fake_.calls[1], "create 111");
  EXPECT_EQ(fake_.calls.back(), "process 48000/2/960");
}

// Splits an interleaved signal into frames of `frame_ms`, runs each through the equaliser, and
// joins the results. The step is counted in interleaved samples: 48 * 10 * 2 = 960 for 10 ms
// stereo at 48 kHz. A trailing part shorter than one step is dropped.
std::vector<int16_t> ProcessInFrames(AudioBgmVolumeEqualizer* equalizer,
                                     const std::vector<float>& signal, int rate, int channels,
                                     int frame_ms) {
  const std::vector<int16_t> pcm = tamrel::test::ToS16(signal);
  const size_t step = static_cast<size_t>(rate / 1000 * frame_ms * channels);
  std::vector<int16_t> out;
  for (size_t at = 0; at + step <= pcm.size(); at += step) {
    AudioFrame frame(step * 2, rate, channels);
    frame.SetData(reinterpret_cast<const uint8_t*>(pcm.data() + at), step * 2);
    equalizer->Process(&frame);
    const auto* data = reinterpret_cast<const int16_t*>(frame.data());
    out.insert(out.end(), data, data + step);
  }
  return out;
}

// Uses the library chain, which does not accept 10 ms frames, so the output must equal the input
// sample for sample.
TEST(AudioBgmVolumeEqualizerChainTest, TenMillisecondFramesPassUnchanged) {
  AudioBgmVolumeEqualizer equalizer;
  const std::vector<float> signal = tamrel::test::StereoCopy(
      tamrel::test::Multitone(48000, 2000.0, 48000));
  const std::vector<int16_t> out = ProcessInFrames(&equalizer, signal, 48000, 2, 10);
  EXPECT_EQ(out, tamrel::test::ToS16(signal));
}

// Builds 8 s at -30 dBFS followed by 8 s at -10 dBFS, a 20 dB step. The test requires gain control
// to shrink that step by more than 3 dB, measured over the last second of each half.
TEST(AudioBgmVolumeEqualizerChainTest, GainControlNarrowsALevelStep) {
  constexpr int kRate = 48000;
  constexpr size_t kHalf = kRate * 8;
  const std::vector<float> unit = tamrel::test::Multitone(kRate, 1.0, 2 * kHalf);
  const double unit_dbfs = tamrel::test::RmsDbfs(unit);
  std::vector<float> mono(2 * kHalf);
  for (size_t i = 0; i < mono.size(); ++i) {
    const double level = i < kHalf ? -30.0 : -10.0;
    // The scale factor is 10^((level - unit_dbfs) / 20), which moves the unit signal's RMS to
    // `level`; for example, a unit at -3 dBFS is scaled by 10^(-27/20), about 0.045, for the first
    // half.
    mono[i] = static_cast<float>(unit[i] * std::pow(10.0, (level - unit_dbfs) / 20.0));
  }
  const std::vector<float> stereo = tamrel::test::StereoCopy(mono);
  AudioBgmVolumeEqualizer equalizer;
  const std::vector<int16_t> out = ProcessInFrames(&equalizer, stereo, kRate, 2, 20);
  const std::vector<float> out_left = tamrel::test::Channel(tamrel::test::ToFloat(out), 2, 0);
  // Takes the RMS level of the kRate samples (one second) that end at `end`, so the gain has had
  // up to seven seconds to settle in each half.
  auto last_second = [&](const std::vector<float>& x, size_t end) {
    return tamrel::test::RmsDbfs(std::span<const float>(x).subspan(end - kRate, kRate));
  };
  const double in_step = last_second(mono, 2 * kHalf) - last_second(mono, kHalf);
  const double out_step = last_second(out_left, 2 * kHalf) - last_second(out_left, kHalf);
  EXPECT_NEAR(in_step, 20.0, 0.1);
  EXPECT_LT(out_step, in_step - 3.0) << "in " << in_step << " dB, out " << out_step << " dB";
  // Records the measured output step in the test report so the gain control's effect can be
  // followed across runs.
  RecordProperty("out_step_db", std::to_string(out_step));
}

}  // namespace
}  // namespace tamrel::audio
