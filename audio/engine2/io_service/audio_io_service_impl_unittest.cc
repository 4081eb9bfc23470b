/*
 * Tests of AudioIOServiceImpl that drive it through its public track, filter, interceptor, device
 * and reset calls, then read back what the fixture's fake recorder and player counted, the lines
 * the logger captured, the status sets in AudioStatusRegistry and the events recorded from the
 * listener registry. Most checks follow one pattern: a series of calls, then counters that show
 * whether a device start, stop or attachment happened once, again or not at all. The last test
 * runs track operations against live capture and playout threads and checks that the counts still
 * pair up.
 */
#include "audio/engine2/io_service/audio_io_service_impl.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_device2/audio_device_service_impl2.h"
#include "audio/engine2/io_service/audio_io_service_test_fixture.h"
#include "testing/audio/audio_test_frames.h"
#include "testing/audio/fake_dsp_filter.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio::test {
namespace {

using tamrel::test::ScopedLogSinkCapture;

// Counts lines, not occurrences: the bool from the comparison adds 0 or 1, so a line holding the
// text twice counts once.
size_t LinesWith(const ScopedLogSinkCapture& capture, const std::string& text) {
  size_t count = 0;
  for (const auto& line : capture.lines())
    count += line.text.find(text) != std::string::npos;
  return count;
}

// Output tracks are counted as a set. Tracing "both removed": +A takes the count 0→1 and starts
// the recorder, +B makes 2, -A makes 1, -B makes 0, which stops it once and logs "stop
// microphone." once. A repeated add, an absent removal or a removal on an empty set changes
// neither the count nor the device.
TEST_F(AudioIOServiceTest, OutputTracksStartAndStopTheRecorderByTheirCount) {
  struct Case {
    const char* name;
    // "+A" adds output track A, "-A" removes it.
    std::vector<std::string> steps;
    int starts;
    int stops;
    size_t stop_microphone_lines;
  };
  const Case kCases[] = {
      {"the same track twice", {"+A", "+A"}, 1, 0, 0},
      {"one of two removed", {"+A", "+B", "-A"}, 1, 0, 0},
      {"both removed", {"+A", "+B", "-A", "-B"}, 1, 1, 1},
      {"an absent track removed", {"+A", "-B"}, 1, 0, 0},
      {"removed before anything was added", {"-A"}, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case, so the start and stop counters of one case do not carry into the
    // next.
    MakeService();
    ScopedLogSinkCapture log;
    std::map<std::string, std::shared_ptr<AudioTrack>> tracks;
    for (const std::string& step : c.steps) {
      // Keyed by the name without its sign, so "+A" and "-A" reach the same track object, and the
      // removal passes the same writer the add passed.
      std::shared_ptr<AudioTrack>& track = tracks[step.substr(1)];
      if (!track)
        track = Track(kVoicePublish, step.substr(1));
      if (step[0] == '+')
        service_->AddOutputTrack(track->AsTrackWriter());
      else
        service_->RemoveOutputTrack(track->AsTrackWriter());
    }
    EXPECT_EQ(recorder().start_count(), c.starts);
    EXPECT_EQ(recorder().stop_count(), c.stops);
    EXPECT_EQ(LinesWith(log, "stop microphone."), c.stop_microphone_lines);
    EXPECT_EQ(player().start_count(), 0);
  }
}

// The device info is read once, even though the count goes 1→0→1 and the recorder starts twice;
// the volume type is passed only on that first read. Recorder and player are each attached once,
// and the player stays idle because no input track exists.
TEST_F(AudioIOServiceTest, TheFirstOutputTrackTakesTheDevicesAndPassesTheVolumeTypeOnce) {
  AudioIODeviceInfo capture_device;
  capture_device.volume_type = static_cast<int32_t>(SystemVolumeType::kVoip);
  device_->SetCurrentIODeviceInfo(kAudioIOSourceRecorder, capture_device);
  auto filter = std::make_shared<tamrel::test::FakeDspFilter>();
  service_->AddRecordFilter(1, filter);

  const std::shared_ptr<AudioTrack> track = Track(kVoicePublish, "capture");
  service_->AddOutputTrack(track->AsTrackWriter());
  service_->RemoveOutputTrack(track->AsTrackWriter());
  service_->AddOutputTrack(track->AsTrackWriter());
  EXPECT_EQ(device_->get_current_io_device_info_count(), 1);
  EXPECT_EQ(recorder().start_count(), 2);
  // Both devices are attached to the service at once.
  EXPECT_EQ(recorder().set_data_sink_count(), 1);
  EXPECT_EQ(player().set_data_source_count(), 1);
  EXPECT_EQ(player().start_count(), 0);

  // A route change makes the preprocessor show its device status.
  service_->preprocessor_for_testing()->SetPlayRoute(kAudioRouteSpeakerPhone);
  // Drained before the filter's log is read, so the last call seen is the one the route change
  // produced, carrying the VoIP volume type set above.
  DrainPreprocess();
  const std::vector<tamrel::test::FilterCall> calls = filter->log()->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.back().status.is_VOIP_mode);
}

// With the fake maker removed, id 4 in a fresh registry yields the library's
// AudioDeviceServiceImpl2; the fixture's fake recorder gets no sink, so the new registry leaves
// the fixture's devices alone.
TEST_F(AudioIOServiceTest, WithoutAnInstalledMakerTheRegistryAnswersTheLibrarysDeviceService) {
  FakeAudioDeviceService::Install(nullptr);
  ServiceRegistry registry;
  std::shared_ptr<AudioDeviceService> devices;
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<AudioDeviceService>(&registry, 4, devices));
  EXPECT_TRUE(std::dynamic_pointer_cast<AudioDeviceServiceImpl2>(devices));
  EXPECT_EQ(recorder().set_data_sink_count(), 0);
}

