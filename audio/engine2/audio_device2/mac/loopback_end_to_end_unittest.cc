// System-audio loopback through everything built for it, on the simulated
// machine: the loopback recorder the platform factory makes for the loopback
// endpoint, the library's own plug-in installer, device recorder, capture
// framework and start-up hook, and the process's audio IO service and device
// service (registry ids 5 and 4). No platform maker or installer maker is
// installed.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_device2/audio_device_service_impl2.h"
#include "audio/engine2/audio_device2/mac/audio_device_recorder.h"
#include "audio/engine2/audio_device2/mac/audio_loopback_recorder.h"
#include "audio/engine2/audio_device2/mac/audio_loopback_recorder_sck.h"
#include "audio/engine2/audio_device2/mac/platform_audio_io_factory.h"
#include "audio/engine2/audio_track.h"
#include "audio/engine2/io_service/audio_io_service.h"
#include "audio/engine2/sample_conversion.h"
#include "platform/audio_hw_sim/hardware.h"
#include "platform/audio_hw_sim/hardware_test_util.h"
#include "platform/audio_hw_sim/system_folder.h"
#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/thread.h"
#include "platform/host/app_bundle.h"
#include "platform/host/global_queue.h"
#include "platform/host/system_audio_capture.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/service_registry.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/audio/audio_test_frames.h"
#include "testing/audio/plugin_bundle_signer.h"
#include "testing/audio/sine_fit.h"
#include "testing/audio_device/audio_device_test_support.h"
#include "testing/base/child_process.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_time_task_runner.h"

namespace tamrel::audio {
namespace {

using audio_hw_sim::Hardware;

constexpr char kSpeakersName[] = "Simulated Speakers";
constexpr char kSpeakersUid[] = "SimulatedSpeakers:0";
constexpr char kVirtualDeviceUid[] = "PEMZAudioDevice_UID";
constexpr double kOtherAppHz = 1000.0;
constexpr double kOwnToneHz = 440.0;
constexpr float kAmplitude = 0.25f;
constexpr double kFullScale = 32768.0;
// One buffer of the capture framework (1024 frames at 48 kHz), rounded up.
constexpr int64_t kCaptureBufferUs = 21334;

// Set in the children of the crash test.
constexpr char kChildVariable[] = "KELVORA_LOOPBACK_END_TO_END_CHILD";

const std::string& ScreenCaptureKey() {
  return AudioConfigKeys::GetAppleKeys()[AudioConfigKeys::kDisableScreenCaptureKitForLoopback];
}

void UseTheVirtualDevice() {
  ConfigCenter::GetInstance()->SetInt(ScreenCaptureKey(), 1, ConfigLevel::kOverride);
}

std::shared_ptr<AudioIOService> ProcessIOService() {
  std::shared_ptr<AudioIOService> service;
  EXPECT_TRUE(
      ServiceRegistry::GetOrCreate<AudioIOService>(ServiceRegistry::GetInstance(), 5, service));
  return service;
}

int32_t EndToEndLoopbackTrackCount() {
  return ProcessIOService()->GetInputTrackCount(true, kSystemLoopbackPlayout);
}

AudioObjectID DeviceNamed(const std::string& name) {
  for (AudioObjectID id : audio_hw_sim::test::DeviceIds()) {
    if (audio_hw_sim::test::DeviceName(id) == name)
      return id;
  }
  return kAudioObjectUnknown;
}

// Channel `channel` of interleaved stereo, as numbers.
template <typename Sample>
std::vector<double> Channel(const std::vector<Sample>& interleaved, size_t channel,
                            double scale = 1.0) {
  std::vector<double> out;
  for (size_t i = channel; i < interleaved.size(); i += 2)
    out.push_back(scale * interleaved[i]);
  return out;
}

template <typename T>
std::vector<T> Tail(const std::vector<T>& samples, size_t count) {
  count = std::min(count, samples.size());
  return std::vector<T>(samples.end() - static_cast<std::ptrdiff_t>(count), samples.end());
}

// The loopback endpoint: what the loopback recorder hands its data sink.
using LoopbackEndpoint = test::KeepingDataSink;
using RecorderEvents = test::RecordingWrapperObserver<AudioRecorderObserver>;

std::vector<std::pair<int64_t, std::string>> EndToEndErrorsOf(RecorderEvents& events) {
  std::vector<std::pair<int64_t, std::string>> errors;
  for (const auto& error : events.errors())
    errors.emplace_back(error.result.code, error.message);
  return errors;
}

// The loopback endpoint attached to a recorder the factory made for it, as
// the IO service's recorder wrapper attaches one.
std::shared_ptr<PlatformAudioRecorder> MakeAttachedLoopbackRecorder(
    const std::shared_ptr<AudioRecorderDataSink>& endpoint,
    const std::shared_ptr<AudioRecorderObserver>& observer) {
  AudioIODeviceInfo info;
  info.source = kAudioIOSourceLoopbackRecorder;
  std::shared_ptr<PlatformAudioRecorder> recorder = CreateLoopbackRecorder(info);
  if (recorder) {
    recorder->SetDeviceInfo(info);
    recorder->SetObserver(observer);
    recorder->SetDataSink(endpoint);
  }
  return recorder;
}

// A machine with a system folder of its own (built-in speakers and
// microphone, no plug-in), the virtual clock with this thread as its task
// runner, and storage and the host application in the test's folder.
class LoopbackEndToEndTest : public tamrel::test::ScratchStorageFolderTest {
 protected:
  void SetUp() override {
    ScratchStorageFolderTest::SetUp();
    SetSoundcardListSourceForTesting([](uint32_t) { return std::vector<std::string>(); });
    root_ = Path("machine").value();
    hw_.Reset(root_);
    speakers_ = DeviceNamed(kSpeakersName);
    ASSERT_NE(kAudioObjectUnknown, speakers_);
  }

