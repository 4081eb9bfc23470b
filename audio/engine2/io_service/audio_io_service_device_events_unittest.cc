/*
 * Tests how the IO service handles device events: starts and stops of the fake recorder and
 * player, interruptions and errors, and property and route changes published on the audio listener
 * registry. They also cover the IO status read back from the status slots and reports that outlive
 * the service. Each test drives the fixture's service_ and fake devices, listens with
 * AudioEventRecorder, and runs DrainMain before checking anything that the service reports on the
 * main queue. The last test runs device events on the main queue while a second thread requests
 * playout without pause.
 */
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/io_service/audio_io_service_impl.h"
#include "audio/engine2/io_service/audio_io_service_test_fixture.h"
#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "testing/audio/fake_dsp_filter.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio::test {
namespace {

using tamrel::test::FakeDeviceInfo;
using tamrel::test::ScopedLogSinkCapture;

using MessageEvents = AudioEventRecorder<AudioDeviceEventMessage>;
using SourceEvents = AudioEventRecorder<int32_t, AudioDeviceEventMessage>;
using ErrorEvents = AudioEventRecorder<AudioDeviceResult, std::string>;

size_t CountLines(const ScopedLogSinkCapture& log, const std::string& text) {
  size_t count = 0;
  // Each captured line counts at most once, however often it contains `text`.
  for (const auto& line : log.lines())
    count += line.text.find(text) != std::string::npos;
  return count;
}

// The last device status the preprocessor showed its record filters, after
// a route change made it show one.
AudioDeviceStatus ShownDeviceStatus(AudioIOServiceImpl& service,
                                    const tamrel::test::FakeDspFilter& filter) {
  // A route change is used here because it makes the preprocessor show its status to the record
  // filters. This moves the route to the speakerphone as a side effect. With no filter call
  // logged, a default AudioDeviceStatus comes back.
  service.preprocessor_for_testing()->SetPlayRoute(kAudioRouteSpeakerPhone);
  AudioIOServiceTest::DrainPreprocess();
  const std::vector<tamrel::test::FilterCall> calls = filter.log()->calls();
  return calls.empty() ? AudioDeviceStatus() : calls.back().status;
}

TEST_F(AudioIOServiceTest, RecorderStartsAreAnnouncedUnlessTheDeviceIsCustomIo) {
  struct Case {
    int32_t device_type;
    bool announced;
  };
  // A built-in microphone is announced; custom IO only updates the service's own state.
  const Case kCases[] = {{kAudioDeviceTypeLabBuiltIn, true}, {kAudioDeviceTypeCustomIo, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.device_type);
    MakeService();
    auto started = MessageEvents::Listen(AudioIOServiceImpl::kRecorderStartedEvent);
    const AudioIODeviceInfo device =
        FakeDeviceInfo(kAudioIOSourceRecorder, 48000, 2, c.device_type, "Microphone");
    recorder().SetStartedDevice(device);
    // The first output track starts the recorder, which reports the device given to
    // SetStartedDevice.
    service_->AddOutputTrack(Track(kVoicePublish, "capture")->AsTrackWriter());
    DrainMain();
    const std::vector<MessageEvents::Event> events = started->events();
    const std::optional<uint32_t> flag =
        AudioStatusRegistry::GetCaptureStatusSet()->recorder_started.GetOptional();
    // For custom IO, OnRecorderStarted returns before the main-queue report, so there is neither
    // an event nor a recorder_started value.
    if (c.announced) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(std::get<0>(events[0]).text, "AudioDevice:start capture device success");
      EXPECT_EQ(std::get<0>(events[0]).detail, AudioIODeviceInfoToString(device));
      EXPECT_EQ(flag, 1u);
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(flag, std::nullopt);
    }
    EXPECT_EQ(service_->recorder_device_type_for_testing(), c.device_type);
    EXPECT_TRUE(service_->recorder_running_for_testing());
    // Either way the first frame is awaited, and announced.
    EXPECT_TRUE(service_->first_captured_frame_for_testing());
    recorder().Deliver(2);
    EXPECT_FALSE(service_->first_captured_frame_for_testing());
  }
}

