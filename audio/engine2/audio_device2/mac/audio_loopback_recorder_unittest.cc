/*
 * Tests the loopback recorder on a simulated Core Audio machine. It installs the audio plug-in
 * when the virtual device is missing, makes that device the default output and records its input
 * side through an inner platform recorder. It feeds the captured PCM both to a data sink and to
 * the IO service's loopback playout track, and gives the output back on Stop or release. The
 * fixture wires in a scripted fake installer, makers that keep every inner recorder they hand out,
 * an error-logging observer, a keeping data sink and a virtual-time runner, so installer delays
 * and setter retries advance only through ForwardMs and RunUntilIdle. Device IO advances one
 * 512-frame cycle per clock step, and default-device events reach the recorder through the
 * listener registry on the main queue.
 */
#include "audio/engine2/audio_device2/mac/audio_loopback_recorder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_device2/audio_device_events.h"
#include "audio/engine2/audio_device2/mac/core_audio_properties.h"
#include "audio/engine2/audio_device2/mac/platform_audio_makers.h"
#include "audio/engine2/io_service/audio_io_service.h"
#include "platform/audio_hw_sim/core_audio.h"
#include "platform/audio_hw_sim/hardware_test_util.h"
#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/threading/thread.h"
#include "platform/host/app_bundle.h"
#include "platform/host/global_queue.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/service_registry.h"
#include "testing/audio/fake_audio_device_service.h"
#include "testing/audio/fake_device_recorder.h"
#include "testing/audio/fake_platform_audio_io.h"
#include "testing/audio/fake_plugin_installer.h"
#include "testing/audio/plugin_bundle_signer.h"
#include "testing/audio_device/audio_device_test_support.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_time_task_runner.h"

namespace tamrel::audio {
namespace {

using tamrel::test::FakeDeviceRecorder;
using tamrel::test::FakePlatformRecorder;
using Writes = std::vector<std::pair<Float64, Float64>>;

// The prefix that Failure places, with no separator, before every expected detail text.
constexpr char kFailureText[] = "AudioDevice:start system loopback device failed";
// Peak in int16 units, about a quarter of full scale, so the tone stays well inside range when
// converted to float and back.
constexpr int kToneAmplitude = 8000;

// One reported error as the tests compare it: the result's code, the result's message and the
// observer's own message string. The defaulted == lets EXPECT_EQ compare whole vectors of them.
struct LoopbackError {
  int64_t code;
  std::string result_text;
  std::string message;
  bool operator==(const LoopbackError&) const = default;
};

// googletest uses this overload to print a LoopbackError when an expectation on one fails.
void PrintTo(const LoopbackError& error, std::ostream* out) {
  *out << error.code << " \"" << error.result_text << "\" \"" << error.message << "\"";
}

// For example, Failure(-19, "Failed to install audio plugin") gives code -19 and the prefix joined
// directly to the detail in both strings.
LoopbackError Failure(int64_t code, const std::string& detail) {
  // The result carries the message text too.
  return {code, kFailureText + detail, kFailureText + detail};
}

// Keeps the errors the recorder reports.
class LoopbackErrorLog final : public AudioRecorderObserver {
 public:
  // Recorders may report from threads other than the test's, so each append is locked. The device
  // argument is dropped.
  void OnError(const AudioDeviceResult& result, const std::string& message,
               const AudioIODeviceInfo& /*device*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back({result.code, result.message, message});
  }
  // The other notifications are not checked by these tests.
  void OnInterrupted() override {}
  void OnResumed() override {}
  void OnStarted(const AudioIODeviceInfo& /*device*/) override {}
  void OnStopped() override {}

  // Returns a copy taken under the lock, so a test can compare it while a recorder may still be
  // reporting.
  std::vector<LoopbackError> errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  // Mutable so the const errors() accessor can still lock.
  mutable std::mutex mutex_;
  std::vector<LoopbackError> errors_;
};

using CapturedLoopbackPcm = test::KeepingDataSink;

// Sample `index` of a 1 kHz cosine at 48 kHz, so the period is 48 samples. Index 0 gives 8000,
// index 12 gives 0 and index 24 gives -8000. Because the first sample is nonzero,
// PlayAToneAndHearIt can find where the tone starts.
int16_t ToneSample(int64_t index) {
  return static_cast<int16_t>(
      std::lround(kToneAmplitude *
                  std::cos(2 * std::numbers::pi * 1000.0 * static_cast<double>(index) / 48000)));
}

// Another application playing a 1 kHz tone into a device, both channels.
class TonePlayer {
 public:
  // Core Audio IO proc that fills only the first output buffer as interleaved floats. Every
  // channel of a frame gets the same value, and next_ advances once per frame, so the tone carries
  // on across cycles.
  static OSStatus Proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                       const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                       void* client_data) {
    auto* self = static_cast<TonePlayer*>(client_data);
    AudioBuffer& buffer = output->mBuffers[0];
    float* samples = static_cast<float*>(buffer.mData);
    // Frames come from the byte size: a 512-frame stereo buffer holds 4096 bytes, and 4096 / 4 / 2
    // = 512.
    const size_t frames = buffer.mDataByteSize / sizeof(float) / buffer.mNumberChannels;
    for (size_t i = 0; i < frames; ++i) {
      // Dividing by 32768 maps the int16 tone sample into [-1, 1).
      const float value = static_cast<float>(ToneSample(self->next_++)) / 32768.0f;
      for (UInt32 c = 0; c < buffer.mNumberChannels; ++c)
        samples[i * buffer.mNumberChannels + c] = value;
    }
    // Zero is noErr, telling the device the output was produced.
    return 0;
  }

