// The audio IO service on the library's own device layer: the device service
// the registry makes, the real speaker and microphone managers with their
// common wrappers, and the audio-unit recorder and player running on the
// simulated machine under the virtual clock.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_device2/audio_device_events.h"
#include "audio/engine2/audio_device2/audio_device_managers.h"
#include "audio/engine2/audio_device2/audio_device_service_impl2.h"
#include "audio/engine2/audio_device2/audio_player_manager_impl.h"
#include "audio/engine2/audio_device2/audio_recorder_manager_impl.h"
#include "audio/engine2/audio_track.h"
#include "audio/engine2/io_service/audio_io_service_impl.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "platform/host/microphone_authorization.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/service_registry.h"
#include "tamrel_base/system/system_info.h"
#include "tamrel_base/thread_manager.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/audio/audio_event_log.h"
#include "testing/audio/audio_test_frames.h"
#include "testing/audio/sine_fit.h"
#include "testing/audio_device/audio_device_test_support.h"
#include "testing/base/run_until_idle.h"

// ThreadSanitizer's runtime defines the allocation functions itself.
#if defined(__SANITIZE_THREAD__)
#define COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Without the counting replacements, the allocation test skips; every other test runs either way.
#define COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef COUNTS_ALLOCATIONS
#define COUNTS_ALLOCATIONS 1
#endif

// Heap allocations made inside the audio units' client callbacks (the
// library's IO path, not the machine's own work), counted while the count is
// on. The global allocation functions of this program go through it.
namespace allocations {

// Read by every allocation on every thread, so both values are atomic with relaxed order.
std::atomic<bool> counting{false};
std::atomic<int64_t> count{0};

void CountOne() {
  // Allocations outside the simulated units' client callbacks, such as the test's own, are never
  // counted.
  if (counting.load(std::memory_order_relaxed) && audio_hw_sim::Hardware::InClientCallback())
    count.fetch_add(1, std::memory_order_relaxed);
}

void* AllocateOrNull(size_t size, size_t alignment = 0) {
  CountOne();
  // aligned_alloc needs a size that is a multiple of the alignment: 100 bytes at 64 become (100 +
  // 63) / 64 * 64 = 128. malloc(0) may return null, which would throw, so a zero size asks for one
  // byte.
  return alignment > alignof(std::max_align_t)
             ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
             : std::malloc(size ? size : 1);
}

void* Allocate(size_t size, size_t alignment = 0) {
  void* memory = AllocateOrNull(size, alignment);
  // The throwing forms of new turn null into std::bad_alloc.
  if (!memory)
    throw std::bad_alloc();
  return memory;
}

}  // namespace allocations

namespace tamrel::audio {
namespace {

using audio_hw_sim::DeviceConfig;
using audio_hw_sim::Hardware;

// The three sources use different frequencies, so a sine fit tells which one reached the capture
// or the speaker.
constexpr double kMicrophoneHz = 1000.0;
constexpr double kHeadsetHz = 700.0;
constexpr double kToneHz = 440.0;
// A quarter of full scale, so the captured 16-bit amplitude should be near 0.25 * 32768 = 8192.
constexpr float kInputAmplitude = 0.25f;
constexpr int kToneRate = 48000;
constexpr int kToneChannels = 2;
// The length of each step of RunMs.
constexpr int64_t kStepMs = 10;

// The preprocessor's queue.
constexpr uint32_t kPreprocessQueue = 101;

// Each test runs the IO service from a fresh registry on the simulated machine, with only a
// built-in microphone and a built-in speaker.
class DeviceLayerLiveTest : public tamrel::test::ScratchStorageFolderTest {
 protected:
  template <typename Task>
  auto OnMain(Task task) {
    // Runs the task on the main queue through RunOnQueue and passes back what RunOnQueue returns.
    return tamrel::test::RunOnQueue(*MainQueue(), std::move(task));
  }