TEST_F(AudioIOServiceTest, RecorderStopClearsTheSlicerAndIsAnnounced) {
  auto stopped = MessageEvents::Listen(AudioIOServiceImpl::kRecorderStoppedEvent);
  const std::shared_ptr<AudioTrack> track = Track(kVoicePublish, "capture");
  service_->AddOutputTrack(track->AsTrackWriter());
  recorder().Deliver(1);
  // One delivery leaves 10 ms in the slicer, short of a 20 ms frame.
  ASSERT_EQ(service_->sliced_ms_for_testing(), 10);
  // Removing the last output track stops the recorder, and OnRecorderStopped empties the slicer.
  service_->RemoveOutputTrack(track->AsTrackWriter());
  DrainMain();
  EXPECT_EQ(service_->sliced_ms_for_testing(), 0);
  EXPECT_FALSE(service_->recorder_running_for_testing());
  // The slot reads 0 after the stop, not absent.
  EXPECT_EQ(AudioStatusRegistry::GetCaptureStatusSet()->recorder_started.GetOptional(), 0u);
  ASSERT_EQ(stopped->events().size(), 1u);
  EXPECT_EQ(std::get<0>(stopped->events()[0]).text, "AudioDevice:stop capture device success");
}

TEST_F(AudioIOServiceTest, APlayerStopKeepsThePreprocessorPlayingWhileTracksRemain) {
  auto filter = std::make_shared<tamrel::test::FakeDspFilter>();
  // The record filter only observes the device status that the preprocessor shows.
  service_->AddRecordFilter(1, filter);
  auto started = MessageEvents::Listen(AudioIOServiceImpl::kPlayerStartedEvent);
  auto stopped = MessageEvents::Listen(AudioIOServiceImpl::kPlayerStoppedEvent);
  const std::shared_ptr<AudioTrack> track = Track(kExternalPlayout, "speech");
  service_->AddInputTrack(track);
  player().Request();
  ASSERT_TRUE(service_->has_playout_buffer_for_testing());
  EXPECT_TRUE(ShownDeviceStatus(*service_, *filter).is_playing);

  // The device stops under the track: the buffer goes, the preprocessor
  // still plays.
  player().Stop();
  EXPECT_FALSE(service_->has_playout_buffer_for_testing());
  EXPECT_TRUE(ShownDeviceStatus(*service_, *filter).is_playing);

  // The last track leaving stops it for the preprocessor too.
  player().Start();
  // With the mixer empty, the player's stop now also stops the preprocessor's player side.
  service_->RemoveInputTrack(track);
  EXPECT_FALSE(ShownDeviceStatus(*service_, *filter).is_playing);
  DrainMain();
  // Two starts, from the first input track and from Start(); two stops, from Stop() and from
  // removing the last track. "Built-in" is the fake player's device name.
  ASSERT_EQ(started->events().size(), 2u);
  EXPECT_EQ(std::get<0>(started->events()[0]).text, "AudioDevice:start play device success");
  EXPECT_EQ(std::get<0>(started->events()[0]).detail, "Built-in");
  ASSERT_EQ(stopped->events().size(), 2u);
  EXPECT_EQ(std::get<0>(stopped->events()[1]).text, "AudioDevice:stop play device success");
}