  // Registers Proc with this object as client data, so the player must stay alive until Stop. A
  // failed ASSERT returns from Start early and leaves the test failed.
  void Start(AudioObjectID device) {
    device_ = device;
    ASSERT_EQ(0, AudioDeviceCreateIOProcID(device, &TonePlayer::Proc, this, &proc_));
    ASSERT_EQ(0, AudioDeviceStart(device, proc_));
  }
  // Undoes Start on the same device. The result codes are ignored.
  void Stop() {
    AudioDeviceStop(device_, proc_);
    AudioDeviceDestroyIOProcID(device_, proc_);
  }

 private:
  AudioObjectID device_ = 0;
  AudioDeviceIOProcID proc_ = nullptr;
  int64_t next_ = 0;  // the clock thread's
};

// Returns 0 after recording a test failure if the query does not succeed.
uint32_t DefaultOutput() {
  uint32_t device = 0;
  EXPECT_EQ(0, GetDefaultOutputDevice(&device));
  return device;
}

// Counts the IO service's input tracks for kSystemLoopbackPlayout. It gives -1 when no service
// could be had, so a missing service is not mistaken for zero tracks.
int32_t LoopbackTrackCount() {
  std::shared_ptr<AudioIOService> service;
  EXPECT_TRUE(
      ServiceRegistry::GetOrCreate<AudioIOService>(ServiceRegistry::GetInstance(), 5, service));
  return service ? service->GetInputTrackCount(true, kSystemLoopbackPlayout) : -1;
}

// The configuration key that, set to 1 at override level, makes the recorder build the audio-unit
// recorder instead of the device IO one. The fixture's destructor removes it.
const std::string& DeviceRecorderKey() {
  return AudioConfigKeys::GetAppleKeys()[AudioConfigKeys::kDisableDeviceIoRecorderForLoopback];
}

void DrainMainQueue() {
  // Runs the main queue's pending tasks. The assertion fails the test if the queue does not become
  // idle.
  ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
}

// Event 19 as the device service raises it, on the SDK main queue.
void RaiseDefaultDeviceChanged(AudioObjectID device, int32_t direction) {
  const AudioDeviceInfo info = test::DeviceInfo(device, direction);
  tamrel::test::RunOnQueue(*MainQueue(), [&info] {
    ListenerRegistry::Get(kAudioListeners)
        ->Publish(kDefaultDeviceChangedEvent, std::string(), info);
  });
}

// The simulated machine of AudioDeviceLayerTest, this thread as the virtual
// time task runner the recorder takes, storage in a fresh folder, the fake
// plug-in installer, and platform makers that hand out a FakeDeviceRecorder
// for the device IO recorder and a FakePlatformRecorder for the audio-unit
// one, both kept for inspection.
class AudioLoopbackRecorderTest : public test::AudioDeviceLayerTest {
 protected:
  // Storage goes to a fresh temporary folder with documents, caches and defaults subfolders, all
  // deleted again by the destructor.
  AudioLoopbackRecorderTest() {
    EXPECT_TRUE(base::CreateNewTempDirectory("kelvora_loopback_", &storage_));
    host::StorageDirectories::Set({storage_.Append("documents").value(),
                                   storage_.Append("caches").value(),
                                   storage_.Append("defaults").value()});
    PlatformAudioMakers makers;
    // The makers may be called on whatever thread starts the recorder, as on the control thread of
    // the last test, so each one locks made_mutex_ before keeping its recorder.
    makers.device_recorder = [this] {
      auto recorder = std::make_shared<FakeDeviceRecorder>();
      std::lock_guard<std::mutex> lock(made_mutex_);
      device_recorders_.push_back(recorder);
      return std::shared_ptr<PlatformAudioRecorder>(recorder);
    };
    makers.audio_unit_recorder = [this] {
      auto recorder = std::make_shared<FakePlatformRecorder>();
      std::lock_guard<std::mutex> lock(made_mutex_);
      audio_unit_recorders_.push_back(recorder);
      return std::shared_ptr<PlatformAudioRecorder>(recorder);
    };
    // From here on, every inner recorder the loopback asks for is a fake kept in the vectors.
    SetPlatformAudioMakers(std::move(makers));
    // The IO service the loopback feeds plays nothing itself: the tests read
    // its playout track.
    tamrel::test::FakeAudioDeviceService::Install(tamrel::test::FakeAudioDeviceService::Create());
  }
  // Draining first lets tasks still queued on the main queue run while the fake device service and
  // the makers are installed. Only then are they removed, along with the configuration override
  // and the storage folders.
  ~AudioLoopbackRecorderTest() override {
    DrainMainQueue();
    tamrel::test::FakeAudioDeviceService::Install(nullptr);
    SetPlatformAudioMakers({});
    // Clears the key set by the audio-unit tests so it does not carry into the next test.
    ConfigCenter::GetInstance()->Remove(DeviceRecorderKey(), ConfigLevel::kOverride);
    host::StorageDirectories::Set({});
    base::DeletePathRecursively(storage_);
  }

