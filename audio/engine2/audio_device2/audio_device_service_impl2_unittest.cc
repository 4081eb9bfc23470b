/*
 * Tests AudioDeviceServiceImpl2 against fake microphone and speaker managers installed as the
 * process-wide ones. The fixture installs the fakes, clears the status slots, then creates and
 * initialises a service and wipes the calls the fakes recorded, so each test sees only its own
 * calls. Tests call operations and observer methods directly and check four things: the fakes'
 * call strings, events caught by listener logs, the capture and playout status slots, and captured
 * log lines. Rate-limited route deliveries are timed with Pass, which drains the SDK main queue
 * around a clock step. Teardown drops the service, uninstalls the managers, drains the queue and
 * clears the slots again.
 */
#include "audio/engine2/audio_device2/audio_device_service_impl2.h"

#include <string>
#include <tuple>
#include <vector>

#include "audio/engine2/audio_device2/audio_player_common_wrapper_impl.h"
#include "audio/engine2/audio_device2/audio_player_manager_impl.h"
#include "audio/engine2/audio_device2/mac/audio_system_api_mac.h"
#include "audio/engine2/audio_device2/mac/platform_audio_makers.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/service_registry.h"
#include "testing/audio/audio_event_log.h"
#include "testing/audio/fake_audio_device_managers.h"
#include "testing/audio/fake_platform_audio_io.h"
#include "testing/audio_device/audio_device_test_support.h"
#include "testing/base/run_until_idle.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/run_on_queue.h"

namespace tamrel::audio {
namespace {

using tamrel::test::FakeMicrophoneManager;
using tamrel::test::FakeSpeakerManager;
using Calls = std::vector<std::string>;

// Builds a USB test device whose flag carries is_default; the device list texts print that flag as
// 1 or 0 after "is default".
AudioDeviceInfo ServiceTestDevice(const std::string& id, const std::string& name,
                                  int32_t direction, bool is_default = false) {
  AudioDeviceInfo device;
  device.id = id;
  device.name = name;
  device.direction = direction;
  device.type = kAudioDeviceTypeUsb;
  device.flag = is_default;
  return device;
}

// Listener logs named by the argument types an event carries, in order; tests pick an argument out
// of a recorded tuple with std::get at that position.
template <typename... Args>
using DeviceEventLog = tamrel::test::AudioEventLog<Args...>;
using DeviceListEvents = DeviceEventLog<AudioDeviceEventMessage, std::vector<AudioDeviceInfo>>;
using VolumeEvents = DeviceEventLog<AudioDeviceEventMessage, uint32_t,
                                    std::optional<AudioDeviceInfo>, std::optional<VolumeDBInfo>>;
using MuteEvents = DeviceEventLog<AudioDeviceEventMessage, bool, std::optional<AudioDeviceInfo>>;
using PropertiesEvents = DeviceEventLog<AudioIODeviceInfo, AudioIODeviceInfo>;

// Each test starts with one initialised service over the fixture's fakes, whose current devices
// are microphone_ (id 7) and speaker_ (id 8).
class AudioDeviceServiceImpl2Test : public test::AudioDeviceLayerTest {
 protected:
  // The current devices must be set before Init, because Init stores them as the service's own
  // recorder and player records.
  void SetUp() override {
    microphones_->SetCurrentDeviceForTest(microphone_);
    speakers_->SetCurrentDeviceForTest(speaker_);
    SetAudioDeviceManagers(microphones_, speakers_);
    // The slots live in a process-wide registry, so values left by an earlier test would otherwise
    // still be there.
    ClearDeviceSlots();
    service_ = AudioDeviceServiceImpl2::Create();
    ASSERT_TRUE(service_);
    service_->Init();
    // Init's AddObserver and Init calls are dropped here; the test that checks them uses fakes of
    // its own.
    microphones_->ClearCalls();
    speakers_->ClearCalls();
  }
  // The service goes before the managers are uninstalled, and the queue is drained so that no
  // posted delivery or idle run from this test runs in the next one.
  void TearDown() override {
    service_.reset();
    SetAudioDeviceManagers(nullptr, nullptr);
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
    ClearDeviceSlots();
  }

  // Clears the six slots the tests read or expect empty.
  static void ClearDeviceSlots() {
    std::shared_ptr<CaptureStatusSet> capture = AudioStatusRegistry::GetCaptureStatusSet();
    std::shared_ptr<PlayoutStatusSet> playout = AudioStatusRegistry::GetPlayoutStatusSet();
    capture->capture_device.Clear();
    capture->capture_devices.Clear();
    capture->microphone_volume.Clear();
    capture->microphone_muted.Clear();
    playout->playout_device.Clear();
    playout->playout_devices.Clear();
  }