TEST_F(AudioIOServiceTest, InterruptionsResumptionsAndErrorsAreRepublished) {
  auto interrupted = SourceEvents::Listen(AudioIOServiceImpl::kInterruptedEvent);
  auto resumed = SourceEvents::Listen(AudioIOServiceImpl::kResumedEvent);
  auto recorder_errors = ErrorEvents::Listen(AudioIOServiceImpl::kRecorderErrorEvent);
  auto player_errors = ErrorEvents::Listen(AudioIOServiceImpl::kPlayerErrorEvent);
  // Hooks the service to the fake devices without adding any track, so their events reach it.
  service_->SetRecorder(device_->recorder());
  service_->SetPlayer(device_->player());
  const std::shared_ptr<CaptureStatusSet> capture = AudioStatusRegistry::GetCaptureStatusSet();
  const std::shared_ptr<PlayoutStatusSet> playout = AudioStatusRegistry::GetPlayoutStatusSet();

  recorder().Interrupt();
  player().Interrupt();
  EXPECT_EQ(capture->recorder_interrupted.GetOptional(), true);
  EXPECT_EQ(playout->player_interrupted.GetOptional(), true);
  recorder().Resume();
  player().Resume();
  EXPECT_EQ(capture->recorder_interrupted.GetOptional(), false);
  EXPECT_EQ(playout->player_interrupted.GetOptional(), false);

  auto texts = [](const std::shared_ptr<SourceEvents>& events) {
    std::vector<std::pair<int32_t, std::string>> out;
    for (const auto& [source, message] : events->events())
      out.emplace_back(source, message.text);
    return out;
  };
  using Texts = std::vector<std::pair<int32_t, std::string>>;
  // The sources 0 and 2 are kAudioIOSourceRecorder and kAudioIOSourcePlayer. Each text arrives
  // with an "AudioDevice:" prefix before the message that the service passed.
  EXPECT_EQ(texts(interrupted), (Texts{{0, "AudioDevice:recorder interrupted"},
                                       {2, "AudioDevice:player interrupted"}}));
  EXPECT_EQ(texts(resumed), (Texts{{0, "AudioDevice:recorder resumed from interruption"},
                                   {2, "AudioDevice:player resumed from interruption"}}));

  // Errors are republished with the result code and message unchanged.
  recorder().RaiseError(AudioDeviceResult(-3, "render"), "microphone can not capture data");
  player().RaiseError(AudioDeviceResult(-6, ""), "abnormal");
  ASSERT_EQ(recorder_errors->events().size(), 1u);
  EXPECT_EQ(std::get<0>(recorder_errors->events()[0]).code, -3);
  EXPECT_EQ(std::get<1>(recorder_errors->events()[0]), "microphone can not capture data");
  ASSERT_EQ(player_errors->events().size(), 1u);
  EXPECT_EQ(std::get<0>(player_errors->events()[0]).code, -6);
}

TEST_F(AudioIOServiceTest, DevicePropertyChangesReachThePreprocessorAndTheDeviceTypes) {
  auto filter = std::make_shared<tamrel::test::FakeDspFilter>();
  service_->AddRecordFilter(1, filter);
  service_->AddOutputTrack(Track(kVoicePublish, "capture")->AsTrackWriter());
  ASSERT_EQ(service_->recorder_device_type_for_testing(), kAudioDeviceTypeLabBuiltIn);
  ListenerRegistry* events = ListenerRegistry::Get(kAudioListeners);
  const uint32_t kEvent = AudioIOServiceImpl::kDevicePropertiesChangedEvent;

  // The same device with another volume type.
  AudioIODeviceInfo before = FakeDeviceInfo(kAudioIOSourceRecorder, 48000, 2);
  AudioIODeviceInfo after = before;
  after.volume_type = static_cast<int32_t>(SystemVolumeType::kVoip);
  // Same device, new volume type: only the preprocessor's VOIP mode changes, and the recorder type
  // stays built-in.
  events->Publish(kEvent, "", before, after);
  EXPECT_TRUE(ShownDeviceStatus(*service_, *filter).is_VOIP_mode);
  EXPECT_EQ(service_->recorder_device_type_for_testing(), kAudioDeviceTypeLabBuiltIn);

  // Another microphone, then another speaker.
  AudioIODeviceInfo usb = FakeDeviceInfo(kAudioIOSourceRecorder, 48000, 2, kAudioDeviceTypeUsb,
                                         "USB microphone");
  usb.volume_type = after.volume_type;
  // A different microphone counts as a device change, so the recorder type becomes USB.
  events->Publish(kEvent, "", after, usb);
  EXPECT_EQ(service_->recorder_device_type_for_testing(), kAudioDeviceTypeUsb);
  const AudioIODeviceInfo speaker = FakeDeviceInfo(kAudioIOSourcePlayer, 48000, 2);
  const AudioIODeviceInfo headset = FakeDeviceInfo(
      kAudioIOSourcePlayer, 48000, 2, kAudioDeviceTypeBluetoothA2dp, "Headphones");
  // A player change updates only player_device_type_; the recorder keeps its USB type.
  events->Publish(kEvent, "", speaker, headset);
  EXPECT_EQ(service_->player_device_type_for_testing(), kAudioDeviceTypeBluetoothA2dp);
  EXPECT_EQ(service_->recorder_device_type_for_testing(), kAudioDeviceTypeUsb);
}