  // A recorder for the loopback endpoint, made on this thread.
  std::shared_ptr<AudioLoopbackRecorder> MakeRecorder() {
    // Create, then Attach, both on the calling thread.
    std::shared_ptr<AudioLoopbackRecorder> recorder = AudioLoopbackRecorder::Create();
    Attach(*recorder);
    return recorder;
  }
  // Only the source is set on the endpoint. Every fixture recorder shares errors_ and pcm_, so a
  // test with two recorders sees both in one log and one sink.
  void Attach(AudioLoopbackRecorder& recorder) {
    AudioIODeviceInfo endpoint;
    endpoint.source = kAudioIOSourceLoopbackRecorder;
    recorder.SetDeviceInfo(endpoint);
    recorder.SetObserver(errors_);
    recorder.SetDataSink(pcm_);
  }
  // The system ignores every change of its default output.
  void FreezeDefaultOutput() {
    // With kIgnore, writes of the system's default output are accepted but leave the default
    // unchanged. The retry tests build on this.
    audio_hw_sim::PropertyFaults faults;
    faults.set_mode = audio_hw_sim::PropertyFaults::SetMode::kIgnore;
    ASSERT_TRUE(hw_.SetPropertyFaults(
        kAudioObjectSystemObject,
        {kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0}, faults));
  }
  // A device "PEMZ Audio Device" with only an input side, and one with only
  // an output side: a virtual microphone and a separate virtual speaker, in
  // the system's list in that order unless `speaker_first`.
  std::pair<AudioObjectID, AudioObjectID> AddSeparateVirtualDevices(bool speaker_first = false) {
    // Both devices carry kVirtualAudioDeviceName, are stereo and use virtual transport. The
    // recorder can only tell them apart by their sides. The pair is always returned as microphone
    // first, whatever order they were added in.
    const auto add_microphone = [this] {
      return hw_.AddDevice(audio_hw_sim::DeviceConfig::Input(
          kVirtualAudioDeviceName, "VirtualMic", kAudioDeviceTransportTypeVirtual, {2}));
    };
    const auto add_speaker = [this] {
      return hw_.AddDevice(audio_hw_sim::DeviceConfig::Output(
          kVirtualAudioDeviceName, "VirtualSpeaker", kAudioDeviceTransportTypeVirtual, {2}));
    };
    if (speaker_first) {
      const AudioObjectID speaker = add_speaker();
      return {add_microphone(), speaker};
    }
    const AudioObjectID microphone = add_microphone();
    return {microphone, add_speaker()};
  }
  // Lets the device run `cycles` more IO cycles of 512 frames at 48 kHz.
  void RunCycles(AudioObjectID device, int cycles) {
    // 512 frames at 48 kHz last 10666.67 µs, so each advance of 10667 µs covers one cycle. Waiting
    // for the cycle count to reach the next value means each IO proc has run before the clock
    // moves again.
    for (int i = 0; i < cycles; ++i) {
      const int64_t next = hw_.CycleCount(device) + 1;
      clock_.Advance(base::TimeDelta::FromMicroseconds(10667));
      ASSERT_TRUE(hw_.WaitForCycles(device, next));
    }
  }
  // Runs the virtual-time tasks that fall due within `ms`, advancing the runner's clock.
  void ForwardMs(int64_t ms) { runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(ms)); }

  // Another application plays a tone into the virtual device for 7 cycles:
  // the data sink hears it one cycle later, unchanged, and the playout track
  // holds the same audio in 20 ms frames.
  void PlayAToneAndHearIt(AudioObjectID virtual_device, AudioLoopbackRecorder& recorder) {
    TonePlayer player;
    player.Start(virtual_device);
    RunCycles(virtual_device, 7);
    player.Stop();

    // What the player played comes back one cycle later, unchanged.
    const std::vector<int16_t> heard = pcm_->samples();
    EXPECT_EQ(std::make_pair(48000, 2), pcm_->format());
    // 7 cycles of 512 stereo frames give 7168 interleaved samples.
    ASSERT_EQ(7 * 512 * 2u, heard.size());
    // The search for the first nonzero sample works because ToneSample(0) is 8000.
    size_t start = 0;
    while (start < heard.size() && heard[start] == 0)
      ++start;
    // The first cycle hears the silence before the tone.
    EXPECT_EQ(512 * 2u, start);
    for (size_t i = start; i < heard.size(); ++i) {
      // Halving the distance from `start` turns the interleaved sample position into a frame
      // index. Both channels of a frame hold the same tone sample.
      ASSERT_EQ(ToneSample(static_cast<int64_t>(i - start) / 2), heard[i]) << i;
    }
    // The track holds the same audio in 20 ms frames.
    size_t offset = 0;
    // A 20 ms frame at 48 kHz stereo holds 960 frames, which is 1920 int16 samples. ReadFrame
    // yields nothing once less than that is cached.
    while (std::shared_ptr<AudioFrame> frame = recorder.playout_track()->ReadFrame(20)) {
      ASSERT_EQ(48000, frame->sample_rate());
      ASSERT_EQ(2, frame->channels());
      const auto* samples = reinterpret_cast<const int16_t*>(frame->data());
      // size() counts bytes, and each int16 sample is two bytes.
      const size_t count = frame->size() / 2;
      ASSERT_LE(offset + count, heard.size());
      EXPECT_TRUE(
          std::equal(samples, samples + count, heard.begin() + static_cast<ptrdiff_t>(offset)))
          << offset;
      offset += count;
    }
    // 7168 / 1920 gives 3 whole frames, which is 5760 samples. The remaining 1408 samples stay in
    // the track.
    EXPECT_EQ(heard.size() / 1920 * 1920, offset);
  }