  void TearDown() override {
    recorder_.reset();
    if (own_tone_)
      ProcessIOService()->RemoveInputTrack(own_tone_);
    Settle();
    ConfigCenter::GetInstance()->Remove(ScreenCaptureKey(), ConfigLevel::kOverride);
    host::AppBundle::Set({});
    hw_.Reset(std::string());
    SetSoundcardListSourceForTesting(nullptr);
    ScratchStorageFolderTest::TearDown();
  }

  // The plug-in bundle in the host application's built-in plug-ins folder.
  void ShipThePlugin() {
    const base::FilePath app = Path("app");
    ASSERT_TRUE(tamrel::test::WritePluginBundle(
        app.Append("PlugIns").Append(audio_hw_sim::kPluginBundleName).value(), "1.0"));
    host::AppBundle::Set({app.value(), app.Append("PlugIns").value(), ""});
  }

  void MakeRecorder() {
    recorder_ = MakeAttachedLoopbackRecorder(endpoint_, events_);
    ASSERT_TRUE(recorder_);
  }

  static void Settle() {
    test::SettleDeviceEvents();
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
  }

  // Runs the global queue's work posted so far (the installer's), then the
  // answers it posted to this thread.
  void FinishTheInstall() {
    base::WaitableEvent done;
    host::GlobalQueue::Post(
        base::BindOnce([](base::WaitableEvent* event) { event->Signal(); }, &done));
    done.Wait();
    runner_.RunUntilIdle();
  }

  void AdvanceTo(base::TimeTicks when) {
    if (when > clock_.NowTicks())
      clock_.Advance(when - clock_.NowTicks());
  }
  static base::TimeDelta Periods(int64_t periods) {
    // 512 frames at 48 kHz each, rounded up to whole microseconds.
    return base::TimeDelta::FromMicroseconds((periods * 512 * 1000000 + 47999) / 48000);
  }

  // The speakers' unit (the IO service's player, started at
  // `speakers_origin_`) and `device` (its IO started at `device_origin_`,
  // half a period later) run in turn, period by period: each device cycle
  // ends before the unit's next period, so the order of their threads never
  // decides what the player finds.
  void RunInTurn(AudioObjectID device, int periods) {
    for (int i = 0; i < periods; ++i) {
      ++periods_run_;
      AdvanceTo(speakers_origin_ + Periods(periods_run_));
      ASSERT_TRUE(hw_.WaitForRunningUnits());
      Settle();
      AdvanceTo(device_origin_ + Periods(periods_run_));
      ASSERT_TRUE(hw_.WaitForCycles(device, periods_run_));
      ASSERT_TRUE(hw_.WaitForRunningUnits());
      Settle();
    }
  }

  // `ms` of the running audio units (the IO service's player), in 10 ms steps.
  void RunUnitsMs(int ms) {
    for (int done = 0; done < ms; done += 10) {
      clock_.Advance(base::TimeDelta::FromMilliseconds(10));
      ASSERT_TRUE(hw_.WaitForRunningUnits());
      Settle();
    }
  }