TEST_F(AudioIOServiceTest, ARouteChangeToTheSpeakerEndsEarMonitoring) {
  const std::shared_ptr<PlayoutStatusSet> playout = AudioStatusRegistry::GetPlayoutStatusSet();
  AudioDeviceInfo headset = FakeDeviceInfo(kAudioIOSourcePlayer, 48000, 2,
                                           kAudioDeviceType3Point5mm, "Headset").device;
  // The playout slot names a headset, so EnableMonitoring(true) starts ear monitoring.
  playout->playout_device.Set(headset);
  ScopedLogSinkCapture log;
  service_->EnableMonitoring(true);
  ListenerRegistry* events = ListenerRegistry::Get(kAudioListeners);
  const uint32_t kEvent = AudioIOServiceImpl::kRouteChangedEvent;
  const AudioDeviceEventMessage message("route changed");
  const int32_t from = kAudioRouteWiredHeadset;
  const int32_t to = kAudioRouteSpeakerPhone;

  // The device service has not yet filed the speaker: monitoring goes on.
  events->Publish(kEvent, "", message, from, to);
  EXPECT_EQ(CountLines(log, "EarMonitoring duration seconds"), 0u);
  EXPECT_EQ(CountLines(log, "Audio route change from " + AudioRouteToString(kAudioRouteWiredHeadset) +
                                " to " + AudioRouteToString(kAudioRouteSpeakerPhone)),
            1u);

  AudioDeviceInfo speaker = headset;
  speaker.type = kAudioDeviceTypeLabBuiltIn;
  speaker.name = "Speaker";
  // With the slot now naming a built-in speaker, the next route change ends monitoring, and its
  // duration is logged once.
  playout->playout_device.Set(speaker);
  events->Publish(kEvent, "", message, from, to);
  EXPECT_EQ(CountLines(log, "EarMonitoring duration seconds"), 1u);
}

TEST_F(AudioIOServiceTest, TheIoStatusFollowsItsSlots) {
  AudioIOStatus idle = service_->GetAudioIOStatus();
  EXPECT_EQ(idle.level_before_dsp, std::nullopt);
  EXPECT_EQ(idle.level_after_dsp, std::nullopt);
  EXPECT_EQ(idle.capture_health, std::nullopt);
  // The only figure present while idle; the other optionals mirror empty slots.
  EXPECT_EQ(idle.recorder_interrupted_ms, 0);
  EXPECT_EQ(idle.playout_health, std::nullopt);
  EXPECT_EQ(idle.playout_process_time, std::nullopt);
  EXPECT_EQ(idle.playout_level, std::nullopt);

  const std::shared_ptr<CaptureStatusSet> capture = AudioStatusRegistry::GetCaptureStatusSet();
  const std::shared_ptr<PlayoutStatusSet> playout = AudioStatusRegistry::GetPlayoutStatusSet();
  capture->level_before_dsp.Set(1200);
  capture->level_after_dsp.Set(900);
  capture->capture_health.Set(100);
  playout->playout_health.Set(90);
  playout->playout_process_time.Set(7);
  playout->playout_level.Set(3000);
  PassStatusPeriod();
  service_->SetRecorder(device_->recorder());
  // Interrupting the recorder sets its capture slot, which the status shows as 2000.
  recorder().Interrupt();
  const AudioIOStatus busy = service_->GetAudioIOStatus();
  EXPECT_EQ(busy.level_before_dsp, 1200);
  EXPECT_EQ(busy.level_after_dsp, 900);
  EXPECT_EQ(busy.capture_health, 100);
  EXPECT_EQ(busy.recorder_interrupted_ms, 2000);
  EXPECT_EQ(busy.playout_health, 90);
  EXPECT_EQ(busy.playout_process_time, 7);
  EXPECT_EQ(busy.playout_level, 3000);
}