  // Null until a device recorder has been made. The vector is read under the same lock as the
  // makers use.
  std::shared_ptr<FakeDeviceRecorder> LastDeviceRecorder() {
    std::lock_guard<std::mutex> lock(made_mutex_);
    return device_recorders_.empty() ? nullptr : device_recorders_.back();
  }
  size_t AudioUnitRecordersMade() {
    std::lock_guard<std::mutex> lock(made_mutex_);
    return audio_unit_recorders_.size();
  }

  // The runner's clock is the simulated machine's clock_, so ForwardMs and the device cycles share
  // one time line.
  base::test::VirtualTimeTaskRunner runner_{&clock_};
  base::FilePath storage_;
  // script() sets the installer's result and delay and counts its installs.
  tamrel::test::ScopedFakePluginInstaller installer_;
  const std::shared_ptr<LoopbackErrorLog> errors_ = std::make_shared<LoopbackErrorLog>();
  const std::shared_ptr<CapturedLoopbackPcm> pcm_ = std::make_shared<CapturedLoopbackPcm>();
  // Guards device_recorders_ and audio_unit_recorders_, which the makers append to.
  std::mutex made_mutex_;
  std::vector<std::shared_ptr<FakeDeviceRecorder>> device_recorders_;
  std::vector<std::shared_ptr<FakePlatformRecorder>> audio_unit_recorders_;
};

TEST_F(AudioLoopbackRecorderTest, WithoutDeviceOrTaskRunnerTheInstallFailsAtOnce) {
  // Captures log lines written while it lives, so the checks below can look for them.
  tamrel::test::ScopedLogSinkCapture log;
  std::shared_ptr<AudioLoopbackRecorder> recorder;
  // A plain thread has no task runner for the installer to answer on.
  std::thread([&] {
    recorder = AudioLoopbackRecorder::Create();
    Attach(*recorder);
    recorder->Start();
  }).join();
  // The error is already logged before join returns: with no task runner the recorder reports at
  // once. The installer is never called, yet the recorder counts as started while not running.
  EXPECT_EQ(std::vector<LoopbackError>{Failure(-19, "Failed to install audio plugin")},
            errors_->errors());
  EXPECT_TRUE(log.HasLineContaining("Failed to get PEMZ Audio Device info"));
  EXPECT_TRUE(log.HasLineContaining(std::string(kFailureText) + "Failed to install audio plugin"));
  EXPECT_EQ(0, installer_.script().installs.load());
  EXPECT_TRUE(recorder->IsStarted());
  EXPECT_FALSE(recorder->running());
}

TEST_F(AudioLoopbackRecorderTest, ASecondStartWhileInstallingOnlyLogs) {
  // A 500 ms delay keeps the first install in progress during the second Start.
  installer_.script().result = AudioPluginInstaller::kFailed;
  installer_.script().delay_ms = 500;
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  // Capturing starts after the first Start, so the install line found below comes from the second
  // call.
  tamrel::test::ScopedLogSinkCapture log;
  recorder->Start();
  EXPECT_TRUE(log.HasLineContaining("Installing AudioPlugin..."));
  EXPECT_EQ(1, installer_.script().installs.load());
  // The single install's answer falls due at exactly 500 ms: nothing is reported at 499 ms, and
  // one failure arrives a millisecond later.
  ForwardMs(499);
  EXPECT_TRUE(errors_->errors().empty());
  ForwardMs(1);
  EXPECT_EQ(std::vector<LoopbackError>{Failure(-19, "Failed to install audio plugin")},
            errors_->errors());
}

