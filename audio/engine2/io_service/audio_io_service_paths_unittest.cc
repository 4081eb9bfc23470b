/*
 * Tests of the audio IO service's capture and playout paths and of its process-time report. Each
 * test drives the fixture's fake recorder and player, or calls the entry points directly, and
 * reads the outcome from tracks, status sets, interceptor counts and captured log lines. The
 * subclass turns on the synchronous playout read before the base fixture builds the service. Once
 * the service is gone, it removes both config overrides the tests may set.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/io_service/audio_io_service_impl.h"
#include "audio/engine2/io_service/audio_io_service_test_fixture.h"
#include "tamrel_base/config_center/config_center.h"
#include "testing/audio/audio_test_frames.h"
#include "testing/audio/fake_dsp_filter.h"
#include "testing/audio/sine_fit.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio::test {
namespace {

using tamrel::test::FakeDeviceInfo;
using tamrel::test::ScopedLogSinkCapture;

// Mixes the input tracks on the render thread itself, so every request
// reads the tracks at once.
class AudioIOServicePathsTest : public AudioIOServiceTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp so it is in place when that SetUp builds the service.
    SetConfig(AudioConfigKeys::kDisableReadPlayoutDataAsync, 1);
    AudioIOServiceTest::SetUp();
  }
  void TearDown() override {
    AudioIOServiceTest::TearDown();
    // Runs after the base TearDown has dropped the service, returning both keys to their defaults
    // for the next test.
    for (size_t key : {AudioConfigKeys::kDisableReadPlayoutDataAsync, AudioConfigKeys::kDspVersion})
      ConfigCenter::GetInstance()->Remove(AudioConfigKeys::GetCommonKeys()[key],
                                          ConfigLevel::kOverride);
  }

  static void SetConfig(size_t key, int64_t value) {
    ConfigCenter::GetInstance()->SetInt(AudioConfigKeys::GetCommonKeys()[key], value,
                                        ConfigLevel::kOverride);
  }

  // An input track holding `ms` of 48 kHz stereo, each channel constant.
  std::shared_ptr<AudioTrack> PlayoutTrack(int16_t left, int16_t right, int32_t ms = 200,
                                           int32_t rate = 48000) {
    std::shared_ptr<AudioTrack> track = Track(kExternalPlayout, "speech");
    track->SetMaxCacheMs(2000);
    std::vector<int16_t> samples;
    // rate / 1000 truncates: at 44100 Hz each millisecond is 44 frames, so 400 ms writes 17600
    // frames, about 399 ms; the tests only compare differences of the cache.
    for (int32_t i = 0; i < rate / 1000 * ms; ++i) {
      samples.push_back(left);
      samples.push_back(right);
    }
    track->WriteFrame(
        std::make_shared<AudioFrame>(tamrel::test::PcmFrame(samples, rate, 2)));
    return track;
  }
};

TEST_F(AudioIOServicePathsTest, RequestsAreServedInStepsOfTheIoDuration) {
  const std::shared_ptr<AudioTrack> track = PlayoutTrack(100, 100, 400, 44100);
  service_->AddInputTrack(track);
  // Read after adding, so later checks count only what the requests drained.
  const int32_t cached = track->GetCachedDurationMs();

  // 441 samples at 44.1 kHz: one 20 ms step is mixed, half of it kept.
  player().SetRequestFormat(44100, 2, 441);
  std::vector<int16_t> out = player().Request();
  EXPECT_EQ(track->GetCachedDurationMs(), cached - 20);
  EXPECT_EQ(service_->GetPlayoutBufferedMs(), 10);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 100; }));
  // The next request comes from the buffer.
  out = player().Request();
  EXPECT_EQ(track->GetCachedDurationMs(), cached - 20);
  EXPECT_EQ(service_->GetPlayoutBufferedMs(), 0);

  // A new format discards what was kept: 10 ms held, a 20 ms request mixes
  // one step of the new format and keeps nothing.
  player().Request();
  ASSERT_EQ(service_->GetPlayoutBufferedMs(), 10);
  // 882 mono samples are 1764 bytes, exactly one 20 ms mono step.
  player().SetRequestFormat(44100, 1, 882);
  player().Request();
  // Three 20 ms steps in all: the first, third and fourth requests each mixed one.
  EXPECT_EQ(track->GetCachedDurationMs(), cached - 60);
  EXPECT_EQ(service_->GetPlayoutBufferedMs(), 0);
}

TEST_F(AudioIOServicePathsTest, DataOfDetachedDevicesIsIgnored) {
  service_->AddOutputTrack(Track(kVoicePublish, "capture")->AsTrackWriter());
  service_->AddInputTrack(PlayoutTrack(100, 100));
  std::vector<int16_t> block(960, 500);
  // 1920 bytes are 480 stereo samples at 48 kHz, 10 ms; with a wrong identity they never reach the
  // slicer.
  service_->OnCapturedData(48000, 2, block.data(), 1920, 0, recorder().identity() + 1);
  EXPECT_EQ(service_->sliced_ms_for_testing(), 0);
  service_->OnCapturedData(48000, 2, block.data(), 1920, 0, recorder().identity());
  EXPECT_EQ(service_->sliced_ms_for_testing(), 10);

  // Pre-filled with a marker so the zero check proves the buffer was written.
  std::vector<int16_t> out(960, FakePlatformPlayer::kUnwrittenSample);
  service_->OnPlayoutDataRequest(48000, 2, out.data(), 1920, player().identity() + 1, false);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
  service_->OnPlayoutDataRequest(48000, 2, out.data(), 1920, player().identity(), false);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 100; }));
}

TEST_F(AudioIOServicePathsTest, StereoCaptureFillsBothLevelSlots) {
  struct Case {
    int32_t rate;
    int32_t channels;
    std::optional<uint32_t> level;
    std::optional<uint32_t> second_level;
  };
  // 1 kHz sines reach their amplitude exactly at these rates.
  const Case kCases[] = {
      {48000, 2, 1000u, 3000u},
      {16000, 1, 1000u, std::nullopt},
  };
  // Each case gets a new recorder and ends with MakeService, which drops the capture status set so
  // the next case starts empty. A mono recorder leaves the second slot unset, hence nullopt.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.channels);
    auto capture = std::make_shared<FakePlatformRecorder>(c.rate, c.channels, 20);
    capture->SetSine(1000.0, 1000, 3000);
    service_->SetRecorder(capture);
    service_->AddOutputTrack(Track(kVoicePublish, "capture")->AsTrackWriter());
    capture->Deliver(2);
    // Ends one status period so the slots hold the levels metered from the delivered buffers.
    PassStatusPeriod();
    const std::shared_ptr<CaptureStatusSet> status = AudioStatusRegistry::GetCaptureStatusSet();
    EXPECT_EQ(status->captured_level.GetOptional(), c.level);
    EXPECT_EQ(status->captured_level_second_channel.GetOptional(), c.second_level);
    MakeService();
  }
}

TEST_F(AudioIOServicePathsTest, WithoutInputTracksThePlayerGetsSilenceAndTheEchoReferenceToo) {
  auto reference = std::make_shared<tamrel::test::FakeDspFilter>();
  service_->AddPlayoutEffectFilter(1, reference);
  auto mix_listener = std::make_shared<CountingInterceptorListener>();
  AudioInterceptorFormat format;
  format.position = kInterceptor_PlayoutMixAll;
  service_->AddAudioInterceptor(FROM_HERE, format, mix_listener);
  // The player runs for a track that has already gone.
  const std::shared_ptr<AudioTrack> track = PlayoutTrack(100, 100);
  service_->AddInputTrack(track);
  service_->RemoveInputTrack(track);

  // Each 960-sample request is 10 ms at 48 kHz stereo, so four requests mix two 20 ms steps, both
  // silent.
  for (int i = 0; i < 4; ++i) {
    const std::vector<int16_t> out = player().Request();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
  }
  // Drained so the frames fed to the preprocessor have reached the filter.
  DrainPreprocess();
  // With no track the mix-all interceptor never ran, while the reference filter still logged two
  // playout calls.
  EXPECT_EQ(mix_listener->calls(), 0);
  EXPECT_EQ(reference->log()->Trace({tamrel::test::FilterCall::kPlayoutProcess}),
            (std::vector<std::string>{"Y1", "Y1"}));

  service_->AddInputTrack(PlayoutTrack(100, 100));
  player().Request();
  player().Request();
  // Two 10 ms requests mix a single 20 ms step, hence one call.
  EXPECT_EQ(mix_listener->calls(), 1);
}

TEST_F(AudioIOServicePathsTest, BuiltInDevicesGetAMonoMix) {
  struct Case {
    const char* name;
    int32_t player_type;
    bool recorder_runs;
    bool custom_3a;
    int64_t dsp_version;
    bool mono;
  };
  const Case kCases[] = {
      {"built-in speaker and microphone", kAudioDeviceTypeLabBuiltIn, true, false, 2, true},
      {"a headset", kAudioDeviceType3Point5mm, true, false, 2, false},
      {"no recorder running", kAudioDeviceTypeLabBuiltIn, false, false, 2, false},
      {"a custom 3A", kAudioDeviceTypeLabBuiltIn, true, true, 2, false},
      {"DSP version 1", kAudioDeviceTypeLabBuiltIn, true, false, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh service per case; the DSP version is set afterwards because the downmix reads it on
    // every step.
    MakeService();
    SetConfig(AudioConfigKeys::kDspVersion, c.dsp_version);
    player().SetStartedDevice(FakeDeviceInfo(kAudioIOSourcePlayer, 48000, 2, c.player_type));
    if (c.custom_3a)
      service_->SetCustom3A([]() -> void* { return nullptr; }, [](void*) {}, nullptr, nullptr);
    // An output track is what runs the recorder here; the case without one is the stereo case
    // where no recorder is running.
    if (c.recorder_runs)
      service_->AddOutputTrack(Track(kVoicePublish, "capture")->AsTrackWriter());
    service_->AddInputTrack(PlayoutTrack(1000, 3000));
    const std::vector<int16_t> out = player().Request();
    ASSERT_EQ(out.size(), 960u);
    // The mono mix is the average of 1000 and 3000; otherwise the channels pass through.
    EXPECT_EQ(out[0], c.mono ? 2000 : 1000);
    EXPECT_EQ(out[1], c.mono ? 2000 : 3000);
    // The last frame of the 10 ms request matches the first, so the whole buffer took the same
    // path.
    EXPECT_EQ(out[958], out[0]);
    EXPECT_EQ(out[959], out[1]);
  }
}

TEST_F(AudioIOServicePathsTest, ASineReachesTheCaptureTrackAtSixteenKilohertzMono) {
  const std::shared_ptr<AudioTrack> asr = Track(kVoicePublish, "asr");
  asr->SetMaxCacheMs(2000);
  service_->AddOutputTrack(asr->AsTrackWriter());
  recorder().SetSine(1000.0, 8000, 8000);
  recorder().SetTimestamps(true);
  recorder().Deliver(60);  // 600 ms
  DrainPreprocess();

  std::vector<int16_t> samples;
  std::vector<uint32_t> stamps;
  // Reads back 20 ms frames in 16 kHz mono until the track runs dry.
  while (std::shared_ptr<AudioFrame> frame = asr->ReadFrame(AudioFormat{16000, 1}, 20)) {
    ASSERT_EQ(frame->sample_rate(), 16000);
    ASSERT_EQ(frame->channels(), 1);
    stamps.push_back(frame->timestamp());
    const std::vector<int16_t> part = tamrel::test::PcmSamples(*frame);
    samples.insert(samples.end(), part.begin(), part.end());
  }
  // At least 25 frames, 500 of the 600 ms delivered.
  ASSERT_GE(stamps.size(), 25u);
  // Consecutive stamps must be 20 ms apart, as the frames are.
  for (size_t i = 1; i < stamps.size(); ++i)
    EXPECT_EQ(stamps[i] - stamps[i - 1], 20u) << i;

  // Fit a 1 kHz sine past the converter's start-up and measure what is left.
  const tamrel::test::SineFit fit = tamrel::test::FitSine(samples, 1000.0, 16000, 320);
  EXPECT_GT(fit.snr_db, 40.0);
  // Within 5 percent of the delivered amplitude, on top of an SNR above 40 dB.
  EXPECT_NEAR(fit.amplitude, 8000.0, 400.0);
}

TEST_F(AudioIOServicePathsTest, TheProcessTimeReportComesAtFiveSecondsThenEveryTen) {
  ScopedLogSinkCapture log;
  // Counts only uplink report lines, found by their text.
  auto lines = [&log] {
    size_t count = 0;
    for (const auto& line : log.lines())
      count += line.text.find("microphone record delay is: ") != std::string::npos;
    return count;
  };
  const std::shared_ptr<AudioTrack> track = Track(kVoicePublish, "capture");
  // Each report's delay falls into another bound, so its line is written.
  recorder().SetHardwareDelayMs(50);
  service_->AddOutputTrack(track->AsTrackWriter());
  // One millisecond short of the first report at 5 s, then exactly on it.
  AdvanceMs(4999);
  DrainMain();
  EXPECT_EQ(lines(), 0u);
  AdvanceMs(1);
  DrainMain();
  EXPECT_EQ(lines(), 1u);
  // Moves the delay from the 40 to 80 band into the 80 to 120 band.
  recorder().SetHardwareDelayMs(100);
  // The next report is due 10 s after the first.
  AdvanceMs(9999);
  DrainMain();
  EXPECT_EQ(lines(), 1u);
  AdvanceMs(1);
  DrainMain();
  EXPECT_EQ(lines(), 2u);

  // With its only track gone, the next task cancels the run; the 200 ms delay, in another band,
  // would reveal any later report.
  service_->RemoveOutputTrack(track->AsTrackWriter());
  recorder().SetHardwareDelayMs(200);
  AdvanceMs(30000);
  DrainMain();
  EXPECT_EQ(lines(), 2u);
}

}  // namespace
}  // namespace tamrel::audio::test