// The duplicate add of "remote-1" is ignored, giving 2 tracks, 1 of them remote. Only the remote
// track gets a per-stream interceptor and moves the remote stream count, so the events are just
// 0→1 on its add and 1→0 on its removal. The player starts with the first input track and stops
// only with the last.
TEST_F(AudioIOServiceTest, InputTracksStartThePlayerAndCountRemoteStreams) {
  auto streams = AudioEventRecorder<int32_t, int32_t>::Listen(
      AudioIOServiceImpl::kRemoteStreamCountEvent);
  const std::shared_ptr<AudioTrack> remote = Track(kRemoteAudioJitterBuffer, "remote-1");
  const std::shared_ptr<AudioTrack> music = Track(kBgmSourcePlayout, "music");

  service_->AddInputTrack(remote);
  service_->AddInputTrack(remote);
  service_->AddInputTrack(music);
  EXPECT_EQ(service_->GetInputTrackCount(false, 0), 2);
  EXPECT_EQ(service_->GetInputTrackCount(true, kRemoteAudioJitterBuffer), 1);
  EXPECT_EQ(player().start_count(), 1);
  EXPECT_NE(service_->stream_interceptor_for_testing("remote-1"), nullptr);
  EXPECT_EQ(service_->stream_interceptor_for_testing("music"), nullptr);
  const std::shared_ptr<PlayoutStatusSet> playout = AudioStatusRegistry::GetPlayoutStatusSet();
  EXPECT_EQ(playout->bgm_track_count.GetOptional(), 1u);

  service_->RemoveInputTrack(remote);
  EXPECT_EQ(service_->stream_interceptor_for_testing("remote-1"), nullptr);
  EXPECT_EQ(player().stop_count(), 0);
  service_->RemoveInputTrack(music);
  EXPECT_EQ(player().stop_count(), 1);
  // The music count is written again after the last track cleared the slots.
  EXPECT_EQ(playout->bgm_track_count.GetOptional(), 0u);
  using Event = std::tuple<int32_t, int32_t>;
  EXPECT_EQ(streams->events(), (std::vector<Event>{{0, 1}, {1, 0}}));
}

TEST_F(AudioIOServiceTest, StreamInterceptorsCarryThePositionFiveListeners) {
  auto early = std::make_shared<CountingInterceptorListener>();
  auto late = std::make_shared<CountingInterceptorListener>();
  AudioInterceptorFormat format;
  format.position = kInterceptor_RemoteSingleStreamAfterVolumeAdjust;
  service_->AddAudioInterceptor(FROM_HERE, format, early);
  // A second registration of the same listener updates its entry.
  format.channels = 1;
  service_->AddAudioInterceptor(FROM_HERE, format, early);

  service_->AddInputTrack(Track(kRemoteAudioJitterBuffer, "remote-1"));
  // Registered after "remote-1" already has its interceptor, yet it still reaches it: a position-5
  // registration is applied to existing interceptors as well as later ones.
  service_->AddAudioInterceptor(FROM_HERE, format, late);
  const std::shared_ptr<AudioInterceptorFilter> interceptor =
      service_->stream_interceptor_for_testing("remote-1");
  ASSERT_NE(interceptor, nullptr);
  AudioFrame frame = tamrel::test::PcmFrame(std::vector<int16_t>(960, 100), 48000, 1);
  interceptor->Process(&frame, "test");
  EXPECT_EQ(early->calls(), 1);
  EXPECT_EQ(late->calls(), 1);

  // Removal detaches early from the existing interceptor too; late keeps counting.
  service_->RemoveAudioInterceptor(kInterceptor_RemoteSingleStreamAfterVolumeAdjust, early);
  interceptor->Process(&frame, "test");
  EXPECT_EQ(early->calls(), 1);
  EXPECT_EQ(late->calls(), 2);

  // A later stream gets only the listeners still registered.
  service_->AddInputTrack(Track(kRemoteAudioJitterBuffer, "remote-2"));
  service_->stream_interceptor_for_testing("remote-2")->Process(&frame, "test");
  EXPECT_EQ(early->calls(), 1);
  EXPECT_EQ(late->calls(), 3);
}