TEST_F(AudioLoopbackRecorderTest, InstallerResultsMapToLoopbackErrors) {
  // Installer results 0 and 1 give code -20, 2 and 5 give -19, and 3 and 4 give -18, each with its
  // own detail text.
  const struct {
    int32_t result;
    LoopbackError error;
  } cases[] = {
      {0, Failure(-20, "The audio plugin was successfully installed but a restart is required")},
      // Already installed, yet the device is still not there.
      {1, Failure(-20, "The audio plugin has been installed, but cannot be obtained")},
      {2, Failure(-19, "Failed to install audio plugin")},
      {3, Failure(-18, "No permission to install audio plugin")},
      {4, Failure(-18, "No permission to install audio plugin")},
      {5, Failure(-19, "Failed to install audio plugin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    installer_.script().result = c.result;
    // Each round uses its own log, since SetObserver replaces the fixture's errors_ on that
    // round's recorder.
    auto errors = std::make_shared<LoopbackErrorLog>();
    std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
    recorder->SetObserver(errors);
    recorder->Start();
    // The installer answers through the runner, so nothing is reported until RunUntilIdle. The
    // device never appears, so the default output stays built_in_.
    EXPECT_TRUE(errors->errors().empty());
    runner_.RunUntilIdle();
    EXPECT_EQ(std::vector<LoopbackError>{c.error}, errors->errors());
    EXPECT_EQ(DefaultOutput(), built_in_);
  }
}

// With no installer maker, the recorder drives the library's own installer:
// the application's bundle is copied into the machine's plug-in folder.
TEST_F(AudioLoopbackRecorderTest, TheLibrarysInstallerInstallsTheShippedBundle) {
  // With no installer maker, the library's own installer runs. Resetting the machine onto a folder
  // in storage gives that installer a place to copy the bundle into.
  SetAudioPluginInstallerMaker(nullptr);
  hw_.Reset(storage_.Append("machine").value());
  const base::FilePath app = storage_.Append("app");
  // Writes a plug-in bundle with version "1.0" where the app bundle's PlugIns folder will point.
  ASSERT_TRUE(
      tamrel::test::WritePluginBundle(app.Append("PlugIns/PEMZAudioPlugin.driver").value(), "1.0"));
  host::AppBundle::Set({app.value(), app.Append("PlugIns").value(), ""});
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  // The install ran on the global queue's worker and posted its answer.
  std::promise<void> worked;
  // Waiting for a task posted after Start lets the install queued before it finish, and
  // RunUntilIdle then delivers its posted answer.
  host::GlobalQueue::Post(base::BindOnce([](std::promise<void>* done) { done->set_value(); },
                                         &worked));
  worked.get_future().wait();
  runner_.RunUntilIdle();
  EXPECT_EQ(std::vector<LoopbackError>{Failure(
                -20, "The audio plugin was successfully installed but a restart is required")},
            errors_->errors());
  const std::vector<std::string> names = audio_hw_sim::test::DeviceNames();
  // After the copy, the simulated machine lists the virtual device by name.
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), kVirtualAudioDeviceName));
  // Clears the app bundle so later tests do not see it.
  host::AppBundle::Set({});
}

TEST_F(AudioLoopbackRecorderTest, AnInstalledPluginStartsTheLoopbackUnlessStoppedMeanwhile) {
  // Both recorders start installs that finish after 300 ms, so `stopped` is stopped while its
  // install is still pending.
  installer_.script().delay_ms = 300;
  std::shared_ptr<AudioLoopbackRecorder> stopped = MakeRecorder();
  stopped->Start();
  stopped->Stop();
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  EXPECT_EQ(2, installer_.script().installs.load());
  // The plug-in's device appears while the installer finishes.
  const AudioObjectID virtual_device = hw_.AddVirtualDevice();
  // When the installs answer, only the recorder still started goes on. It is the only one that
  // makes an inner device recorder, and that recorder is bound to the new virtual device.
  ForwardMs(300);
  EXPECT_TRUE(errors_->errors().empty());
  EXPECT_EQ(virtual_device, DefaultOutput());
  EXPECT_TRUE(recorder->running());
  EXPECT_FALSE(stopped->running());
  ASSERT_EQ(1u, device_recorders_.size());
  EXPECT_EQ(std::to_string(virtual_device), LastDeviceRecorder()->device_info().device.id);
  recorder->Stop();
}

TEST_F(AudioLoopbackRecorderTest, FindsTheVirtualSpeaker) {
  // A device with both sides is its own speaker.
  const AudioObjectID duplex = hw_.AddVirtualDevice();
  EXPECT_EQ(duplex, AudioLoopbackRecorder::GetVirtualSpeakerId(duplex));

  hw_.RemoveAllDevices();
  const auto [microphone, speaker] = AddSeparateVirtualDevices();
  EXPECT_EQ(speaker, AudioLoopbackRecorder::GetVirtualSpeakerId(microphone));

  // Without a speaker of that name, or asked about a device without input.
  ASSERT_TRUE(hw_.UnplugDevice(speaker));
  // GetVirtualSpeakerId returns 0 when no output device of the virtual name remains, and also when
  // it is asked about a device that has no input side.
  EXPECT_EQ(0u, AudioLoopbackRecorder::GetVirtualSpeakerId(microphone));
  const AudioObjectID output_only = hw_.AddDevice(
      audio_hw_sim::DeviceConfig::Output("Speakers", "Speakers", kAudioDeviceTransportTypeBuiltIn));
  EXPECT_EQ(0u, AudioLoopbackRecorder::GetVirtualSpeakerId(output_only));
}