  void SetUp() override {
    ScratchStorageFolderTest::SetUp();
    // An empty soundcard list for any query.
    SetSoundcardListSourceForTesting([](uint32_t) { return std::vector<std::string>(); });
    hw_.Reset();
    // After this, only the two devices added next exist.
    hw_.RemoveAllDevices();
    // The microphone has one input stream of two channels.
    microphone_ = hw_.AddDevice(
        DeviceConfig::Input("Built-in Microphone", "BuiltInMic", kAudioDeviceTransportTypeBuiltIn,
                            {2}));
    DeviceConfig speaker = DeviceConfig::Output("Built-in Output", "BuiltInSpeaker",
                                                kAudioDeviceTransportTypeBuiltIn);
    speaker.output_data_source = audio_hw_sim::kDataSourceInternalSpeaker;
    speaker_ = hw_.AddDevice(speaker);
    hw_.SetInputSine(microphone_, kMicrophoneHz, kInputAmplitude);
    // The real recorder and player managers are installed before the IO service that uses them is
    // made.
    SetAudioDeviceManagers(AudioRecorderManagerImpl::Create(), AudioPlayerManagerImpl::Create());
    registry_ = std::make_unique<ServiceRegistry>();
    io_ = AudioIOServiceImpl::Create(registry_.get());
    OnMain([this] { io_->Init(); });
    capture_ = CreateAudioTrack(kVoicePublish, "capture");
    capture_->SetMaxCacheMs(AudioTrack::kMaxCacheLimitMs);
    playout_ = CreateAudioTrack(kExternalPlayout, "tone");
    playout_->SetMaxCacheMs(AudioTrack::kMaxCacheLimitMs);
  }

  // The tracks go first, then the service and registry on the main queue, with a Settle after
  // each. The managers and hardware are reset only after the service that used them is gone.
  void TearDown() override {
    OnMain([this] {
      io_->RemoveOutputTrack(capture_->AsTrackWriter());
      io_->RemoveInputTrack(playout_);
    });
    Settle();
    OnMain([this] {
      io_.reset();
      registry_.reset();
    });
    Settle();
    SetAudioDeviceManagers(nullptr, nullptr);
    AudioStatusRegistry::RemoveCaptureStatusSet();
    hw_.Reset();
    SetSoundcardListSourceForTesting(nullptr);
    // Restores what the permission test denies.
    SystemInfo::SetMicrophonePermission(host::kMicrophoneAuthorized);
    ScratchStorageFolderTest::TearDown();
  }

  // Drains device events, then the preprocessor's queue, then the main queue, in that order.
  static void Settle() {
    test::SettleDeviceEvents();
    ASSERT_TRUE(base::test::RunUntilIdle(
        ThreadManager::GetDispatchQueue(kPreprocessQueue, -1)->GetTaskRunner()));
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
  }

  std::shared_ptr<AudioDeviceService> DeviceService() {
    std::shared_ptr<AudioDeviceService> service;
    // Fetches the device service from the registry under the id the IO service uses.
    EXPECT_TRUE(ServiceRegistry::GetOrCreate<AudioDeviceService>(
        registry_.get(), AudioIOServiceImpl::kDeviceServiceId, service));
    return service;
  }

  void StartCapture() {
    OnMain([this] { io_->AddOutputTrack(capture_->AsTrackWriter()); });
    Settle();
  }
  void StartPlayout() {
    // Two seconds of tone are written before the track is added, so playout starts with data.
    WriteTone(2000);
    OnMain([this] { io_->AddInputTrack(playout_); });
    Settle();
  }

  // Moves the clock in steps of 10 ms, each one played and recorded by the
  // running units and carried through the queues; the tone is topped up and
  // the capture track read as it goes.
  void RunMs(int64_t ms) {
    for (int64_t done = 0; done < ms; done += kStepMs) {
      clock_.Advance(base::TimeDelta::FromMilliseconds(kStepMs));
      // The running units consume the 10 ms before the queues are drained.
      ASSERT_TRUE(hw_.WaitForRunningUnits());
      Settle();
      // Keeps a second or more of tone in the cache.
      if (playout_->GetCachedDurationMs() < 1000)
        WriteTone(1000);
      ReadCapture();
    }
  }

