/*
 * Tests listener registration and notification delivery through the AudioObject listener entry
 * points against the shared Hardware instance. Each test resets the hardware and then registers a
 * RecordingListener through Listen. It triggers changes and calls FlushNotifications before
 * reading callbacks, so every posted delivery has run. The listener appends under its own mutex on
 * the notification thread, while the test thread reads copies. TearDown removes what Listen added
 * before resetting again.
 */
#include <mutex>
#include <vector>

#include "platform/audio_hw_sim/core_audio.h"
#include "platform/audio_hw_sim/hardware.h"

namespace audio_hw_sim {
namespace {

// What one listener saw: each callback with its thread and addresses.
class RecordingListener {
 public:
  struct Callback {
    // This is the thread that ran the procedure, checked against the test thread and the
    // notification thread.
    base::PlatformThreadId thread;
    AudioObjectID object;
    std::vector<AudioObjectPropertySelector> selectors;
  };

  // The client data is the RecordingListener passed in Add, so the procedure and this pointer
  // together identify the registration. Separate listeners never share a delivery. Only selectors
  // are copied, because the address array is valid only during the call.
  static OSStatus Proc(AudioObjectID object, UInt32 count,
                       const AudioObjectPropertyAddress* addresses, void* client_data) {
    auto* self = static_cast<RecordingListener*>(client_data);
    Callback callback{base::PlatformThread::CurrentId(), object, {}};
    for (UInt32 i = 0; i < count; ++i)
      callback.selectors.push_back(addresses[i].mSelector);
    // The lock guards only the append, because callbacks() reads from the test thread while
    // deliveries may still arrive.
    std::lock_guard lock(self->mutex_);
    self->callbacks_.push_back(callback);
    return 0;
  }

  OSStatus Add(AudioObjectID object, AudioObjectPropertyAddress address) {
    // Remove must pass the same procedure, this pointer and address, or the hardware refuses it as
    // unknown.
    return AudioObjectAddPropertyListener(object, &address, &Proc, this);
  }
  OSStatus Remove(AudioObjectID object, AudioObjectPropertyAddress address) {
    return AudioObjectRemovePropertyListener(object, &address, &Proc, this);
  }
  // A copy is returned, so the caller inspects it without holding the mutex.
  std::vector<Callback> callbacks() {
    std::lock_guard lock(mutex_);
    return callbacks_;
  }

 private:
  std::mutex mutex_;
  std::vector<Callback> callbacks_;
};

constexpr AudioObjectPropertyAddress kDevicesAddress{kAudioHardwarePropertyDevices,
                                                     kAudioObjectPropertyScopeGlobal, 0};
constexpr AudioObjectPropertyAddress kDefaultOutputAddress{
    kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0};

class SimHardwareNotificationsTest : public ::testing::Test {
 protected:
  // Hardware::Get() is shared by all tests, so a reset on both ends keeps state from leaking
  // between them.
  void SetUp() override { hw_.Reset(); }
  void TearDown() override {
    // Each registration made through Listen is removed before the reset; the returned status is
    // not checked.
    for (auto [object, address] : added_)
      listener_.Remove(object, address);
    hw_.Reset();
  }
  void Listen(AudioObjectID object, AudioObjectPropertyAddress address) {
    // A failed ASSERT returns only from this helper, and the registration is then not recorded in
    // added_.
    ASSERT_EQ(0, listener_.Add(object, address));
    added_.push_back({object, address});
  }