TEST_F(AudioLoopbackRecorderTest, PlaysTheLoopbackThroughTheTrackAndGivesTheOutputBack) {
  const AudioObjectID virtual_device = hw_.AddVirtualDevice();
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  DrainMainQueue();
  EXPECT_TRUE(errors_->errors().empty());
  EXPECT_EQ(virtual_device, DefaultOutput());
  // Starting writes the pair {1.0, 1.0} once to the virtual device's nominal rate, and Stop adds
  // {0.0, 0.0}.
  EXPECT_EQ((Writes{{1.0, 1.0}}), hw_.NominalRateWrites(virtual_device));
  EXPECT_EQ(1, LoopbackTrackCount());
  EXPECT_EQ("kSystemLoopbackPlayout", recorder->playout_track()->GetId());
  // The inner recorder records the virtual microphone.
  ASSERT_TRUE(LastDeviceRecorder());
  const AudioIODeviceInfo inner = LastDeviceRecorder()->device_info();
  EXPECT_EQ(std::to_string(virtual_device), inner.device.id);
  EXPECT_EQ(kVirtualAudioDeviceName, inner.device.name);
  // The same direction value the tests raise for the USB microphone, which is an input device.
  EXPECT_EQ(1, inner.device.direction);
  EXPECT_EQ(kAudioDeviceTypeVirtual, inner.device.type);
  EXPECT_EQ(kAudioIOSourceLoopbackRecorder, inner.source);

  PlayAToneAndHearIt(virtual_device, *recorder);

  recorder->Stop();
  DrainMainQueue();
  EXPECT_EQ(built_in_, DefaultOutput());
  EXPECT_EQ((Writes{{1.0, 1.0}, {0.0, 0.0}}), hw_.NominalRateWrites(virtual_device));
  EXPECT_EQ(0, LoopbackTrackCount());
  // Stop stops the inner recorder exactly once.
  EXPECT_EQ(1, LastDeviceRecorder()->stop_count());
  EXPECT_FALSE(LastDeviceRecorder()->IsStarted());
  EXPECT_TRUE(errors_->errors().empty());
}

TEST_F(AudioLoopbackRecorderTest, RecordsThroughThePlatformsDeviceRecorderByDefault) {
  // With empty makers the recorder builds the platform's own device recorder on the simulated
  // hardware.
  SetPlatformAudioMakers({});
  const AudioObjectID virtual_device = hw_.AddVirtualDevice();
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  DrainMainQueue();
  EXPECT_TRUE(errors_->errors().empty());
  EXPECT_EQ(virtual_device, DefaultOutput());
  EXPECT_EQ(1, LoopbackTrackCount());
  // Exactly one device start happens before the tone player adds its own.
  EXPECT_EQ(1, hw_.CallCount(audio_hw_sim::Call::kDeviceStart));

  PlayAToneAndHearIt(virtual_device, *recorder);

  recorder->Stop();
  DrainMainQueue();
  EXPECT_EQ(built_in_, DefaultOutput());
  EXPECT_EQ(0, LoopbackTrackCount());
  EXPECT_TRUE(errors_->errors().empty());
}

TEST_F(AudioLoopbackRecorderTest, TheTrackKeepsAtMost120Ms) {
  hw_.AddVirtualDevice();
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  DrainMainQueue();
  // One second of 48 kHz stereo is 96000 samples, passed as 192000 bytes.
  const std::vector<int16_t> second(48000 * 2, 1000);
  recorder->OnCapturedData(48000, 2, second.data(), static_cast<int64_t>(second.size() * 2), 0, 0);
  // The track keeps only the newest 120 ms, while the data sink receives all 96000 samples.
  EXPECT_EQ(120, recorder->playout_track()->GetCachedDurationMs());
  EXPECT_EQ(second.size(), pcm_->samples().size());
  recorder->Stop();
}

TEST_F(AudioLoopbackRecorderTest, AUsersNewOutputIsLeftAloneOnStop) {
  const AudioObjectID virtual_device = hw_.AddVirtualDevice();
  const AudioObjectID usb = hw_.AddDevice(audio_hw_sim::DeviceConfig::Output(
      "USB Speaker", "UsbSpeaker", kAudioDeviceTransportTypeUSB));
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  ASSERT_EQ(virtual_device, DefaultOutput());
  // The user picks a USB speaker while the loopback runs.
  ASSERT_TRUE(hw_.SetDefaultDevice(kAudioObjectPropertyScopeOutput, usb));
  recorder->Stop();
  // Stop leaves that choice alone, yet still writes {0.0, 0.0} to the virtual device.
  EXPECT_EQ(usb, DefaultOutput());
  EXPECT_EQ((Writes{{1.0, 1.0}, {0.0, 0.0}}), hw_.NominalRateWrites(virtual_device));
}

TEST_F(AudioLoopbackRecorderTest, AnOutputThatNeverChangesFailsAfterFiveAttempts) {
  const AudioObjectID virtual_device = hw_.AddVirtualDevice();
  FreezeDefaultOutput();
  tamrel::test::ScopedLogSinkCapture log;
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  // Attempts at 0, 100, 300, 800 and 1300 ms; the failure at 1800 ms.
  for (const auto& [ms, attempts] : std::vector<std::pair<int64_t, size_t>>{
           {0, 1}, {100, 2}, {200, 3}, {500, 4}, {500, 5}, {499, 5}}) {
    ForwardMs(ms);
    EXPECT_EQ(attempts, hw_.NominalRateWrites(virtual_device).size());
  }
  EXPECT_TRUE(errors_->errors().empty());
  ForwardMs(1);
  EXPECT_EQ(std::vector<LoopbackError>{Failure(-17, "Set default output device failed.")},
            errors_->errors());
  EXPECT_TRUE(log.HasLineContaining("DefaultOutputDeviceSetter retry failed. 5"));
  EXPECT_FALSE(recorder->running());
  // After the last attempt fails, the recorder is not running and holds no inner recorder.
  EXPECT_EQ(nullptr, recorder->inner_recorder());
}