  void WriteTone(int ms) {
    // 48 frames per ms with two values each, so 1000 ms gives 96000 values.
    std::vector<int16_t> tone(static_cast<size_t>(kToneRate / 1000 * ms * kToneChannels));
    // tone_position_ carries on across calls, so the sine does not jump between writes.
    for (size_t i = 0; i < tone.size() / kToneChannels; ++i, ++tone_position_) {
      const double value =
          0.25 * 32767.0 *
          std::sin(2.0 * std::numbers::pi * kToneHz * static_cast<double>(tone_position_) /
                   kToneRate);
      // Both channels get the same sample.
      tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(std::lround(value));
    }
    playout_->WriteFrame(std::make_shared<AudioFrame>(
        tamrel::test::PcmFrame(tone, kToneRate, kToneChannels)));
  }

  void ReadCapture() {
    // Reads 20 ms frames of 16 kHz mono, 320 samples each, until the track has none left.
    while (std::shared_ptr<AudioFrame> frame = capture_->ReadFrame(AudioFormat{16000, 1}, 20)) {
      ASSERT_EQ(16000, frame->sample_rate());
      ASSERT_EQ(1, frame->channels());
      stamps_.push_back(frame->timestamp());
      const std::vector<int16_t> part = tamrel::test::PcmSamples(*frame);
      captured_.insert(captured_.end(), part.begin(), part.end());
    }
  }

  // The last `ms` of the capture, as numbers.
  std::vector<double> CapturedTail(int ms) const {
    // 16 samples per ms at 16 kHz: 600 ms is 9600 samples, or all of them if fewer were captured.
    const size_t count = std::min(captured_.size(), static_cast<size_t>(16 * ms));
    return std::vector<double>(captured_.end() - static_cast<std::ptrdiff_t>(count),
                               captured_.end());
  }

  // The left channel of what reached the device's sink since the last call.
  std::vector<double> TakeLeftOutput(AudioObjectID device) {
    const std::vector<float> out = hw_.TakeOutput(device);
    std::vector<double> left;
    // Even indices are the left channel, and the condition i + 1 < size leaves out a lone last
    // value. Each float is scaled to the 16-bit range.
    for (size_t i = 0; i + 1 < out.size(); i += 2)
      left.push_back(32768.0 * out[i]);
    return left;
  }

  static double SnrOf(const std::vector<double>& samples, double hz, int rate) {
    return tamrel::test::FitSine(samples, hz, rate).snr_db;
  }