// Position 2 is logged and ignored. At 9 a removal matches by filter identity: removing a
// different filter leaves the installed one and writes no removal line.
TEST_F(AudioIOServiceTest, ThePlayoutEffectFilterTakesPositionsOneAndNineOnly) {
  ScopedLogSinkCapture log;
  auto filter = std::make_shared<AudioPlayoutFilter>();
  auto other = std::make_shared<AudioPlayoutFilter>();
  service_->AddPlayoutEffectFilter(2, filter);
  EXPECT_EQ(LinesWith(log, "No matching filter position, position: 2"), 1u);
  EXPECT_EQ(service_->mix_effect_filter_for_testing(), nullptr);

  service_->AddPlayoutEffectFilter(9, filter);
  service_->RemovePlayoutEffectFilter(9, other);
  EXPECT_EQ(service_->mix_effect_filter_for_testing(), filter);
  EXPECT_EQ(LinesWith(log, "Remove playout effect filter"), 0u);
  service_->RemovePlayoutEffectFilter(9, filter);
  EXPECT_EQ(service_->mix_effect_filter_for_testing(), nullptr);
  EXPECT_EQ(LinesWith(log, "Remove playout effect filter position: 9"), 1u);
}

// A null recorder is only logged. Handing back the recorder already attached re-attaches nothing.
// A replacement while an output track exists stops the old recorder, then gives the new one its
// sink and observer and starts it.
TEST_F(AudioIOServiceTest, SetRecorderSwapsARunningRecorder) {
  ScopedLogSinkCapture log;
  service_->SetRecorder(nullptr);
  EXPECT_EQ(LinesWith(log, "set empty recorder!"), 1u);

  service_->AddOutputTrack(Track(kVoicePublish, "capture")->AsTrackWriter());
  ASSERT_EQ(recorder().start_count(), 1);
  // The attached recorder again changes nothing.
  service_->SetRecorder(device_->recorder());
  EXPECT_EQ(recorder().set_data_sink_count(), 1);
  EXPECT_EQ(recorder().stop_count(), 0);

  auto replacement = std::make_shared<FakePlatformRecorder>();
  service_->SetRecorder(replacement);
  EXPECT_EQ(recorder().stop_count(), 1);
  EXPECT_EQ(replacement->start_count(), 1);
  EXPECT_EQ(replacement->set_data_sink_count(), 1);
  EXPECT_EQ(replacement->set_observer_count(), 1);

  // An idle player is replaced without being started.
  auto new_player = std::make_shared<FakePlatformPlayer>();
  service_->SetPlayer(new_player);
  EXPECT_EQ(new_player->start_count(), 0);
  EXPECT_EQ(new_player->set_data_source_count(), 1);
  EXPECT_EQ(player().stop_count(), 0);
}

// A second Init keeps the preprocessor and mixer built by the first.
TEST_F(AudioIOServiceTest, InitTwiceBuildsOnce) {
  const std::shared_ptr<AudioPreprocessor2> preprocessor = service_->preprocessor_for_testing();
  const std::shared_ptr<RemoteAudioMixer> mixer = service_->mixer_for_testing();
  service_->Init();
  EXPECT_EQ(service_->preprocessor_for_testing(), preprocessor);
  EXPECT_EQ(service_->mixer_for_testing(), mixer);
}