  // Lets the main queue take up what was posted to it, moves the clock and
  // runs what fell due.
  void Pass(int64_t ms) {
    // The first drain runs work already posted, such as a route delivered at once. After the clock
    // moves, the second drain runs delayed work that has fallen due. Pass(0) only drains.
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
    clock_.Advance(base::TimeDelta::FromMilliseconds(ms));
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
  }
  // Tests read results right after this returns, so the task has run on the main queue by then; it
  // lets SetPlayRoute and Reset be called from that queue.
  void OnMainQueue(const std::function<void()>& task) {
    tamrel::test::RunOnQueue(*MainQueue(), task);
  }
  // What follows `marker` up to the line's end, in each line logged so far
  // that holds it.
  std::vector<std::string> LoggedAfter(const std::string& marker) const {
    // For a line "x SetPlayRoute kEarPhone" and marker "SetPlayRoute ", this collects "kEarPhone".
    // With no newline after the marker, find_first_of gives npos, and substr clamps the too-large
    // count to the rest of the line.
    std::vector<std::string> values;
    for (const auto& line : log_.lines()) {
      const size_t at = line.text.find(marker);
      if (at == std::string::npos)
        continue;
      const size_t begin = at + marker.size();
      values.push_back(line.text.substr(begin, line.text.find_first_of("\n", begin) - begin));
    }
    return values;
  }
  // The route names of the deliveries logged so far.
  std::vector<std::string> DeliveredRoutes() const { return LoggedAfter("SetPlayRoute "); }