  Hardware& hw_ = Hardware::Get();
  RecordingListener listener_;
  std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>> added_;
};

TEST_F(SimHardwareNotificationsTest, DefaultOutputChangeIsDeliveredOnTheNotificationThread) {
  Listen(kAudioObjectSystemObject, kDefaultOutputAddress);
  const AudioObjectID headphones =
      hw_.AddDevice(DeviceConfig::Output("Headphones", "hp", kAudioDeviceTransportTypeUSB));
  hw_.FlushNotifications();
  // Adding a device without touching the default changes no watched property, so the flush
  // delivers nothing.
  EXPECT_TRUE(listener_.callbacks().empty());  // the speakers stay the default

  ASSERT_EQ(0, AudioObjectSetPropertyData(kAudioObjectSystemObject, &kDefaultOutputAddress, 0,
                                          nullptr, sizeof(headphones), &headphones));
  // Setting the same value again changes nothing and notifies nothing.
  ASSERT_EQ(0, AudioObjectSetPropertyData(kAudioObjectSystemObject, &kDefaultOutputAddress, 0,
                                          nullptr, sizeof(headphones), &headphones));
  hw_.FlushNotifications();
  const auto callbacks = listener_.callbacks();
  // There is exactly one callback: the first write changed the default, and the identical second
  // write did not.
  ASSERT_EQ(1u, callbacks.size());
  EXPECT_EQ(kAudioObjectSystemObject, callbacks[0].object);
  EXPECT_EQ(std::vector<AudioObjectPropertySelector>{kAudioHardwarePropertyDefaultOutputDevice},
            callbacks[0].selectors);
  // Delivery happens on the notification thread, never on the caller's thread.
  EXPECT_NE(base::PlatformThread::CurrentId(), callbacks[0].thread);
  EXPECT_EQ(hw_.NotificationThreadId(), callbacks[0].thread);
}

TEST_F(SimHardwareNotificationsTest, CoalescedChangesArriveAsOneCallback) {
  Listen(kAudioObjectSystemObject, kDevicesAddress);
  Listen(kAudioObjectSystemObject, kDefaultOutputAddress);
  // Both changes are recorded inside the scope and then merged into one batch for the system
  // object at EndCoalescing.
  hw_.BeginCoalescing();
  const AudioObjectID usb =
      hw_.AddDevice(DeviceConfig::Output("USB", "usb", kAudioDeviceTransportTypeUSB));
  ASSERT_TRUE(hw_.SetDefaultDevice(kAudioObjectPropertyScopeOutput, usb));
  hw_.EndCoalescing();
  hw_.FlushNotifications();
  auto callbacks = listener_.callbacks();
  ASSERT_EQ(1u, callbacks.size());
  // Selectors follow registration order, and devices was registered first, not change order.
  EXPECT_EQ((std::vector<AudioObjectPropertySelector>{kAudioHardwarePropertyDevices,
                                                      kAudioHardwarePropertyDefaultOutputDevice}),
            callbacks[0].selectors);

  // Without coalescing, unplugging the default gives two callbacks.
  ASSERT_TRUE(hw_.UnplugDevice(usb));
  hw_.FlushNotifications();
  callbacks = listener_.callbacks();
  ASSERT_EQ(3u, callbacks.size());
  EXPECT_EQ(std::vector<AudioObjectPropertySelector>{kAudioHardwarePropertyDevices},
            callbacks[1].selectors);
  EXPECT_EQ(std::vector<AudioObjectPropertySelector>{kAudioHardwarePropertyDefaultOutputDevice},
            callbacks[2].selectors);
}

// Volume writes send no notification here, but the data source, mute and sample rate writes each
// do. An explicit Notify adds a second mute entry even though nothing changed. The selectors are
// flattened across callbacks, so the check covers both content and order.
TEST_F(SimHardwareNotificationsTest, UserChangesNotifyButVolumeDoesNot) {
  const AudioObjectID speakers =
      hw_.AddDevice(DeviceConfig::Duplex("Built-in", "bi", kAudioDeviceTransportTypeBuiltIn));
  const AudioObjectPropertyScope out = kAudioObjectPropertyScopeOutput;
  Listen(speakers, {kAudioDevicePropertyDataSource, out, 0});
  Listen(speakers, {kAudioDevicePropertyMute, out, 0});
  Listen(speakers, {kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0});
  Listen(speakers, {kAudioDevicePropertyVolumeScalar, out, 0});
  ASSERT_TRUE(hw_.SetDataSource(speakers, out, kDataSourceHeadphones));
  ASSERT_TRUE(hw_.SetMute(speakers, out, 0, true));
  ASSERT_TRUE(hw_.SetSampleRate(speakers, 44100));
  ASSERT_TRUE(hw_.SetVolume(speakers, out, 0, 0.9f));
  ASSERT_TRUE(hw_.Notify(speakers, {kAudioDevicePropertyMute, out, 0}));  // no change at all
  hw_.FlushNotifications();
  std::vector<AudioObjectPropertySelector> seen;
  for (const auto& callback : listener_.callbacks())
    seen.insert(seen.end(), callback.selectors.begin(), callback.selectors.end());
  EXPECT_EQ((std::vector<AudioObjectPropertySelector>{
                kAudioDevicePropertyDataSource, kAudioDevicePropertyMute,
                kAudioDevicePropertyNominalSampleRate, kAudioDevicePropertyMute}),
            seen);
}

TEST_F(SimHardwareNotificationsTest, QueuedNotificationReachesARemovedListenerOnlyInLateMode) {
  // Each pass uses a fresh listener and pauses, so the device-list change is held. The listener is
  // then removed before resuming. Normal mode filters the held batch down to nothing, while late
  // mode still calls the removed listener. That call is still safe because the flush returns while
  // removed is in scope.
  for (bool late : {false, true}) {
    SCOPED_TRACE(late);
    RecordingListener removed;
    ASSERT_EQ(0, removed.Add(kAudioObjectSystemObject, kDevicesAddress));
    hw_.SetLateDelivery(late);
    hw_.PauseNotifications();
    const AudioObjectID id = hw_.AddDevice(DeviceConfig::Output("X", "x", std::nullopt));
    ASSERT_EQ(0, removed.Remove(kAudioObjectSystemObject, kDevicesAddress));
    hw_.ResumeNotifications();
    hw_.FlushNotifications();
    EXPECT_EQ(late ? 1u : 0u, removed.callbacks().size());
    // Unplugging restores the device list for the next pass; no listener is registered at that
    // point.
    hw_.UnplugDevice(id);
  }
}

TEST_F(SimHardwareNotificationsTest, RegistrationsAreCountedAndUnknownOnesRefused) {
  // Nothing is registered yet, so removing is refused as an illegal operation.
  EXPECT_EQ(kAudioHardwareIllegalOperationError,
            listener_.Remove(kAudioObjectSystemObject, kDevicesAddress));
  // Object 4242 is unknown, so the add is refused with the bad-object error and no registration is
  // stored.
  EXPECT_EQ(kAudioHardwareBadObjectError, listener_.Add(4242, kDevicesAddress));
  // Added twice, removed twice.
  ASSERT_EQ(0, listener_.Add(kAudioObjectSystemObject, kDevicesAddress));
  ASSERT_EQ(0, listener_.Add(kAudioObjectSystemObject, kDevicesAddress));
  EXPECT_EQ(2u, hw_.ListenerCount(kAudioObjectSystemObject));
  EXPECT_EQ(0, listener_.Remove(kAudioObjectSystemObject, kDevicesAddress));
  hw_.AddDevice(DeviceConfig::Output("X", "x", std::nullopt));
  hw_.FlushNotifications();
  // One of the two identical registrations remains, so the device change gives one callback.
  EXPECT_EQ(1u, listener_.callbacks().size());
  EXPECT_EQ(0, listener_.Remove(kAudioObjectSystemObject, kDevicesAddress));
  EXPECT_EQ(kAudioHardwareIllegalOperationError,
            listener_.Remove(kAudioObjectSystemObject, kDevicesAddress));
  // There are three adds under the devices selector: the refused one for object 4242 plus two
  // successes.
  EXPECT_EQ(3, hw_.CallCount(Call::kAddPropertyListener, kAudioHardwarePropertyDevices));
  // There are four removes: two refused calls plus two successful ones, since refused calls are
  // counted too.
  EXPECT_EQ(4, hw_.CallCount(Call::kRemovePropertyListener));
}

}  // namespace
}  // namespace audio_hw_sim