TEST_F(AudioLoopbackRecorderTest, AStopDuringARetryEndsSilently) {
  const AudioObjectID virtual_device = hw_.AddVirtualDevice();
  FreezeDefaultOutput();
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  // By 150 ms the attempts at 0 and 100 ms have run.
  ForwardMs(150);
  recorder->Stop();
  ForwardMs(5000);
  EXPECT_TRUE(errors_->errors().empty());
  // Stop cancels the pending retry, so no task is left and only the {0.0, 0.0} write follows the
  // two attempts.
  EXPECT_EQ(0u, runner_.GetPendingTaskCount());
  EXPECT_EQ((Writes{{1.0, 1.0}, {1.0, 1.0}, {0.0, 0.0}}), hw_.NominalRateWrites(virtual_device));
}

TEST_F(AudioLoopbackRecorderTest, ADefaultInputChangeReRunsTheSetterAndStopStillRestores) {
  const AudioObjectID virtual_device = hw_.AddVirtualDevice();
  const AudioObjectID usb_mic = hw_.AddDevice(
      audio_hw_sim::DeviceConfig::Input("USB Mic", "UsbMic", kAudioDeviceTransportTypeUSB));
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  DrainMainQueue();
  ASSERT_EQ(virtual_device, DefaultOutput());

  // The user picks another microphone; the virtual device is still the
  // default output, and is made so once more.
  ASSERT_TRUE(hw_.SetDefaultDevice(kAudioObjectPropertyScopeInput, usb_mic));
  // An input change published with direction 1 reruns the setter, which writes the rate a second
  // time.
  RaiseDefaultDeviceChanged(usb_mic, 1);
  runner_.RunUntilIdle();
  EXPECT_EQ((Writes{{1.0, 1.0}, {1.0, 1.0}}), hw_.NominalRateWrites(virtual_device));
  // Our own device becoming default is no reason to run again.
  RaiseDefaultDeviceChanged(virtual_device, 0);
  runner_.RunUntilIdle();
  // The event for the virtual device with direction 0 adds no write.
  EXPECT_EQ(2u, hw_.NominalRateWrites(virtual_device).size());

  recorder->Stop();
  // Stop restores built_in_ after the rerun, right away and without draining the main queue.
  EXPECT_EQ(built_in_, DefaultOutput());
  EXPECT_TRUE(errors_->errors().empty());
}

TEST_F(AudioLoopbackRecorderTest, ASeparateVirtualSpeakerIsRetargetedAndRestored) {
  const auto [microphone, speaker] = AddSeparateVirtualDevices();
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  DrainMainQueue();
  EXPECT_EQ(speaker, DefaultOutput());
  EXPECT_EQ(std::to_string(microphone), LastDeviceRecorder()->device_info().device.id);
  // The rate is only ever written on the speaker, never on the microphone.
  EXPECT_TRUE(hw_.NominalRateWrites(microphone).empty());

  // The user moves the output back; loopback takes it again for the speaker.
  ASSERT_TRUE(hw_.SetDefaultDevice(kAudioObjectPropertyScopeOutput, built_in_));
  // An output change away from the speaker makes the recorder take the output back for the
  // speaker.
  RaiseDefaultDeviceChanged(built_in_, 0);
  runner_.RunUntilIdle();
  EXPECT_EQ(speaker, DefaultOutput());
  // The event for the speaker itself becoming default leaves the write count at two and no retry
  // pending.
  RaiseDefaultDeviceChanged(speaker, 0);
  runner_.RunUntilIdle();
  EXPECT_EQ((Writes{{1.0, 1.0}, {1.0, 1.0}}), hw_.NominalRateWrites(speaker));
  EXPECT_EQ(0u, runner_.GetPendingTaskCount());

  recorder->Stop();
  EXPECT_EQ(built_in_, DefaultOutput());
  EXPECT_EQ((Writes{{1.0, 1.0}, {1.0, 1.0}, {0.0, 0.0}}), hw_.NominalRateWrites(speaker));
  EXPECT_TRUE(hw_.NominalRateWrites(microphone).empty());
  EXPECT_TRUE(errors_->errors().empty());
}

TEST_F(AudioLoopbackRecorderTest, ASeparateSpeakerListedFirstIsNotTakenForTheMicrophone) {
  // A device's name answers in every scope, the output-only speaker's too.
  const auto [microphone, speaker] = AddSeparateVirtualDevices(/*speaker_first=*/true);
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  DrainMainQueue();
  EXPECT_TRUE(errors_->errors().empty());
  EXPECT_EQ(speaker, DefaultOutput());
  ASSERT_TRUE(LastDeviceRecorder());
  EXPECT_EQ(std::to_string(microphone), LastDeviceRecorder()->device_info().device.id);
  EXPECT_TRUE(recorder->running());
  recorder->Stop();
  EXPECT_EQ(built_in_, DefaultOutput());
}