  // `buffers` more buffers of the capture framework at the endpoint.
  void RunCaptureBuffers(int buffers) {
    const int target = endpoint_->calls() + buffers;
    for (int i = endpoint_->calls(); i < target; ++i) {
      clock_.Advance(base::TimeDelta::FromMicroseconds(kCaptureBufferUs));
      ASSERT_TRUE(endpoint_->WaitForCalls(i + 1));
      ASSERT_TRUE(hw_.WaitForRunningUnits());
      Settle();
    }
  }

  // This process plays a tone of its own through the IO service's player;
  // with 0 ms, a track without audio that keeps the player running.
  void PlayOwnTone(int ms) {
    std::vector<int16_t> tone(static_cast<size_t>(48 * ms * 2));
    for (size_t i = 0; i < tone.size() / 2; ++i) {
      tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(std::lround(
          kAmplitude * 32767.0 *
          std::sin(2.0 * std::numbers::pi * kOwnToneHz * static_cast<double>(i) / 48000)));
    }
    own_tone_ = CreateAudioTrack(kExternalPlayout, "own tone");
    own_tone_->SetMaxCacheMs(AudioTrack::kMaxCacheLimitMs);
    if (!tone.empty())
      own_tone_->WriteFrame(std::make_shared<AudioFrame>(tamrel::test::PcmFrame(tone, 48000, 2)));
    ProcessIOService()->AddInputTrack(own_tone_);
    Settle();
  }

  base::test::ScopedVirtualClock clock_;
  base::test::VirtualTimeTaskRunner runner_{&clock_};
  base::TimeTicks speakers_origin_;
  base::TimeTicks device_origin_;
  int64_t periods_run_ = 0;
  Hardware& hw_ = Hardware::Get();
  std::string root_;
  AudioObjectID speakers_ = kAudioObjectUnknown;
  const std::shared_ptr<LoopbackEndpoint> endpoint_ = std::make_shared<LoopbackEndpoint>();
  const std::shared_ptr<RecorderEvents> events_ = std::make_shared<RecorderEvents>();
  std::shared_ptr<PlatformAudioRecorder> recorder_;
  std::shared_ptr<AudioTrack> own_tone_;
};

TEST_F(LoopbackEndToEndTest, TheVirtualDeviceIsInstalledThenCarriesTheSystemAudio) {
  UseTheVirtualDevice();
  ShipThePlugin();
  ASSERT_EQ(kAudioObjectUnknown, DeviceNamed(kVirtualAudioDeviceName));
  MakeRecorder();
  auto* loopback = dynamic_cast<AudioLoopbackRecorder*>(recorder_.get());
  ASSERT_NE(nullptr, loopback);

  // The first start installs the shipped plug-in through the real installer.
  recorder_->Start();
  FinishTheInstall();
  const std::vector<std::pair<int64_t, std::string>> restart_required = {
      {-20,
       "AudioDevice:start system loopback device failed"
       "The audio plugin was successfully installed but a restart is required"}};
  EXPECT_EQ(restart_required, EndToEndErrorsOf(*events_));
  EXPECT_TRUE(audio_hw_sim::HasPluginBundle(root_));
  const AudioObjectID virtual_device = DeviceNamed(kVirtualAudioDeviceName);
  ASSERT_NE(kAudioObjectUnknown, virtual_device);
  EXPECT_EQ(kSpeakersName, audio_hw_sim::test::DefaultOutputName());

  // The IO service's player runs on the speakers; half a period later the
  // recorder, started again, takes the default output and records the
  // virtual microphone with the platform's device recorder.
  PlayOwnTone(0);
  speakers_origin_ = clock_.NowTicks();
  AdvanceTo(speakers_origin_ + Periods(1) / 2);
  ASSERT_TRUE(hw_.WaitForRunningUnits());
  recorder_->Stop();
  device_origin_ = clock_.NowTicks();
  recorder_->Start();
  Settle();
  ASSERT_EQ(0, hw_.CycleCount(virtual_device));
  const int units = hw_.UnitsMade();
  EXPECT_EQ(restart_required, EndToEndErrorsOf(*events_));
  EXPECT_EQ(kVirtualAudioDeviceName, audio_hw_sim::test::DefaultOutputName());
  EXPECT_EQ(kVirtualDeviceUid, audio_hw_sim::ReadStoredDefaults(root_).output_uid);
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<AudioDeviceRecorder>(loopback->inner_recorder()));
  EXPECT_EQ(1, EndToEndLoopbackTrackCount());
  EXPECT_EQ(2, ProcessIOService()->GetInputTrackCount(false, 0));
  std::shared_ptr<AudioDeviceService> devices;
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<AudioDeviceService>(ServiceRegistry::GetInstance(),
                                                               4, devices));
  EXPECT_NE(nullptr, std::dynamic_pointer_cast<AudioDeviceServiceImpl2>(devices));