  // Captures log lines for the fixture's whole life, including the ones Init writes during SetUp.
  tamrel::test::ScopedLogSinkCapture log_;
  // Their ids 7 and 8 are what the fakes print in recorded calls such as "SetVolume 7 30".
  const AudioDeviceInfo microphone_ = ServiceTestDevice("7", "Mic A", 1);
  const AudioDeviceInfo speaker_ = ServiceTestDevice("8", "Speaker B", 0);
  // Both fakes record each call they get as one string.
  const std::shared_ptr<FakeMicrophoneManager> microphones_ =
      std::make_shared<FakeMicrophoneManager>();
  const std::shared_ptr<FakeSpeakerManager> speakers_ = std::make_shared<FakeSpeakerManager>();
  std::shared_ptr<AudioDeviceServiceImpl2> service_;
};

// Uses fresh fakes, since the fixture's have had their calls cleared. Each manager gets the
// observer added before its Init, and shared_from_this returns the pointer Create returned.
TEST_F(AudioDeviceServiceImpl2Test, InitRegistersWithBothManagersAndInitialisesThem) {
  auto microphones = std::make_shared<FakeMicrophoneManager>();
  auto speakers = std::make_shared<FakeSpeakerManager>();
  SetAudioDeviceManagers(microphones, speakers);
  std::shared_ptr<AudioDeviceServiceImpl2> service = AudioDeviceServiceImpl2::Create();
  service->Init();
  EXPECT_EQ((Calls{"AddObserver", "Init"}), microphones->calls());
  EXPECT_EQ((Calls{"AddObserver", "Init"}), speakers->calls());
  EXPECT_TRUE(log_.HasLineContaining("AudioDevice2.0 initialized!"));
  EXPECT_EQ(service, service->shared_from_this());
}

// Only the speaker manager is left uninstalled. The microphone one comes back as installed; the
// speaker one is a library AudioPlayerManagerImpl, and asking again gives the same instance.
TEST_F(AudioDeviceServiceImpl2Test, AManagerNotInstalledIsTheLibrarysOwn) {
  SetAudioDeviceManagers(microphones_, nullptr);
  EXPECT_TRUE(AudioDeviceServiceImpl2::Create());
  EXPECT_EQ(microphones_, GetAudioRecorderManager());
  const std::shared_ptr<AudioPlayerManager> speakers = GetAudioPlayerManager();
  EXPECT_TRUE(std::dynamic_pointer_cast<AudioPlayerManagerImpl>(speakers));
  EXPECT_EQ(speakers, GetAudioPlayerManager());
}

TEST_F(AudioDeviceServiceImpl2Test, DirectionOneReachesTheMicrophoneManagerEveryOtherTheSpeaker) {
  // 1 must reach only the microphone manager; 0, 2 and -1 must each reach only the speaker
  // manager.
  for (int32_t direction : {1, 0, 2, -1}) {
    SCOPED_TRACE(direction);
    microphones_->ClearCalls();
    speakers_->ClearCalls();
    const bool microphone_side = direction == 1;
    const std::string current = microphone_side ? microphone_.id : speaker_.id;

    // The fake only records the id it was asked for, "SetExpectedDevice 42". GetCurrentDevice
    // still answers with the fake's current device and is not among the recorded calls.
    service_->SetCurrentDevice(ServiceTestDevice("42", "Wanted", direction));
    EXPECT_EQ(microphone_side ? microphone_ : speaker_, service_->GetCurrentDevice(direction));
    service_->SetDeviceVolume(direction, 30);
    EXPECT_EQ(30u, service_->GetDeviceVolume(direction));
    service_->SetDeviceMute(direction, true);
    EXPECT_TRUE(service_->IsDeviceMute(direction));
    service_->SetDeviceMute(direction, false);

    // Every call after SetExpectedDevice names the manager's current device id (7 or 8), not 42.
    const Calls expected{"SetExpectedDevice 42",  "SetVolume " + current + " 30",
                         "GetVolume " + current,  "SetMute " + current + " true",
                         "IsMute " + current,     "SetMute " + current + " false"};
    // The manager of the other side must have recorded nothing.
    EXPECT_EQ(microphone_side ? expected : Calls{}, microphones_->calls());
    EXPECT_EQ(microphone_side ? Calls{} : expected, speakers_->calls());
  }
}

TEST_F(AudioDeviceServiceImpl2Test, OneSidedOperationsPassTheCurrentDeviceOfTheirManager) {
  // The five decibel values are only handed back by GetMicrophoneVolumeDB; the set value -12.5
  // shows up just in the call string.
  microphones_->SetVolumeDBInfo({-20.0f, -60.0f, 0.0f, 0.5f, -10.0f});
  service_->SetMicrophoneHardwareGainEnabled(true);
  EXPECT_TRUE(service_->GetMicrophoneHardwareGainEnabled());
  service_->SetMicrophoneVolumeDB(-12.5f);
  EXPECT_EQ((VolumeDBInfo{-20.0f, -60.0f, 0.0f, 0.5f, -10.0f}), service_->GetMicrophoneVolumeDB());
  // Floats appear in the call strings with six decimals, and an empty boost step as "none". The
  // fake's boost info is not valid.
  service_->SetDeviceBoostLevel(3, 1.5f);
  service_->SetDeviceBoostLevel(std::nullopt, 2.0f);
  EXPECT_FALSE(service_->GetDeviceBoostInfo().valid);
  EXPECT_EQ((Calls{"SetHardwareGainEnabled 7 true", "GetHardwareGainEnabled 7",
                   "SetVolumeDB 7 -12.500000", "GetVolumeDB 7",
                   "SetDeviceBoostLevel 7 3 1.500000", "SetDeviceBoostLevel 7 none 2.000000",
                   "GetDeviceBoostInfo 7"}),
            microphones_->calls());

  // Application volume and mute go to the speaker manager with the speaker's id 8.
  service_->SetApplicationPlayVolume(64);
  EXPECT_EQ(64u, service_->GetApplicationPlayVolume());
  service_->SetApplicationPlayMuteState(true);
  EXPECT_TRUE(service_->GetApplicationPlayMuteState());
  EXPECT_EQ((Calls{"SetApplicationPlayVolume 8 64", "GetApplicationPlayVolume 8",
                   "SetApplicationPlayMuteState 8 true", "GetApplicationPlayMuteState 8"}),
            speakers_->calls());
  // GetPlayer hands out the speaker manager's player itself.
  EXPECT_EQ(speakers_->player(), service_->GetPlayer());
}

TEST_F(AudioDeviceServiceImpl2Test, CurrentIODeviceInfoIsTheMicrophoneOnlyForTheRecorder) {
  // Source 0 gets the microphone and sources 1, 2, 3 and 7 all get the speaker. Sample rate and
  // channels are 0, reserved is 99, and volume_type and last_reserved are -1 for every source.
  for (int32_t source : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(source);
    const AudioIODeviceInfo info = service_->GetCurrentIODeviceInfo(source);
    EXPECT_EQ(source, info.source);
    EXPECT_EQ(0, info.sample_rate);
    EXPECT_EQ(0, info.channels);
    EXPECT_EQ(99, info.reserved);
    EXPECT_EQ(source == 0 ? microphone_ : speaker_, info.device);
    EXPECT_EQ(-1, info.volume_type);
    EXPECT_EQ(-1, info.last_reserved);
  }
}

TEST_F(AudioDeviceServiceImpl2Test, ConstantAnswersIgnoreWhatWasSet) {
  // Even after a route was set, GetPlayRoute answers -1. SetSystemVolumeType(2) only logs its
  // name, kVoip, and leaves the record's volume_type at -1.
  OnMainQueue([this] { service_->SetPlayRoute(kAudioRouteWiredHeadset); });
  service_->SetSystemVolumeType(2);
  EXPECT_EQ(-1, service_->GetPlayRoute());
  EXPECT_EQ(2, service_->GetReservedValue());
  EXPECT_EQ(-1, service_->GetCurrentIODeviceInfo(0).volume_type);
  EXPECT_TRUE(log_.HasLineContaining("SetSystemVolumeType kVoip"));
}

// The default observer is one instance, and its volume type reads -1 even right after being set to
// 1.
TEST_F(AudioDeviceServiceImpl2Test, DefaultDeviceObserverIsOneInstanceThatKnowsNoVolumeType) {
  AudioDeviceObserver* observer = GetDefaultDeviceObserver();
  EXPECT_EQ(observer, GetDefaultDeviceObserver());
  observer->SetSystemVolumeType(1);
  EXPECT_EQ(-1, observer->GetSystemVolumeType());
}

// With nothing delivered recently, the first route is delivered at once; passing 700 ms afterwards
// delivers nothing more.
TEST_F(AudioDeviceServiceImpl2Test, OneRouteOnAQuietLimiterIsDeliveredOnceAtOnce) {
  OnMainQueue([this] { service_->SetPlayRoute(kAudioRouteEarPhone); });
  EXPECT_EQ(Calls{"kEarPhone"}, DeliveredRoutes());
  Pass(200);
  Pass(500);
  EXPECT_EQ(Calls{"kEarPhone"}, DeliveredRoutes());
}

// Route 0 at 0 ms is delivered at once as kSpeakerPhone. Routes 1 at 50 ms and 2 at 100 ms wait.
// At 199 ms nothing more has come; at 200 ms only the last, 2 (kWiredHeadset), arrives, and 1 is
// dropped. Route 3 at 250 ms arrives at once, so the delivery at 200 ms did not hold it back.
TEST_F(AudioDeviceServiceImpl2Test, RoutesWithinOnePeriodDeliverTheFirstAndTheLast) {
  OnMainQueue([this] { service_->SetPlayRoute(0); });
  Pass(50);
  OnMainQueue([this] { service_->SetPlayRoute(1); });
  Pass(50);
  OnMainQueue([this] { service_->SetPlayRoute(2); });
  Pass(99);
  EXPECT_EQ(Calls{"kSpeakerPhone"}, DeliveredRoutes());
  Pass(1);
  EXPECT_EQ((Calls{"kSpeakerPhone", "kWiredHeadset"}), DeliveredRoutes());
  Pass(50);
  OnMainQueue([this] { service_->SetPlayRoute(3); });  // at 250 ms: a new period
  EXPECT_EQ((Calls{"kSpeakerPhone", "kWiredHeadset", "kBluetoothHeadset"}), DeliveredRoutes());
  Pass(1000);
  // A long wait afterwards adds nothing, leaving three deliveries.
  EXPECT_EQ(3u, DeliveredRoutes().size());
}

// Reset at 100 ms, with route 1 pending, drops that route and delivers no unknown route of its
// own. After that, route 4 arrives at once like a first route.
TEST_F(AudioDeviceServiceImpl2Test, ResetDropsAPendingRouteAndItsOwn) {
  OnMainQueue([this] { service_->SetPlayRoute(0); });
  Pass(50);
  OnMainQueue([this] { service_->SetPlayRoute(1); });
  Pass(50);
  OnMainQueue([this] { service_->Reset(); });
  Pass(1000);
  EXPECT_EQ(Calls{"kSpeakerPhone"}, DeliveredRoutes());
  EXPECT_TRUE(log_.HasLineContaining("reset audio device service"));

  // The next route starts on a fresh limiter.
  OnMainQueue([this] { service_->SetPlayRoute(4); });
  EXPECT_EQ((Calls{"kSpeakerPhone", "kSoundCard"}), DeliveredRoutes());
}

// With nothing pending, Reset delivers kUnknown at once and empties the device slots filled
// beforehand.
TEST_F(AudioDeviceServiceImpl2Test, ResetOnAQuietLimiterDeliversTheUnknownRouteAndClearsSlots) {
  AudioStatusRegistry::GetCaptureStatusSet()->capture_device.Set(microphone_);
  AudioStatusRegistry::GetPlayoutStatusSet()->playout_devices.Set({speaker_});
  OnMainQueue([this] { service_->Reset(); });
  EXPECT_EQ(Calls{"kUnknown"}, DeliveredRoutes());
  EXPECT_FALSE(AudioStatusRegistry::GetCaptureStatusSet()->capture_device.GetOptional());
  EXPECT_FALSE(AudioStatusRegistry::GetPlayoutStatusSet()->playout_devices.GetOptional());
}

// Called off the main queue, Reset behaves the same, only its unknown route arrives after the
// queue is drained: delivered when nothing was pending, and not at all when route 1 was waiting.
TEST_F(AudioDeviceServiceImpl2Test, ResetOffTheMainQueueActsAsOnIt) {
  // Quiet limiter: the unknown route is posted and still delivered.
  service_->Reset();
  Pass(0);
  EXPECT_EQ(Calls{"kUnknown"}, DeliveredRoutes());
  // A delivery pending: neither it nor the unknown route arrives.
  Pass(1000);
  service_->SetPlayRoute(0);
  Pass(50);
  service_->SetPlayRoute(1);
  Pass(50);
  service_->Reset();
  Pass(1000);
  EXPECT_EQ((Calls{"kUnknown", "kSpeakerPhone"}), DeliveredRoutes());
}

// The list events carry a text with id, name and the default flag, plus a vector holding the one
// added or removed device. The text also goes to the log.
TEST_F(AudioDeviceServiceImpl2Test, DeviceListChangesCarryTheirTextAndTheOneDevice) {
  auto added = DeviceListEvents::Listen(kDeviceAddedEvent);
  auto removed = DeviceListEvents::Listen(kDeviceRemovedEvent);
  const AudioDeviceInfo mic = ServiceTestDevice("42", "Mic", 1, true);
  const AudioDeviceInfo headphones = ServiceTestDevice("43", "Phones", 0, false);
  service_->OnMicrophoneAdded(mic);
  service_->OnSpeakerRemoved(headphones);

  ASSERT_EQ(1u, added->events().size());
  EXPECT_EQ("AudioDevice:System add microphone [id:42,name:Mic, is default microphone:1]. ",
            std::get<0>(added->events()[0]).text);
  EXPECT_EQ(std::vector<AudioDeviceInfo>{mic}, std::get<1>(added->events()[0]));
  ASSERT_EQ(1u, removed->events().size());
  EXPECT_EQ("AudioDevice:System remove speaker [id:43,name:Phones, is default speaker:0]. ",
            std::get<0>(removed->events()[0]).text);
  EXPECT_EQ(std::vector<AudioDeviceInfo>{headphones}, std::get<1>(removed->events()[0]));
  EXPECT_TRUE(log_.HasLineContaining("System add microphone [id:42,name:Mic"));
}

// Default device changes carry only the device, with microphone and speaker both raising the same
// event id.
TEST_F(AudioDeviceServiceImpl2Test, DefaultDeviceChangesRaiseTheDeviceAlone) {
  auto defaults = DeviceEventLog<AudioDeviceInfo>::Listen(kDefaultDeviceChangedEvent);
  service_->OnDefaultMicrophoneChanged(microphone_);
  service_->OnDefaultSpeakerChanged(speaker_);
  using Event = std::tuple<AudioDeviceInfo>;
  EXPECT_EQ((std::vector<Event>{Event(microphone_), Event(speaker_)}), defaults->events());
  EXPECT_TRUE(log_.HasLineContaining("default microphone changed, id: 7,name:Mic A"));
  EXPECT_TRUE(log_.HasLineContaining("default speaker changed, id: 8,name:Speaker B"));
}

// The volume and mute parts of the text run together with no separator: "...changed to 50mute
// state...".
TEST_F(AudioDeviceServiceImpl2Test, ApplicationVolumeTextRunsVolumeAndMuteTogether) {
  auto events = DeviceEventLog<AudioDeviceEventMessage, uint32_t, bool>::Listen(
      kApplicationVolumeChangedEvent);
  service_->OnApplicationVolumeChanged(speaker_, 50, false);
  ASSERT_EQ(1u, events->events().size());
  EXPECT_EQ("AudioDevice:application volume changed to 50mute state changed to 0. ",
            std::get<0>(events->events()[0]).text);
  EXPECT_EQ(50u, std::get<1>(events->events()[0]));
  EXPECT_FALSE(std::get<2>(events->events()[0]));
}

// Speaker hardware changes raise events but touch no capture slot and call nothing on the
// microphone manager. The microphone ones fill the capture slots even for a device that is not the
// current one. Their volume event carries decibel info fetched for the current microphone, id 7;
// the speaker volume event's decibel element stays empty.
TEST_F(AudioDeviceServiceImpl2Test, HardwareVolumeAndMuteOfTheMicrophoneOnlyReachTheSlots) {
  auto volumes = VolumeEvents::Listen(kHardwareVolumeChangedEvent);
  auto mutes = MuteEvents::Listen(kHardwareMuteChangedEvent);
  const VolumeDBInfo db{-6.0f, -40.0f, 10.0f, 1.0f, 0.0f};
  microphones_->SetVolumeDBInfo(db);
  const AudioDeviceInfo other_mic = ServiceTestDevice("99", "Other", 1);

  service_->OnSpeakerHardwareVolumeChanged(speaker_, 44);
  service_->OnSpeakerHardwareMuteChanged(speaker_, true);
  std::shared_ptr<CaptureStatusSet> capture = AudioStatusRegistry::GetCaptureStatusSet();
  EXPECT_FALSE(capture->microphone_volume.GetOptional());
  EXPECT_FALSE(capture->microphone_muted.GetOptional());
  EXPECT_EQ(Calls{}, microphones_->calls());

  service_->OnMicrophoneHardwareVolumeChanged(other_mic, 33);
  service_->OnMicrophoneHardwareMuteChanged(other_mic, true);
  EXPECT_EQ(33u, capture->microphone_volume.GetValue());
  EXPECT_TRUE(capture->microphone_muted.GetValue());
  // The decibel information is the current microphone's, not the event's.
  EXPECT_EQ(Calls{"GetVolumeDB 7"}, microphones_->calls());

  const std::vector<VolumeEvents::Event> volume_events = volumes->events();
  ASSERT_EQ(2u, volume_events.size());
  EXPECT_EQ("AudioDevice:speaker hardware volume changed to 44",
            std::get<0>(volume_events[0]).text);
  EXPECT_EQ(44u, std::get<1>(volume_events[0]));
  EXPECT_EQ(speaker_, std::get<2>(volume_events[0]));
  EXPECT_FALSE(std::get<3>(volume_events[0]));
  EXPECT_EQ("AudioDevice:microphone hardware volume changed to 33",
            std::get<0>(volume_events[1]).text);
  EXPECT_EQ(33u, std::get<1>(volume_events[1]));
  EXPECT_EQ(other_mic, std::get<2>(volume_events[1]));
  EXPECT_EQ(db, std::get<3>(volume_events[1]));
  ASSERT_EQ(2u, mutes->events().size());
  EXPECT_EQ("AudioDevice:speaker hardware mute state changed to true",
            std::get<0>(mutes->events()[0]).text);
  EXPECT_EQ("AudioDevice:microphone hardware mute state changed to true",
            std::get<0>(mutes->events()[1]).text);
  EXPECT_EQ(other_mic, std::get<2>(mutes->events()[1]));
}

TEST_F(AudioDeviceServiceImpl2Test, BoostChangesAreReportedOnlyWhenValid) {
  auto boosts =
      DeviceEventLog<AudioDeviceEventMessage, AudioDeviceInfo, DeviceBoostInfo>::Listen(
          kBoostLevelChangedEvent);
  // A boost info with valid false raises no event at all.
  service_->OnMicrophoneBoostLevelChanged(microphone_, DeviceBoostInfo{12, 0, 24, 1.5f, false});
  EXPECT_TRUE(boosts->events().empty());

  const DeviceBoostInfo boost{12, 0, 24, 1.5f, true};
  service_->OnMicrophoneBoostLevelChanged(microphone_, boost);
  ASSERT_EQ(1u, boosts->events().size());
  // The step level 1.5 is printed as "1.5" here, unlike the six-decimal call strings.
  EXPECT_EQ("AudioDevice:Boost level changed|CurrentLevel:12|MinLevel:0|MaxLevel:24|StepLevel:1.5",
            std::get<0>(boosts->events()[0]).text);
  EXPECT_EQ(microphone_, std::get<1>(boosts->events()[0]));
  EXPECT_EQ(boost, std::get<2>(boosts->events()[0]));
}

TEST_F(AudioDeviceServiceImpl2Test, RouteChangeFilesTheRouteRecordOnBothSides) {
  auto routes =
      DeviceEventLog<AudioDeviceEventMessage, int32_t, int32_t>::Listen(kAudioRouteChangedEvent);
  // The event carries the two route numbers, 0 and 1, next to their names in the text.
  service_->OnAudioRouteChanged(kAudioRouteSpeakerPhone, kAudioRouteEarPhone);

  ASSERT_EQ(1u, routes->events().size());
  EXPECT_EQ("AudioDevice:audio route changed from kSpeakerPhone to kEarPhone",
            std::get<0>(routes->events()[0]).text);
  EXPECT_EQ(0, std::get<1>(routes->events()[0]));
  EXPECT_EQ(1, std::get<2>(routes->events()[0]));

  std::shared_ptr<CaptureStatusSet> capture = AudioStatusRegistry::GetCaptureStatusSet();
  std::shared_ptr<PlayoutStatusSet> playout = AudioStatusRegistry::GetPlayoutStatusSet();
  // Both device slots get a device whose id is the new route number as text and whose name is the
  // route name, with direction 1 for capture and 0 for playout.
  const AudioDeviceInfo capture_route = capture->capture_device.GetValue();
  const AudioDeviceInfo playout_route = playout->playout_device.GetValue();
  EXPECT_EQ("1", capture_route.id);
  EXPECT_EQ("kEarPhone", capture_route.name);
  EXPECT_EQ(1, capture_route.direction);
  EXPECT_EQ("1", playout_route.id);
  EXPECT_EQ("kEarPhone", playout_route.name);
  EXPECT_EQ(0, playout_route.direction);
  // The lists are the machine's: its one duplex device on each side.
  const std::vector<AudioDeviceInfo> inputs = capture->capture_devices.GetValue();
  const std::vector<AudioDeviceInfo> outputs = playout->playout_devices.GetValue();
  ASSERT_EQ(1u, inputs.size());
  EXPECT_EQ("Built-in", inputs[0].name);
  EXPECT_EQ(1, inputs[0].direction);
  ASSERT_EQ(1u, outputs.size());
  EXPECT_EQ("Built-in", outputs[0].name);
  EXPECT_EQ(0, outputs[0].direction);
}

TEST_F(AudioDeviceServiceImpl2Test, SafeWrapperEventsReachTheServiceOnTheMainQueueWhileItLives) {
  auto routes =
      DeviceEventLog<AudioDeviceEventMessage, int32_t, int32_t>::Listen(kAudioRouteChangedEvent);
  auto types = DeviceEventLog<AudioDeviceEventMessage, int32_t>::Listen(
      kSystemVolumeTypeChangedEvent);
  // Events raised on the shared safe wrapper reach the service's listeners only after
  // SettleDeviceEvents. Volume type 2 is named kVoip in both the event text and the log.
  std::shared_ptr<AudioSystemApiSafeWrapper> wrapper = AudioSystemApiSafeWrapper::GetInstance();
  wrapper->OnAudioRouteChanged(kAudioRouteSpeakerPhone, kAudioRouteWiredHeadset);
  wrapper->OnVolumeTypeChanged(2);
  test::SettleDeviceEvents();
  ASSERT_EQ(1u, routes->events().size());
  EXPECT_EQ(2, std::get<2>(routes->events()[0]));
  ASSERT_EQ(1u, types->events().size());
  EXPECT_EQ("AudioDevice:volume type changed to kVoip", std::get<0>(types->events()[0]).text);
  EXPECT_TRUE(log_.HasLineContaining("Volume type change to kVoip"));

  // A gone service is no longer told.
  service_.reset();
  wrapper->OnAudioRouteChanged(kAudioRouteWiredHeadset, kAudioRouteEarPhone);
  test::SettleDeviceEvents();
  EXPECT_EQ(1u, routes->events().size());
}

TEST_F(AudioDeviceServiceImpl2Test, PropertiesChangesReportTheServicesOwnPreviousRecord) {
  auto changes = PropertiesEvents::Listen(kIODevicePropertiesChangedEvent);
  // Equal to what Init stored: reported all the same.
  service_->OnMicrophonePropertiesChanged(ServiceTestDevice("0", "ignored", 1), microphone_);
  const AudioDeviceInfo usb_mic = ServiceTestDevice("11", "USB Mic", 1);
  // The stored microphone record is now microphone_, so this reports microphone_ to usb_mic, then
  // stores usb_mic.
  service_->OnMicrophonePropertiesChanged(microphone_, usb_mic);
  const AudioDeviceInfo phones = ServiceTestDevice("12", "Phones", 0);
  service_->OnSpeakerPropertiesChanged(speaker_, phones);

  const std::vector<PropertiesEvents::Event> events = changes->events();
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ(std::get<0>(events[0]), std::get<1>(events[0]));
  EXPECT_EQ(microphone_, std::get<1>(events[0]).device);
  EXPECT_EQ(kAudioIOSourceRecorder, std::get<1>(events[0]).source);
  EXPECT_EQ(microphone_, std::get<0>(events[1]).device);
  EXPECT_EQ(usb_mic, std::get<1>(events[1]).device);
  EXPECT_EQ(speaker_, std::get<0>(events[2]).device);
  EXPECT_EQ(phones, std::get<1>(events[2]).device);
  EXPECT_EQ(kAudioIOSourcePlayer, std::get<1>(events[2]).source);
  // Only the two microphone reports log a "from: Recorder" line.
  EXPECT_EQ(2u, test::CountLinesWith(log_, "device properties from: Recorder"));

  // The new devices also land in the device slots of their side.
  EXPECT_EQ(usb_mic, AudioStatusRegistry::GetCaptureStatusSet()->capture_device.GetValue());
  EXPECT_EQ(phones, AudioStatusRegistry::GetPlayoutStatusSet()->playout_device.GetValue());
}

TEST_F(AudioDeviceServiceImpl2Test, VolumeTypeInEffectIsReportedForBothSides) {
  auto changes = PropertiesEvents::Listen(kIODevicePropertiesChangedEvent);
  // One volume type change gives two reports, microphone record first and then speaker, each
  // moving volume_type from -1 to 1.
  service_->OnSystemVolumeTypeChanged(0, 1);
  const std::vector<PropertiesEvents::Event> events = changes->events();
  ASSERT_EQ(2u, events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(-1, std::get<0>(events[i]).volume_type);
    EXPECT_EQ(1, std::get<1>(events[i]).volume_type);
  }
  EXPECT_EQ(microphone_, std::get<1>(events[0]).device);
  EXPECT_EQ(speaker_, std::get<1>(events[1]).device);
}

TEST_F(AudioDeviceServiceImpl2Test, RecordingKeepsThePlayerIdlingAndRefreshesBothSlots) {
  // Handing out the recorder sets the service as its listener, and the recorder is the microphone
  // manager's own.
  std::shared_ptr<PlatformAudioRecorder> recorder = service_->GetRecorder();
  EXPECT_EQ(microphones_->recorder(), recorder);
  EXPECT_EQ(1, microphones_->recorder()->set_listener_count());

  // The recorder's owner drives it from its own thread; the player wrapper
  // hears of it on the main queue.
  recorder->Start();
  Pass(0);
  EXPECT_EQ(std::vector<bool>{true}, speakers_->player()->idle_runs());
  EXPECT_EQ(microphone_, AudioStatusRegistry::GetCaptureStatusSet()->capture_device.GetValue());
  EXPECT_EQ(speaker_, AudioStatusRegistry::GetPlayoutStatusSet()->playout_device.GetValue());
  EXPECT_EQ(1u, AudioStatusRegistry::GetCaptureStatusSet()->capture_devices.GetValue().size());

  recorder->Stop();
  Pass(0);
  EXPECT_EQ((std::vector<bool>{true, false}), speakers_->player()->idle_runs());
  // Switches asked for on the main queue are posted too, so none overtakes
  // one asked for earlier elsewhere.
  recorder->Start();
  OnMainQueue([&recorder] { recorder->Stop(); });
  Pass(0);
  EXPECT_EQ((std::vector<bool>{true, false, true, false}), speakers_->player()->idle_runs());
  EXPECT_EQ(0, speakers_->player()->idle_runs_off_main_queue());
  // Each hand-out sets the listener again.
  service_->GetRecorder();
  EXPECT_EQ(2, microphones_->recorder()->set_listener_count());
}

// The real player wrapper's state machine is driven on the main queue alone:
// stopping the recorder right after its start, off the main queue, lands
// while the idle run's start result is still on its way to the machine.
TEST_F(AudioDeviceServiceImpl2Test, IdleRunOfTheRealPlayerFollowsARecorderDrivenElsewhere) {
  // The platform makers hand the real player wrapper a fake platform player whose starts and stops
  // are counted.
  const auto platform_player = std::make_shared<tamrel::test::FakePlatformPlayer>();
  PlatformAudioMakers makers;
  makers.audio_unit_player = [platform_player] {
    return std::shared_ptr<PlatformAudioPlayer>(platform_player);
  };
  SetPlatformAudioMakers(std::move(makers));
  const std::shared_ptr<AudioPlayerCommonWrapperImpl> player =
      AudioPlayerCommonWrapperImpl::Create();
  speakers_->SetPlayerForTest(player);
  std::shared_ptr<PlatformAudioRecorder> recorder = service_->GetRecorder();

  constexpr int kRounds = 5;
  // In each round, Stop follows Start at once. After settling, the wrapper's machine must be
  // stopped and the platform player not started, with one platform start and one stop per round.
  for (int round = 0; round < kRounds; ++round) {
    recorder->Start();
    recorder->Stop();
    test::SettleDeviceEvents();
    EXPECT_EQ(StateMachine::kStopped, player->machine_state_for_testing());
    EXPECT_FALSE(platform_player->IsStarted());
  }
  EXPECT_EQ(kRounds, platform_player->start_count());
  EXPECT_EQ(kRounds, platform_player->stop_count());

  // A recorder left running keeps the player running until it stops.
  recorder->Start();
  test::SettleDeviceEvents();
  EXPECT_EQ(StateMachine::kStarted, player->machine_state_for_testing());
  EXPECT_TRUE(platform_player->IsStarted());
  recorder->Stop();
  test::SettleDeviceEvents();
  EXPECT_EQ(StateMachine::kStopped, player->machine_state_for_testing());
  EXPECT_FALSE(platform_player->IsStarted());
  Calls switches;
  // The <= gives kRounds + 1 pairs: five rounds and the final start and stop, each logged as an
  // EnableIdleRun switch of true then false.
  for (int round = 0; round <= kRounds; ++round) {
    switches.push_back("true");
    switches.push_back("false");
  }
  EXPECT_EQ(switches, LoggedAfter("EnableIdleRun: "));
  // Clears the makers, so later tests do not get this fake player.
  SetPlatformAudioMakers({});
}

TEST_F(AudioDeviceServiceImpl2Test, RegistryMakesAndInitialisesTheServiceThroughTheSetter) {
  // The maker set here replaces the registry's default, and clearing it afterwards keeps later
  // registries on the default.
  SettableServiceFactory<AudioDeviceService>::Set(
      []() -> std::shared_ptr<AudioDeviceService> { return AudioDeviceServiceImpl2::Create(); });
  ServiceRegistry registry;
  std::shared_ptr<AudioDeviceService> first;
  std::shared_ptr<AudioDeviceService> second;
  // Two lookups of id 4 give one instance, distinct from the fixture's service. It was registered
  // with the fixture's fakes and initialised, as the fakes' AddObserver and Init calls show.
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<AudioDeviceService>(&registry, 4, first));
  ASSERT_TRUE(ServiceRegistry::GetOrCreate<AudioDeviceService>(&registry, 4, second));
  SettableServiceFactory<AudioDeviceService>::Set(nullptr);
  EXPECT_EQ(first, second);
  EXPECT_NE(service_, first);
  EXPECT_EQ((Calls{"AddObserver", "Init"}), microphones_->calls());
  EXPECT_EQ(microphone_, first->GetCurrentDevice(1));
}

}  // namespace
}  // namespace tamrel::audio