  base::test::ScopedVirtualClock clock_;
  // The simulated machine is one shared instance, which SetUp and TearDown both reset.
  Hardware& hw_ = Hardware::Get();
  AudioObjectID microphone_ = 0;
  AudioObjectID speaker_ = 0;
  std::unique_ptr<ServiceRegistry> registry_;
  std::shared_ptr<AudioIOServiceImpl> io_;
  std::shared_ptr<AudioTrack> capture_;
  std::shared_ptr<AudioTrack> playout_;
  // The tone's position in frames across all writes.
  int64_t tone_position_ = 0;
  std::vector<int16_t> captured_;
  std::vector<uint32_t> stamps_;
};

TEST_F(DeviceLayerLiveTest, CaptureAndPlayoutRunThroughTheRealDeviceLayer) {
  StartCapture();
  StartPlayout();
  RunMs(1000);
  EXPECT_TRUE(std::dynamic_pointer_cast<AudioDeviceServiceImpl2>(DeviceService()));

  // The default microphone's 48 kHz stereo sine, at 16 kHz mono.
  // Past the time stamp corrector's first catch-up with the clock.
  ASSERT_GE(stamps_.size(), 40u);
  // From index 16 on, each stamp is 20 more than the one before it.
  for (size_t i = 16; i < stamps_.size(); ++i)
    EXPECT_EQ(20u, stamps_[i] - stamps_[i - 1]) << i;
  const tamrel::test::SineFit fit = tamrel::test::FitSine(CapturedTail(600), kMicrophoneHz, 16000);
  EXPECT_GT(fit.snr_db, 40.0);
  // The amplitude must be within 10% of 8192.
  EXPECT_NEAR(fit.amplitude, kInputAmplitude * 32768.0, 0.1 * kInputAmplitude * 32768.0);

  // The tone reaches the default speaker.
  const std::vector<double> played = TakeLeftOutput(speaker_);
  // 24000 samples are the last 500 ms at 48 kHz.
  ASSERT_GE(played.size(), 24000u);
  EXPECT_GT(SnrOf(std::vector<double>(played.end() - 24000, played.end()), kToneHz, 48000),
            30.0);
}

TEST_F(DeviceLayerLiveTest, AHeadsetTakesOverBothSidesAndGivesThemBackWhenUnplugged) {
  auto changes = tamrel::test::AudioEventLog<AudioIODeviceInfo, AudioIODeviceInfo>::Listen(
      kIODevicePropertiesChangedEvent);
  StartCapture();
  StartPlayout();
  RunMs(500);
  EXPECT_EQ(kAudioDeviceTypeLabBuiltIn, io_->recorder_device_type_for_testing());
  // Units made so far; the headset should add exactly two.
  const int units = hw_.UnitsMade();

  DeviceConfig headset =
      DeviceConfig::Duplex("USB Headset", "UsbHeadset", kAudioDeviceTransportTypeUSB);
  headset.input_streams = {2};
  const AudioObjectID usb = hw_.AddDevice(headset);
  hw_.SetInputSine(usb, kHeadsetHz, kInputAmplitude);
  Settle();
  // Within the first 190 ms after the plug-in nothing is remade, and by 200 ms both units have
  // been.
  RunMs(190);
  EXPECT_EQ(units, hw_.UnitsMade());
  RunMs(10);
  EXPECT_EQ(units + 2, hw_.UnitsMade());  // both wrappers restarted on it
  // One change for each side, to the headset.
  const auto events = changes->events();
  // Exactly one event per side: the recorder's first, then the player's, as the next checks show.
  ASSERT_EQ(2u, events.size());
  for (const auto& [from, to] : events) {
    EXPECT_NE(std::to_string(usb), from.device.id);
    EXPECT_EQ(std::to_string(usb), to.device.id);
  }
  EXPECT_EQ(std::get<1>(events[0]).device.type, io_->recorder_device_type_for_testing());
  EXPECT_EQ(std::get<1>(events[1]).device.type, io_->player_device_type_for_testing());
  EXPECT_NE(kAudioDeviceTypeLabBuiltIn, io_->player_device_type_for_testing());
  // Throws away output from before the switch.
  TakeLeftOutput(usb);
  RunMs(600);
  EXPECT_GT(SnrOf(CapturedTail(400), kHeadsetHz, 16000), 30.0);
  const std::vector<double> on_headset = TakeLeftOutput(usb);
  // 19200 samples are 400 ms at 48 kHz, and the whole window is checked.
  ASSERT_GE(on_headset.size(), 19200u);
  EXPECT_GT(SnrOf(on_headset, kToneHz, 48000), 30.0);

  // Unplugging brings both sides back to the built-in devices and adds two more change events.
  hw_.UnplugDevice(usb);
  Settle();
  TakeLeftOutput(speaker_);
  RunMs(800);
  EXPECT_EQ(4u, changes->events().size());
  EXPECT_EQ(kAudioDeviceTypeLabBuiltIn, io_->recorder_device_type_for_testing());
  EXPECT_EQ(kAudioDeviceTypeLabBuiltIn, io_->player_device_type_for_testing());
  EXPECT_GT(SnrOf(CapturedTail(400), kMicrophoneHz, 16000), 30.0);
  const std::vector<double> back = TakeLeftOutput(speaker_);
  ASSERT_GE(back.size(), 19200u);
  EXPECT_GT(SnrOf(std::vector<double>(back.end() - 19200, back.end()), kToneHz, 48000), 30.0);
}

TEST_F(DeviceLayerLiveTest, AStalledMicrophoneIsReportedRestartedAndResumes) {
  auto errors = tamrel::test::AudioEventLog<AudioDeviceResult, std::string>::Listen(
      AudioIOServiceImpl::kRecorderErrorEvent);
  auto restarts = tamrel::test::AudioEventLog<int32_t, int32_t, std::string>::Listen(
      kDeviceRestartedEvent);
  StartCapture();
  RunMs(1000);
  const int units = hw_.UnitsMade();
  // 6000 ms of stall pass without an error. Within the next 2000 ms, one error with code -5 and
  // one new recorder unit come, and nothing more is captured.
  hw_.SetIOFaults(microphone_, {.stalled = true});
  RunMs(6000);
  EXPECT_TRUE(errors->events().empty());
  const size_t captured_before = captured_.size();
  RunMs(2000);
  ASSERT_EQ(1u, errors->events().size());
  EXPECT_EQ(-5, std::get<0>(errors->events()[0]).code);
  EXPECT_EQ(units + 1, hw_.UnitsMade());
  ASSERT_EQ(1u, restarts->events().size());
  EXPECT_EQ(kAudioIOSourceRecorder, std::get<0>(restarts->events()[0]));
  EXPECT_EQ(captured_before, captured_.size());

  hw_.SetIOFaults(microphone_, {});
  RunMs(600);
  // With the fault cleared, more than 400 ms of 16 kHz capture (6400 samples) arrives within 600
  // ms.
  EXPECT_GT(captured_.size(), captured_before + 16 * 400);
  EXPECT_GT(SnrOf(CapturedTail(300), kMicrophoneHz, 16000), 30.0);
}

TEST_F(DeviceLayerLiveTest, WithoutMicrophonePermissionCaptureFailsAndPlayoutGoesOn) {
  auto errors = tamrel::test::AudioEventLog<AudioDeviceResult, std::string>::Listen(
      AudioIOServiceImpl::kRecorderErrorEvent);
  // Permission is denied before either side starts: one recorder error with code -2, nothing
  // captured, and the last 200 ms of tone (9600 samples) still checked on the speaker.
  SystemInfo::SetMicrophonePermission(host::kMicrophoneDenied);
  StartPlayout();
  StartCapture();
  RunMs(500);
  ASSERT_EQ(1u, errors->events().size());
  EXPECT_EQ(-2, std::get<0>(errors->events()[0]).code);
  EXPECT_TRUE(captured_.empty());
  const std::vector<double> played = TakeLeftOutput(speaker_);
  ASSERT_GE(played.size(), 9600u);
  EXPECT_GT(SnrOf(std::vector<double>(played.end() - 9600, played.end()), kToneHz, 48000), 30.0);
}

// The device service's recorder and player with a sink and a source that
// allocate nothing themselves.
class QuietSink final : public AudioRecorderDataSink {
 public:
  // Adds to an atomic counter and nothing else, so its callbacks allocate nothing.
  void OnCapturedData(int32_t, int32_t, const void* data, int64_t bytes, uint32_t,
                      uint64_t) override {
    if (data && bytes > 0)
      bytes_.fetch_add(bytes);
  }
  int64_t bytes() const { return bytes_.load(); }