// Reset brings volume back to 100, monitoring off and the IO duration to 20 ms, replaces the
// capture status set and clears the music count to empty, while tracks and running devices stay as
// they were.
TEST_F(AudioIOServiceTest, ResetRestoresTheDefaultsAndKeepsTracksAndDevices) {
  auto filter = std::make_shared<tamrel::test::FakeDspFilter>();
  service_->AddRecordFilter(1, filter);
  service_->AddOutputTrack(Track(kVoicePublish, "capture")->AsTrackWriter());
  service_->AddInputTrack(Track(kExternalPlayout, "speech"));
  service_->SetPlayoutVolume(40);
  service_->SetIoDuration(10);
  service_->EnableMonitoring(true);
  // An external playout track is not music, so the count is written as 0 rather than left empty;
  // this is what lets the check after Reset see it cleared.
  ASSERT_EQ(AudioStatusRegistry::GetPlayoutStatusSet()->bgm_track_count.GetOptional(), 0u);
  const std::shared_ptr<CaptureStatusSet> old_capture = AudioStatusRegistry::GetCaptureStatusSet();
  old_capture->dsp_version_in_use.Set(2);

  ScopedLogSinkCapture log;
  service_->Reset();
  EXPECT_EQ(service_->GetPlayoutVolume(), 100);
  EXPECT_EQ(LinesWith(log, "enable monitoring: 0"), 1u);
  EXPECT_EQ(LinesWith(log, "set io duration: 20 ms."), 1u);
  EXPECT_NE(AudioStatusRegistry::GetCaptureStatusSet(), old_capture);
  EXPECT_EQ(AudioStatusRegistry::GetPlayoutStatusSet()->bgm_track_count.GetOptional(),
            std::nullopt);
  EXPECT_EQ(service_->GetOutputTrackCount(), 1);
  EXPECT_EQ(service_->GetInputTrackCount(false, 0), 1);
  EXPECT_EQ(recorder().stop_count() + player().stop_count(), 0);

  // The preprocessor was told: 20 ms is not chorus mode.
  service_->preprocessor_for_testing()->SetPlayRoute(kAudioRouteSpeakerPhone);
  DrainPreprocess();
  const std::vector<tamrel::test::FilterCall> calls = filter->log()->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_FALSE(calls.back().status.is_chorus_mode_enabled);
}

// Id 5 gives one shared instance per registry, the real service unless a maker is installed.
TEST_F(AudioIOServiceTest, RegistryIdFiveMakesTheRealServiceUnlessATestMakerIsSet) {
  SettableServiceFactory<AudioIOService>::Set(nullptr);
  ServiceRegistry registry;
  std::shared_ptr<AudioIOService> first, second;
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<AudioIOService>(&registry, 5, first));
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<AudioIOService>(&registry, 5, second));
  EXPECT_EQ(first, second);
  auto* real = dynamic_cast<AudioIOServiceImpl*>(first.get());
  ASSERT_NE(real, nullptr);
  EXPECT_NE(real->preprocessor_for_testing(), nullptr);

  // The maker has no captures, so it reaches the instance through a static pointer. The maker is
  // cleared before the delete, so it cannot run on a freed pointer.
  static std::shared_ptr<AudioIOService>* made = nullptr;
  made = new std::shared_ptr<AudioIOService>(AudioIOServiceImpl::Create(registry_.get()));
  SettableServiceFactory<AudioIOService>::Set([] { return *made; });
  ServiceRegistry other;
  std::shared_ptr<AudioIOService> installed;
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<AudioIOService>(&other, 5, installed));
  SettableServiceFactory<AudioIOService>::Set(nullptr);
  EXPECT_EQ(installed, *made);
  delete made;
}

// Track operations on two threads while the devices move data on two more.
TEST_F(AudioIOServiceTest, TrackOperationsRaceTheDevicesCleanly) {
  constexpr int kRounds = 40;
  std::atomic<bool> done{false};
  // Capture and playout keep moving data for the whole run, so the data paths take their mutexes
  // while the control lock starts and stops the devices.
  std::thread capture([&] {
    while (!done.load())
      recorder().Deliver();
  });
  std::thread playout([&] {
    while (!done.load())
      player().Request();
  });
  std::thread outputs([&] {
    const std::shared_ptr<AudioTrack> track = Track(kVoicePublish, "capture");
    for (int i = 0; i < kRounds; ++i) {
      service_->AddOutputTrack(track->AsTrackWriter());
      service_->RemoveOutputTrack(track->AsTrackWriter());
    }
  });
  std::thread inputs([&] {
    const std::shared_ptr<AudioTrack> track = Track(kRemoteAudioJitterBuffer, "remote");
    for (int i = 0; i < kRounds; ++i) {
      service_->AddInputTrack(track);
      service_->RemoveInputTrack(track);
    }
  });
  outputs.join();
  inputs.join();
  // Set only after both track threads have joined, so data keeps flowing through every round.
  done.store(true);
  capture.join();
  playout.join();
  EXPECT_EQ(recorder().start_count(), kRounds);
  EXPECT_EQ(recorder().stop_count(), kRounds);
  EXPECT_EQ(player().start_count(), kRounds);
  EXPECT_EQ(player().stop_count(), kRounds);
}

}  // namespace
}  // namespace tamrel::audio::test