TEST_F(AudioIOServiceTest, ReportsOfAServiceThatIsGoneAreSkipped) {
  auto started = MessageEvents::Listen(AudioIOServiceImpl::kRecorderStartedEvent);
  auto stopped = MessageEvents::Listen(AudioIOServiceImpl::kRecorderStoppedEvent);
  base::WaitableEvent hold;
  // Blocks the main queue, so the reports posted by the two calls below wait behind this task
  // until the service is gone.
  MainQueue()->PostTask(FROM_HERE, base::BindOnce(&base::WaitableEvent::Wait,
                                                  base::Unretained(&hold)));
  service_->OnRecorderStarted(FakeDeviceInfo(kAudioIOSourceRecorder, 48000, 2));
  service_->OnRecorderStopped();
  // The service is destroyed before the main queue runs again, so both weak locks fail and nothing
  // is published.
  service_.reset();
  hold.Signal();
  DrainMain();
  EXPECT_TRUE(started->events().empty());
  EXPECT_TRUE(stopped->events().empty());
}

// Device events on the SDK main queue while the render thread plays.
TEST_F(AudioIOServiceTest, DeviceEventsOnTheMainQueueRaceThePlayoutPathCleanly) {
  // The first output and input tracks start both devices, so playout requests reach a live mixer.
  service_->AddOutputTrack(Track(kVoicePublish, "capture")->AsTrackWriter());
  service_->AddInputTrack(Track(kExternalPlayout, "speech"));
  std::atomic<bool> done{false};
  // Requests playout without pause until the main queue has run every task.
  std::thread render([&] {
    while (!done.load())
      player().Request();
  });
  const AudioIODeviceInfo speaker = FakeDeviceInfo(kAudioIOSourcePlayer, 48000, 2);
  const AudioIODeviceInfo headset =
      FakeDeviceInfo(kAudioIOSourcePlayer, 48000, 2, kAudioDeviceType3Point5mm, "Headset");
  // Thirty tasks alternate the player between speaker and headset. Device types, ear monitoring,
  // the playout buffer and the interruption flag therefore change while requests run.
  for (int i = 0; i < 30; ++i) {
    MainQueue()->PostTask(
        FROM_HERE, base::BindOnce(
                       [](AudioIOServiceImpl* service, AudioIODeviceInfo a, AudioIODeviceInfo b) {
                         // Stop before start in each task, so the recorder ends up running after
                         // the last one.
                         service->OnRecorderStopped();
                         service->OnRecorderStarted(FakeDeviceInfo(kAudioIOSourceRecorder, 48000, 2));
                         service->OnPlayerStarted(b);
                         ListenerRegistry::Get(kAudioListeners)
                             ->Publish(AudioIOServiceImpl::kDevicePropertiesChangedEvent, "", a,
                                       b);
                         service->OnPlayerInterrupted();
                         service->OnPlayerResumed();
                       },
                       base::Unretained(service_.get()), (i % 2) ? speaker : headset,
                       (i % 2) ? headset : speaker));
  }
  DrainMain();
  done.store(true);
  render.join();
  EXPECT_TRUE(service_->recorder_running_for_testing());
}

}  // namespace
}  // namespace tamrel::audio::test