TEST_F(AudioLoopbackRecorderTest, TheKeySetAsksForTheAudioUnitRecorder) {
  hw_.AddVirtualDevice();
  // Set at override level for this test only. The destructor removes it.
  ConfigCenter::GetInstance()->SetInt(DeviceRecorderKey(), 1, ConfigLevel::kOverride);
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  EXPECT_EQ(1u, AudioUnitRecordersMade());
  EXPECT_TRUE(device_recorders_.empty());
  EXPECT_EQ(audio_unit_recorders_.back(), recorder->inner_recorder());
  // The audio-unit recorder is the one the loopback holds and has been started once. No device IO
  // recorder was made.
  EXPECT_EQ(1, audio_unit_recorders_.back()->start_count());
  recorder->Stop();
}

TEST_F(AudioLoopbackRecorderTest, InnerRecorderErrorsReachTheObserver) {
  hw_.AddVirtualDevice();
  ConfigCenter::GetInstance()->SetInt(DeviceRecorderKey(), 1, ConfigLevel::kOverride);
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  // The inner recorder's error reaches the observer unchanged, without the failure prefix.
  audio_unit_recorders_.back()->RaiseError(AudioDeviceResult(-15, "unit"), "unit failed");
  EXPECT_EQ((std::vector<LoopbackError>{{-15, "unit", "unit failed"}}), errors_->errors());
  recorder->Stop();
}

TEST_F(AudioLoopbackRecorderTest, ReleasedWhileRunningGivesTheOutputAndTheTrackBack) {
  const AudioObjectID virtual_device = hw_.AddVirtualDevice();
  std::shared_ptr<AudioLoopbackRecorder> recorder = MakeRecorder();
  recorder->Start();
  DrainMainQueue();
  ASSERT_EQ(1, LoopbackTrackCount());
  // Dropping the last reference while running restores the output, writes {0.0, 0.0} and removes
  // the track, just as Stop does.
  recorder.reset();
  DrainMainQueue();
  EXPECT_EQ(built_in_, DefaultOutput());
  EXPECT_EQ((Writes{{1.0, 1.0}, {0.0, 0.0}}), hw_.NominalRateWrites(virtual_device));
  EXPECT_EQ(0, LoopbackTrackCount());
}

// Capture on the device's clock thread, Start and Stop on a thread of their
// own, event 19 on the SDK main queue, all at once.
TEST_F(AudioLoopbackRecorderTest, CaptureControlAndEventsOnTheirThreads) {
  const AudioObjectID virtual_device = hw_.AddVirtualDevice();
  const AudioObjectID usb_mic = hw_.AddDevice(
      audio_hw_sim::DeviceConfig::Input("USB Mic", "UsbMic", kAudioDeviceTransportTypeUSB));
  base::Thread control("loopback_control");
  ASSERT_TRUE(control.Start());
  // Posts `task` to the control thread and waits for it. Empty tasks act as barriers, so that the
  // Start and Stop posted earlier have run.
  auto on_control = [&control](auto task) {
    std::promise<void> done;
    control.task_runner()->PostTask(FROM_HERE, base::BindOnce([&] {
                                      task();
                                      done.set_value();
                                    }));
    done.get_future().wait();
  };
  std::shared_ptr<AudioLoopbackRecorder> recorder;
  // The recorder is made on the control thread, and later released there too.
  on_control([&] { recorder = MakeRecorder(); });
  for (int round = 0; round < 4; ++round) {
    control.task_runner()->PostTask(FROM_HERE,
                                    base::BindOnce(&AudioLoopbackRecorder::Start, recorder));
    MainQueueTaskRunner()->PostTask(FROM_HERE, base::BindOnce([usb_mic] {
                                      ListenerRegistry::Get(kAudioListeners)
                                          ->Publish(kDefaultDeviceChangedEvent, std::string(),
                                                    test::DeviceInfo(usb_mic, 1));
                                    }));
    on_control([] {});
    // Capture runs on the device's clock thread while Start and the published event may still be
    // in flight.
    RunCycles(virtual_device, 3);
    control.task_runner()->PostTask(FROM_HERE,
                                    base::BindOnce(&AudioLoopbackRecorder::Stop, recorder));
    // One more cycle's worth of clock, without waiting for the cycle, before the barrier after
    // Stop.
    clock_.Advance(base::TimeDelta::FromMicroseconds(10667));
    on_control([] {});
    DrainMainQueue();
  }
  on_control([&] { recorder.reset(); });
  control.Stop();
  DrainMainQueue();
  EXPECT_EQ(built_in_, DefaultOutput());
  EXPECT_EQ(0, LoopbackTrackCount());
  EXPECT_TRUE(errors_->errors().empty());
  // Each of the four Starts made its own inner device recorder.
  EXPECT_EQ(4u, device_recorders_.size());
}

}  // namespace
}  // namespace tamrel::audio