  // Another application plays into the new default output; its tone comes
  // back through the loopback and out of the built-in speakers.
  const int app = hw_.StartOtherApplication(kOtherAppHz, kAmplitude);
  ASSERT_NE(0, app);
  hw_.TakeOutput(speakers_);
  RunInTurn(virtual_device, 60);
  hw_.StopOtherApplication(app);
  EXPECT_EQ(units, hw_.UnitsMade());  // the player stayed on the speakers

  EXPECT_EQ((std::pair<int32_t, int32_t>{48000, 2}), endpoint_->format());
  const std::vector<int16_t> captured = endpoint_->samples();
  ASSERT_GE(captured.size(), 2u * 48000 / 2);
  for (size_t channel : {0u, 1u}) {
    const tamrel::test::SineFit fit =
        tamrel::test::FitSine(Tail(Channel(captured, channel), 19200), kOtherAppHz, 48000);
    EXPECT_GT(fit.snr_db, 60.0) << channel;
    EXPECT_NEAR(kAmplitude * kFullScale, fit.amplitude, 0.02 * kAmplitude * kFullScale);
  }
  const std::vector<double> heard = Channel(hw_.TakeOutput(speakers_), 0, kFullScale);
  ASSERT_GE(heard.size(), 19200u);
  const tamrel::test::SineFit on_speakers =
      tamrel::test::FitSine(Tail(heard, 19200), kOtherAppHz, 48000);
  EXPECT_GT(on_speakers.snr_db, 30.0);

  EXPECT_NEAR(kAmplitude * kFullScale, on_speakers.amplitude, 0.1 * kAmplitude * kFullScale);

  // Stopped, the built-in speakers are the default output again.
  recorder_->Stop();
  Settle();
  EXPECT_EQ(kSpeakersName, audio_hw_sim::test::DefaultOutputName());
  EXPECT_EQ(kSpeakersUid, audio_hw_sim::ReadStoredDefaults(root_).output_uid);
  EXPECT_EQ(0, EndToEndLoopbackTrackCount());
  EXPECT_EQ(restart_required, EndToEndErrorsOf(*events_));
}

TEST_F(LoopbackEndToEndTest, TheCaptureFrameworkHearsOtherApplicationsOnly) {
  ASSERT_TRUE(host::IsSystemAudioCaptureAvailable());
  MakeRecorder();
  ASSERT_NE(nullptr, dynamic_cast<AudioLoopbackRecorderSCK*>(recorder_.get()));
  // This process plays a tone of its own on the speakers.
  PlayOwnTone(2000);
  hw_.TakeOutput(speakers_);
  RunUnitsMs(200);
  const std::vector<double> own = Channel(hw_.TakeOutput(speakers_), 0, kFullScale);
  EXPECT_NEAR(kAmplitude * kFullScale,
              tamrel::test::FitSine(Tail(own, 4800), kOwnToneHz, 48000).amplitude,
              0.1 * kAmplitude * kFullScale);

  const int32_t own_cached_ms = own_tone_->GetCachedDurationMs();
  const int app = hw_.StartOtherApplication(kOtherAppHz, kAmplitude);
  ASSERT_NE(0, app);
  recorder_->Start();
  RunCaptureBuffers(40);
  recorder_->Stop();
  hw_.StopOtherApplication(app);
  // The own tone kept playing all along.
  EXPECT_GE(own_cached_ms - own_tone_->GetCachedDurationMs(), 800);

  // The other application's tone alone, sample for sample, both channels.
  EXPECT_EQ((std::pair<int32_t, int32_t>{48000, 2}), endpoint_->format());
  const std::vector<int16_t> captured = endpoint_->samples();
  ASSERT_GE(captured.size(), 40u * 2048);
  for (size_t i = 0; i < captured.size() / 2; ++i) {
    const float value = kAmplitude * static_cast<float>(std::sin(
        2 * std::numbers::pi * kOtherAppHz * static_cast<double>(i) / 48000));
    int16_t expected = 0;
    FloatToS16(&value, 1, &expected);
    ASSERT_EQ(expected, captured[2 * i]) << i;
    ASSERT_EQ(expected, captured[2 * i + 1]) << i;
  }
  EXPECT_TRUE(events_->errors().empty());
}