 private:
  std::atomic<int64_t> bytes_{0};
};

class ToneSource final : public AudioPlayerDataSource {
 public:
  void OnPlayoutDataRequest(int32_t sample_rate, int32_t channels, void* buffer, int64_t bytes,
                            uintptr_t, bool) override {
    auto* samples = static_cast<int16_t*>(buffer);
    // Fills bytes / 2 / channels frames of 16-bit samples: 1920 bytes of stereo give 480 frames,
    // 10 ms at 48 kHz. position_ keeps the phase across requests.
    for (int64_t i = 0; i < bytes / 2 / channels; ++i, ++position_) {
      const auto value = static_cast<int16_t>(
          8000.0 * std::sin(2.0 * std::numbers::pi * kToneHz * static_cast<double>(position_) /
                            sample_rate));
      for (int32_t c = 0; c < channels; ++c)
        samples[i * channels + c] = value;
    }
  }

 private:
  int64_t position_ = 0;
};

TEST_F(DeviceLayerLiveTest, TheDeviceLayerAllocatesNothingOnItsIOThreadsAfterTheFirstSecond) {
  if (!COUNTS_ALLOCATIONS)
    GTEST_SKIP() << "the sanitizer's runtime owns the allocation functions";
  // A sine slower than a buffer: a peak that repeats buffer after buffer is
  // what the watchdog reports (and logs) as a broken microphone.
  hw_.SetInputSine(microphone_, 37.0, kInputAmplitude);
  const std::shared_ptr<AudioDeviceService> devices = DeviceService();
  auto sink = std::make_shared<QuietSink>();
  auto source = std::make_shared<ToneSource>();
  auto recorder_events = std::make_shared<test::RecordingWrapperObserver<AudioRecorderObserver>>();
  auto player_events = std::make_shared<test::RecordingWrapperObserver<AudioPlayerObserver>>();
  std::shared_ptr<PlatformAudioRecorder> recorder;
  std::shared_ptr<PlatformAudioPlayer> player;
  // The recorder and player come straight from the device service, with no IO service tracks
  // between them and the sink and source.
  OnMain([&] {
    recorder = devices->GetRecorder();
    player = devices->GetPlayer();
    recorder->SetDataSink(sink);
    recorder->SetObserver(recorder_events);
    player->SetDataSource(source);
    player->SetObserver(player_events);
    recorder->Start();
    player->Start();
  });
  Settle();
  RunMs(1000);
  // The first second is left out, and the count covers the next nine.
  allocations::count.store(0);
  allocations::counting.store(true);
  RunMs(9000);
  allocations::counting.store(false);
  EXPECT_EQ(0, allocations::count.load());
  // Nine seconds of 48 kHz stereo 16-bit audio: 9 * 48000 * 2 * 2 = 1728000 bytes.
  EXPECT_GE(sink->bytes(), 9 * 48000 * 2 * 2);
  EXPECT_TRUE(recorder_events->errors().empty());
  const std::vector<double> played = TakeLeftOutput(speaker_);
  ASSERT_GE(played.size(), 48000u);
  // Fits the tone over the last second of the speaker's left channel.
  EXPECT_GT(SnrOf(std::vector<double>(played.end() - 48000, played.end()), kToneHz, 48000), 40.0);
  OnMain([&] {
    recorder->Stop();
    player->Stop();
  });
}

}  // namespace
}  // namespace tamrel::audio

#if COUNTS_ALLOCATIONS
// Every allocation in the program goes through the counter; these four forms throw on failure.
void* operator new(size_t size) {
  return allocations::Allocate(size);
}
void* operator new[](size_t size) {
  return allocations::Allocate(size);
}
// The alignment is passed on, and it reaches aligned_alloc only when it is above max_align_t.
void* operator new(size_t size, std::align_val_t alignment) {
  return allocations::Allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return allocations::Allocate(size, static_cast<size_t>(alignment));
}
// Every form, so that none comes from elsewhere (a sanitizer's runtime).
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  // The nothrow forms return null instead of throwing.
  return allocations::AllocateOrNull(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return allocations::AllocateOrNull(size);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocations::AllocateOrNull(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocations::AllocateOrNull(size, static_cast<size_t>(alignment));
}
// Every form of new allocates with malloc or aligned_alloc, and free releases both, so every form
// of delete is std::free.
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, size_t, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, size_t, std::align_val_t) noexcept {
  std::free(memory);
}
#endif  // COUNTS_ALLOCATIONS