// A process killed while it ran loopback through the virtual device leaves
// the virtual device as the stored default output; the next process to load
// the library finds the built-in speakers as default before it does anything.
TEST_F(LoopbackEndToEndTest, AfterACrashTheNextProcessStartsOnTheBuiltInOutput) {
  const std::string root = Path("crashed_machine").value();
  const std::string home = Path("home").value();
  ASSERT_TRUE(base::CreateDirectory(
      base::FilePath(audio_hw_sim::PluginFolder(root) + audio_hw_sim::kPluginBundleName)));
  ASSERT_TRUE(audio_hw_sim::WriteStoredDefaults(root, {"", kSpeakersUid}));
  const std::vector<std::pair<std::string, std::string>> environment = {
      {audio_hw_sim::kSystemRootVariable, root},
      {kChildVariable, "1"},
      {"HOME", home},
      {"XDG_DATA_HOME", home + "/data"},
      {"XDG_CACHE_HOME", home + "/cache"},
      {"XDG_CONFIG_HOME", home + "/config"}};
  {
    base::test::StartedChildTest child("LoopbackEndToEndChild.RunsLoopbackUntilKilled",
                                       environment);
    ASSERT_TRUE(child.started());
    ASSERT_EQ("capturing", child.ReadReport(9));
    EXPECT_EQ(kVirtualDeviceUid, audio_hw_sim::ReadStoredDefaults(root).output_uid);
    child.Kill();
  }
  EXPECT_EQ(kVirtualDeviceUid, audio_hw_sim::ReadStoredDefaults(root).output_uid);

  const base::test::ChildResult next =
      base::test::RunChildTest("LoopbackEndToEndChild.FindsTheBuiltInOutputAtStart", environment);
  EXPECT_TRUE(next.exited_zero) << next.output;
  EXPECT_NE(std::string::npos, next.output.find("built-in output found")) << next.output;
  EXPECT_EQ(kSpeakersUid, audio_hw_sim::ReadStoredDefaults(root).output_uid);
}

// The first child: loopback through the virtual device on the real clock,
// reported once audio flows, then running until the parent kills it.
TEST(LoopbackEndToEndChild, RunsLoopbackUntilKilled) {
  if (getenv(kChildVariable) == nullptr)
    GTEST_SKIP() << "runs as a child of LoopbackEndToEndTest";
  UseTheVirtualDevice();
  auto endpoint = std::make_shared<LoopbackEndpoint>();
  auto events = std::make_shared<RecorderEvents>();
  // Made and started on a thread with a task runner, as the recorder
  // wrapper's.
  base::Thread control("loopback_control");
  ASSERT_TRUE(control.Start());
  std::shared_ptr<PlatformAudioRecorder> recorder;
  base::WaitableEvent started;
  control.task_runner()->PostTask(FROM_HERE, base::BindOnce([&] {
                                    recorder = MakeAttachedLoopbackRecorder(endpoint, events);
                                    recorder->Start();
                                    started.Signal();
                                  }));
  started.Wait();
  ASSERT_NE(nullptr, dynamic_cast<AudioLoopbackRecorder*>(recorder.get()));
  ASSERT_TRUE(endpoint->WaitForCalls(5));
  ASSERT_EQ(kVirtualAudioDeviceName, audio_hw_sim::test::DefaultOutputName());
  ASSERT_TRUE(events->errors().empty());
  ASSERT_TRUE(base::test::ReportToParent("capturing"));
  for (;;)
    pause();
}

// The second child: the start-up hook ran when the program was loaded; this
// is the first the test looks at the machine.
TEST(LoopbackEndToEndChild, FindsTheBuiltInOutputAtStart) {
  if (getenv(kChildVariable) == nullptr)
    GTEST_SKIP() << "runs as a child of LoopbackEndToEndTest";
  EXPECT_EQ(1, Hardware::Get().CallCount(audio_hw_sim::Call::kSetPropertyData,
                                         kAudioHardwarePropertyDefaultOutputDevice));
  EXPECT_EQ(kSpeakersName, audio_hw_sim::test::DefaultOutputName());
  if (!::testing::Test::HasFailure())
    std::printf("built-in output found\n");
}

}  // namespace
}  // namespace tamrel::audio
