// The simulated audio hardware: one process-wide machine of audio devices
// behind the C interface of core_audio.h, and the harness through which tests
// reshape it.
//
// At process start the machine holds a default set of devices: a built-in
// output ("Simulated Speakers") and a built-in input ("Simulated
// Microphone"), each the default of its side, so the library runs without a
// harness. Tests call Reset first and then build what they need.
//
// Like a real machine it has a system folder that outlives the process (see
// system_folder.h), its root read from KELVORA_AUDIO_HW_ROOT when the machine
// is first made: while the plug-in folder holds the plug-in bundle, the
// virtual device is published; the default devices are stored there by UID
// whenever they change and restored when the machine is made. Tests run with
// an empty root (no system folder) unless they pass one to Reset.
//
// Threads: every operation may be called from any thread. One lock guards the
// machine; it is never held while a listener, IO procedure or audio-unit
// callback runs, nor while a call blocks by a fault. Making the machine starts
// no thread. Listeners run on the one notification thread, started with the
// first listener, IO procedures on each device's clock thread, audio
// units on a thread per unit, all paced by base::TimeTicks so that a virtual
// clock (base::test::ScopedVirtualClock) drives them.
#ifndef PLATFORM_AUDIO_HW_SIM_HARDWARE_H_
#define PLATFORM_AUDIO_HW_SIM_HARDWARE_H_

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/audio_hw_sim/audio_unit.h"
#include "platform/audio_hw_sim/core_audio_types.h"
#include "platform/audio_hw_sim/speaker_recording.h"
#include "platform/base/synchronization/lock.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/base/time/time.h"

namespace base {
class Thread;
}

namespace audio_hw_sim {

// The virtual device of the loopback plug-in: it accepts 16-byte writes to
// its nominal rate and hands what is played into its output to its input.
inline constexpr char kVirtualDeviceName[] = "PEMZ Audio Device";

// Data source codes ('ssrc') the simulated devices answer.
inline constexpr UInt32 kDataSourceInternalSpeaker = KELVORA_FOUR_CC('i', 's', 'p', 'k');
inline constexpr UInt32 kDataSourceInternalMicrophone = KELVORA_FOUR_CC('i', 'm', 'i', 'c');
inline constexpr UInt32 kDataSourceHeadphones = KELVORA_FOUR_CC('h', 'd', 'p', 'n');
inline constexpr UInt32 kDataSourceExternalMicrophone = KELVORA_FOUR_CC('e', 'm', 'i', 'c');

// The calls the harness counts.
enum class Call {
  kHasProperty,
  kIsPropertySettable,
  kGetPropertyDataSize,
  kGetPropertyData,
  kSetPropertyData,
  kAddPropertyListener,
  kRemovePropertyListener,
  kCreateIOProcID,
  kDestroyIOProcID,
  kDeviceStart,
  kDeviceStop,
};
// Counts every selector.
inline constexpr AudioObjectPropertySelector kAnySelector = 0;

// What an audio unit's render callback finds in its buffer before it writes.
inline constexpr int16_t kPlayoutMarkerSample = 0x5A5A;

// The audio-unit functions the harness logs and counts.
enum class UnitFunction {
  kInstanceNew,
  kSetProperty,
  kInitialize,
  kUninitialize,
  kStart,
  kStop,
  kDispose,
  kRender,  // counted, not logged
};

// One call of an audio unit's client, refused ones included.
struct UnitCall {
  bool operator==(const UnitCall&) const = default;

  int unit = 0;  // numbered from 1 in order of creation since Reset; 0: none made
  UnitFunction function = UnitFunction::kInstanceNew;
  AudioUnitPropertyID property = 0;
  AudioUnitScope scope = 0;
  AudioUnitElement element = 0;
  // UInt32 properties: the value; callbacks: 1 with a procedure, else 0;
  // stream formats: the channel count, with the rate in `rate`.
  uint64_t value = 0;
  Float64 rate = 0;
  OSStatus status = 0;
};

// Injected answers of audio units. Statuses of 0 inject nothing.
struct UnitFaults {
  OSStatus instance_new_error = 0;  // no unit is made
  // Property writes answered this way instead, by (id, scope, element).
  std::map<std::tuple<AudioUnitPropertyID, AudioUnitScope, AudioUnitElement>, OSStatus>
      set_property_errors;
  // The first `initialize_failures` initialisations answer `initialize_error`.
  OSStatus initialize_error = 0;
  int initialize_failures = 0;
  OSStatus start_error = 0;         // the unit does not start
  OSStatus stop_error = 0;          // the unit keeps running
  OSStatus uninitialize_error = 0;  // the unit stays as it was
  OSStatus dispose_error = 0;       // answered, yet the unit goes
  // AudioUnitRender answers `render_error` in the next `render_error_periods`
  // capture periods.
  OSStatus render_error = 0;
  int render_error_periods = 0;
};

// IO faults of one device. Stall and delivery pace its audio units and IO
// procedures alike: while stalled no period runs (time goes on, and running
// resumes at the next period after the stall); `delivery` is the share of the
// periods real time calls for that run (0.75 skips every fourth, 1.5 runs two
// every other period). The rest shape the input list IO procedures get.
struct IOFaults {
  bool stalled = false;
  double delivery = 1.0;
  bool empty_input_list = false;         // no buffer at all
  bool null_first_input_buffer = false;  // the first buffer's data pointer is null
  UInt32 trim_first_input_bytes = 0;     // the first buffer's byte count is that much short
  OSStatus create_io_proc_error = 0;     // AudioDeviceCreateIOProcID answers this instead
};

// Elements that carry a scope's mute and volume controls ('mute', 'volm',
// 'vold', 'vdb#'): the main element 0, the channel elements 1 and 2, or both.
enum class ControlElements { kNone, kMain, kChannels, kMainAndChannels };

struct DeviceConfig {
  // A device with `streams` channels per output (or input) stream buffer.
  static DeviceConfig Output(std::string name, std::string uid, std::optional<UInt32> transport,
                             std::vector<UInt32> streams = {2});
  static DeviceConfig Input(std::string name, std::string uid, std::optional<UInt32> transport,
                            std::vector<UInt32> streams = {1});
  static DeviceConfig Duplex(std::string name, std::string uid, std::optional<UInt32> transport);

  std::string name;
  std::string uid;
  std::optional<UInt32> transport_type = kAudioDeviceTransportTypeBuiltIn;  // none: absent
  std::vector<UInt32> input_streams;   // channels per input stream buffer; empty: no input
  std::vector<UInt32> output_streams;  // the same for output
  Float64 sample_rate = 48000;
  UInt32 buffer_frames = 512;
  std::optional<UInt32> input_data_source;
  std::optional<UInt32> output_data_source;
  UInt32 input_latency_frames = 0;
  UInt32 output_latency_frames = 0;
  ControlElements controls = ControlElements::kMain;
  Float32 volume = 0.5f;  // every volume element; dB follows linearly over the range
  AudioValueRange volume_range_db = {-64.0, 0.0};
};

// Faults of one property. Errors are answered by the call they name; the
// blocks make reads or writes of the property take that long (through the
// sleep function, see SetSleepFunction).
struct PropertyFaults {
  enum class SetMode {
    kApply,       // a write takes effect at once
    kIgnore,      // a write answers 0 and changes nothing
    kApplyLater,  // a write answers 0 and takes effect after `apply_delay`
  };
  OSStatus size_error = 0;
  OSStatus get_error = 0;
  OSStatus set_error = 0;
  // Writes answered as usual before `set_error` answers the later ones.
  uint32_t set_error_after = 0;
  OSStatus settable_error = 0;
  SetMode set_mode = SetMode::kApply;
  base::TimeDelta apply_delay;
  base::TimeDelta read_block;   // AudioObjectGetPropertyData takes this long
  base::TimeDelta write_block;  // AudioObjectSetPropertyData takes this long
};

class Hardware {
 public:
  // The process-wide machine; made on first use, never destroyed.
  static Hardware& Get();

  Hardware(const Hardware&) = delete;
  Hardware& operator=(const Hardware&) = delete;

  // Behind the C interface (core_audio.cc).
  Boolean HasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address);
  OSStatus IsPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress* address,
                              Boolean* settable);
  OSStatus GetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                               UInt32* size);
  OSStatus GetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                           UInt32* size, void* data);
  OSStatus SetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                           UInt32 size, const void* data);
  OSStatus AddPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                               AudioObjectPropertyListenerProc proc, void* client_data);
  OSStatus RemovePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                  AudioObjectPropertyListenerProc proc, void* client_data);
  OSStatus CreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* client_data,
                          AudioDeviceIOProcID* id);
  OSStatus DestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id);
  OSStatus StartIOProc(AudioObjectID device, AudioDeviceIOProcID id);
  OSStatus StopIOProc(AudioObjectID device, AudioDeviceIOProcID id);
  // Behind audio_unit.h (audio_unit.cc).
  AudioComponent FindComponent(AudioComponent previous, const AudioComponentDescription* desc);
  OSStatus NewUnit(AudioComponent component, AudioUnit* unit);
  OSStatus DisposeUnit(AudioUnit unit);
  OSStatus SetUnitProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                           AudioUnitElement element, const void* data, UInt32 size);
  OSStatus InitializeUnit(AudioUnit unit);
  OSStatus UninitializeUnit(AudioUnit unit);
  OSStatus StartUnit(AudioUnit unit);
  OSStatus StopUnit(AudioUnit unit);
  OSStatus RenderUnit(AudioUnit unit, UInt32 bus, UInt32 frames, AudioBufferList* list);

  // The audio service restarts, as the system's audio daemon does: the IO of
  // every device and audio unit stops, the plug-in folder is read again (the
  // virtual device published or withdrawn, a default it held moving away),
  // and the device-list listeners are notified once.
  void RestartAudioService();
  // The system folder's root; empty when the machine has none.
  std::string SystemRoot();

  // Harness: the machine.

  // Back to the default machine, silently: every device, IO procedure and
  // audio unit goes (their threads stopped), faults, modes, counters, the
  // unit log and the sleep function are cleared, notifications not yet
  // delivered are dropped; then the system folder is read as when the machine
  // is made. Reset() keeps the root read from the environment, Reset(root)
  // takes `root` (empty: none) until the next Reset.
  // Listener registrations stay: their owners may outlive a test.
  void Reset();
  void Reset(const std::string& root);
  // No device at all, silently (the default devices of Reset removed).
  void RemoveAllDevices();
  // Plugs a new device at the end of the device list and notifies 'dev#'. It
  // becomes the default of each side it has channels on that has no default.
  AudioObjectID AddDevice(const DeviceConfig& config);
  // The loopback device: 2 input and 2 output channels, virtual transport.
  AudioObjectID AddVirtualDevice();
  // Unplug takes the device off the list (its calls then answer
  // kAudioHardwareBadObjectError, its IO stops) and notifies 'dev#'; a default
  // it held moves to the first device with channels on that side (or 0) and
  // is notified. Plug puts it back at the end of the list.
  bool UnplugDevice(AudioObjectID device);
  bool PlugDevice(AudioObjectID device);
  // A permutation of the plugged devices; no notification.
  bool SetDeviceOrder(const std::vector<AudioObjectID>& devices);

  // Harness: changes a user makes. All but SetVolume notify.
  bool SetDefaultDevice(AudioObjectPropertyScope scope, AudioObjectID device);
  bool SetDataSource(AudioObjectID device, AudioObjectPropertyScope scope, UInt32 source);
  bool SetMute(AudioObjectID device, AudioObjectPropertyScope scope,
               AudioObjectPropertyElement element, bool mute);
  bool SetSampleRate(AudioObjectID device, Float64 rate);
  // Volume changes are not notified: the device layer polls them.
  bool SetVolume(AudioObjectID device, AudioObjectPropertyScope scope,
                 AudioObjectPropertyElement element, Float32 volume);

  // Harness: any property. Setting a value makes the property present (with
  // its selector's usual settable flag when it was missing) and notifies only
  // when asked. For the computed properties ('dev#', 'slay', 'sfmt') a raw
  // value replaces what they would answer, an empty one included.
  bool SetRawValue(AudioObjectID object, const AudioObjectPropertyAddress& address,
                   std::vector<uint8_t> bytes, bool notify = false);
  template <typename T>
  bool SetValue(AudioObjectID object, const AudioObjectPropertyAddress& address, const T& value,
                bool notify = false) {
    const auto* begin = reinterpret_cast<const uint8_t*>(&value);
    return SetRawValue(object, address, std::vector<uint8_t>(begin, begin + sizeof(T)), notify);
  }
  // A null text makes reads answer a null string.
  bool SetString(AudioObjectID object, const AudioObjectPropertyAddress& address,
                 std::optional<std::string> text);
  bool SetPropertyPresent(AudioObjectID object, const AudioObjectPropertyAddress& address,
                          bool present);
  bool SetPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                           bool settable);
  bool SetPropertyFaults(AudioObjectID object, const AudioObjectPropertyAddress& address,
                         const PropertyFaults& faults);
  // The value as stored, without counting a call; empty when absent.
  std::vector<uint8_t> RawValue(AudioObjectID object, const AudioObjectPropertyAddress& address);
  template <typename T>
  std::optional<T> Value(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    std::vector<uint8_t> bytes = RawValue(object, address);
    if (bytes.size() != sizeof(T))
      return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
  }
  // The 16-byte writes to the virtual device's nominal rate, in order.
  std::vector<std::pair<Float64, Float64>> NominalRateWrites(AudioObjectID device);

  // Harness: notifications.

  // Notifies the address's listeners without changing anything, as the audio
  // system sometimes does.
  bool Notify(AudioObjectID object, const AudioObjectPropertyAddress& address);

  // Late delivery: a notification queued before its listener was removed is
  // still delivered. Off: only registrations that still exist are called.
  void SetLateDelivery(bool late);
  // While paused, notifications are held back; Resume queues them in order.
  void PauseNotifications();
  void ResumeNotifications();
  // Between Begin and End, changes are gathered; End delivers one callback
  // per registration and object with every changed address it covers.
  void BeginCoalescing();
  void EndCoalescing();
  // Listener registrations on `object`, duplicates counted.
  size_t ListenerCount(AudioObjectID object);
  // Waits until every notification queued so far has been delivered and
  // every write applied later that is due by now has taken effect. This and
  // NotificationThreadId start the notification thread if need be.
  void FlushNotifications();
  base::PlatformThreadId NotificationThreadId();

  // Harness: call counters.
  int64_t CallCount(Call call, AudioObjectPropertySelector selector = kAnySelector);
  // Calls of any kind made on one thread.
  int64_t CallsOnThread(base::PlatformThreadId thread);
  void ResetCallCounts();

  // Harness: how a blocking fault waits. The default sleeps; tests under a
  // virtual clock move that clock instead. Null restores the default.
  void SetSleepFunction(std::function<void(base::TimeDelta)> sleep);

  // Harness: device IO. Input reaches the first input buffer (sine: every
  // buffer); the output sink keeps the mix of the first output buffer, at
  // most the last 10 s of it.
  bool SetInputSilence(AudioObjectID device);
  bool SetInputSine(AudioObjectID device, double frequency_hz, float amplitude);
  // Interleaved samples, played once after what was fed earlier; silence
  // when they run out.
  bool FeedInput(AudioObjectID device, const std::vector<float>& samples);
  std::vector<float> TakeOutput(AudioObjectID device);
  // IO cycles the device has run since it was made.
  int64_t CycleCount(AudioObjectID device);
  // Waits (without a timer of its own, up to 30 s of real time) until the
  // device has run `cycles` cycles; false when that did not happen.
  bool WaitForCycles(AudioObjectID device, int64_t cycles);
  bool SetIOFaults(AudioObjectID device, const IOFaults& faults);

  // Harness: the system mix, what a capture of the whole system's audio
  // hears. Other applications are the harness's: each plays a sine on every
  // channel into the default output device of the moment it starts, through
  // an IO procedure of its own there (so the device runs, and its sink and,
  // for the virtual device, its input hear it), and is part of the mix.
  // Numbered from 1; Reset stops them all.
  int StartOtherApplication(double frequency_hz, float amplitude);
  bool StopOtherApplication(int app);
  // A reader of the mix at its own rate and channel count, from now on: other
  // applications as they sound at the reader's position (its first frame is
  // the moment it was made, by the machine's clock), plus, unless
  // `exclude_self`, what this process plays into any output device after the
  // reader was made, device channels wrapping around the reader's (the same
  // rate is assumed; at most 10 s is kept unread). Reset drops readers.
  int AddSystemMixReader(Float64 rate, UInt32 channels, bool exclude_self);
  void RemoveSystemMixReader(int reader);
  // The reader's next `frames` frames, interleaved; empty for an unknown
  // reader.
  std::vector<float> ReadSystemMix(int reader, UInt32 frames);

  // Harness: audio units.

  // Faults for every unit made from now on, each with its own counts.
  void SetUnitFaults(const UnitFaults& faults);
  // Faults of one live unit, its counts started again; false when it is gone.
  bool SetUnitFaults(int unit, const UnitFaults& faults);
  std::vector<UnitCall> UnitCalls();
  int64_t UnitCallCount(UnitFunction function);
  int UnitsMade();
  // Periods a live unit has run (stalled or skipped ones not counted), and a
  // wait for them as WaitForCycles.
  int64_t UnitCycleCount(int unit);
  bool WaitForUnitCycles(int unit, int64_t cycles);
  // Waits until a live unit's clock has passed `periods` periods since it
  // was made, run or not.
  bool WaitForUnitPeriods(int unit, int64_t periods);
  // Waits until every running unit has run the periods due by now (the
  // callbacks of each included); false when that did not happen.
  bool WaitForRunningUnits();
  // True on a unit's thread while it runs its client's callbacks.
  static bool InClientCallback();
  // Real time (std::chrono::steady_clock, whatever clock the machine runs on)
  // a live unit's callbacks took, over how many periods.
  struct CallbackTime {
    int64_t periods = 0;
    int64_t real_ns = 0;
  };
  CallbackTime UnitCallbackTime(int unit);

 private:
  struct PropertyKey {
    AudioObjectPropertySelector selector;
    AudioObjectPropertyScope scope;
    AudioObjectPropertyElement element;
    auto operator<=>(const PropertyKey&) const = default;
  };
  struct Property {
    bool present = true;
    bool settable = false;
    bool is_text = false;
    bool raw_override = false;  // computed properties: answer `value` instead
    std::vector<uint8_t> value;
    std::optional<std::string> text;
    PropertyFaults faults;
    uint32_t writes = 0;  // writes that reached the property, for set_error_after
  };
  struct InputSource {
    enum class Kind { kSilence, kSine, kFed, kLoopback } kind = Kind::kSilence;
    double frequency_hz = 0;
    float amplitude = 0;
    int64_t sine_index = 0;
    std::vector<float> pending;  // fed or looped back, interleaved
    UInt32 pending_channels = 0;
    size_t pending_read = 0;
  };
  // When the periods of a device clock fall due.
  struct Pacing {
    void Start(Float64 device_rate);
    // When the next period of `frames` ends.
    base::TimeTicks Due(UInt32 frames) const;
    // How many periods to run now, under `faults`.
    int TakeRuns(const IOFaults& faults);
    // One period of `frames` passed; a new rate paces from here.
    void End(UInt32 frames, Float64 device_rate);

    base::TimeTicks origin;
    Float64 rate = 0;
    int64_t frames_since_origin = 0;
    double credit = 0;  // periods owed under a delivery fault
  };
  struct Device {
    AudioObjectID id = kAudioObjectUnknown;
    uint64_t serial = 0;  // tells a device from an earlier one with the same id
    bool plugged = true;
    bool is_virtual = false;
    std::map<PropertyKey, Property> properties;
    std::vector<UInt32> input_streams;
    std::vector<UInt32> output_streams;
    std::vector<std::pair<Float64, Float64>> rate_writes;
    // IO.
    InputSource input;
    std::vector<float> output;  // sink, oldest first
    std::unique_ptr<base::Thread> clock;
    bool ticking = false;
    bool in_cycle = false;
    Pacing pace;
    int64_t total_frames = 0;
    int64_t cycles = 0;
    IOFaults io_faults;
  };
  struct Unit {
    int number = 0;
    UnitFaults faults;
    int initialize_failures_left = 0;
    int render_failures_left = 0;
    UInt32 input_enabled = 0;
    UInt32 output_enabled = 1;
    AudioObjectID device = kAudioObjectUnknown;
    AURenderCallbackStruct render_callback{};
    AURenderCallbackStruct input_callback{};
    std::optional<AudioStreamBasicDescription> capture_format;  // output scope, element 1
    std::optional<AudioStreamBasicDescription> playout_format;  // input scope, element 0
    bool initialized = false;
    bool started = false;
    // Running.
    std::unique_ptr<base::Thread> thread;
    uint64_t run = 0;  // starts so far: a period posted by an earlier one is dropped
    uint64_t device_serial = 0;
    bool in_cycle = false;
    base::PlatformThreadId cycle_thread = 0;
    Pacing pace;
    int64_t sample_time = 0;
    int64_t periods = 0;
    int64_t cycles = 0;
    int64_t callback_ns = 0;
    // The capture period in progress, for AudioUnitRender.
    bool in_capture = false;
    std::vector<float> capture;  // the device's first input buffer
    UInt32 capture_channels = 0;
    UInt32 capture_frames = 0;
    OSStatus capture_status = 0;
  };
  struct IOProc {
    AudioObjectID device;
    AudioDeviceIOProc proc;
    void* client_data;
    bool running = false;
  };
  struct Registration {
    AudioObjectID object;
    PropertyKey key;
    AudioObjectPropertyListenerProc proc;
    void* client_data;
    bool operator==(const Registration&) const = default;
  };
  // One callback to make: a registration's procedure with the addresses of
  // one object it covers.
  struct Delivery {
    AudioObjectPropertyListenerProc proc;
    void* client_data;
    std::vector<PropertyKey> keys;
  };
  struct Batch {
    uint64_t generation;
    AudioObjectID object;
    std::vector<Delivery> deliveries;
  };
  struct Change {
    AudioObjectID object;
    PropertyKey key;
  };
  struct ProcCall {
    AudioDeviceIOProc proc;
    void* client_data;
  };
  struct OtherApplication {
    double frequency_hz = 0;
    float amplitude = 0;
    Float64 rate = 0;  // the device's when it started
    base::TimeTicks started;
    AudioObjectID device = kAudioObjectUnknown;
    AudioDeviceIOProcID proc = nullptr;
    int64_t played = 0;  // frames, the device's clock thread's
  };
  struct MixReader {
    Float64 rate = 0;
    UInt32 channels = 0;
    bool exclude_self = false;
    base::TimeTicks made;
    int64_t frames_read = 0;
    std::vector<float> self;  // this process's output not read yet, interleaved
    std::map<AudioObjectID, size_t> written;  // frames each device added past the read head
  };

  Hardware();
  ~Hardware() = delete;

  static PropertyKey KeyOf(const AudioObjectPropertyAddress& address);
  static DeviceConfig VirtualDeviceConfig();
  static AudioTimeStamp StampAt(int64_t sample_time, base::TimeTicks host_time);

  // Everything below runs under lock_ unless it says otherwise.
  base::Thread* NotificationThreadLocked();
  // The default devices, then the system folder of root_, silently.
  void BuildDefaultMachineLocked(base::AutoLock& held);
  // Publishes or withdraws the plug-in's device as the plug-in folder says;
  // true when the device list changed (not notified here).
  bool FollowPluginFolderLocked(base::AutoLock& held);
  void StoreDefaultsLocked();
  std::string UidLocked(AudioObjectID device);
  // Off the device list, its IO stopped, a default it held moved away
  // (notified).
  void UnplugLocked(Device* device, base::AutoLock& held, bool notify_list);
  // Back at the end of the list, taking a free default (notified).
  void PlugLocked(Device* device, bool notify_list);
  AudioObjectID AddDeviceLocked(const DeviceConfig& config, bool notify_list,
                                bool notify_defaults);
  void RemoveAllDevicesLocked(base::AutoLock& held,
                              std::vector<std::unique_ptr<base::Thread>>* clocks);
  // Plugged devices only.
  Device* FindDeviceLocked(AudioObjectID id);
  // The system object's or a plugged device's properties; null otherwise.
  std::map<PropertyKey, Property>* PropertiesLocked(AudioObjectID object);
  Property* FindPropertyLocked(AudioObjectID object, const PropertyKey& key,
                               PropertyKey* found_key = nullptr);
  Property* FindPresentPropertyLocked(AudioObjectID object, const PropertyKey& key,
                                      OSStatus* status, PropertyKey* found_key = nullptr);
  // The property a client call reaches, after the checks every call makes:
  // arguments (`out` is the call's output or input), object, presence and
  // the call's injected error (`fault`, none when null).
  Property* PropertyForCallLocked(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                  const void* out, OSStatus PropertyFaults::*fault,
                                  OSStatus* status, PropertyKey* found_key = nullptr);
  // The property the harness means: found as a client would, else made.
  Property* HarnessPropertyLocked(AudioObjectID object, const PropertyKey& key,
                                  PropertyKey* found_key);
  std::vector<uint8_t> ValueLocked(AudioObjectID object, const PropertyKey& key,
                                   const Property& property);
  Float64 RateLocked(Device* device);
  UInt32 BufferFramesLocked(Device* device);
  bool HasChannelsLocked(AudioObjectID device, AudioObjectPropertyScope scope);
  AudioObjectID DefaultDeviceLocked(AudioObjectPropertySelector selector);
  void SetDefaultLocked(AudioObjectPropertySelector selector, AudioObjectID device, bool notify);
  // A device takes the default of each side it has channels on that has none.
  void TakeFreeDefaultsLocked(AudioObjectID device, bool notify);
  void MoveDefaultsAwayLocked(AudioObjectID device);
  void ApplyLocked(AudioObjectID object, const PropertyKey& key, std::vector<uint8_t> bytes);
  void ApplyLater(uint64_t generation, AudioObjectID object, PropertyKey key,
                  std::vector<uint8_t> bytes);
  void CountLocked(Call call, AudioObjectPropertySelector selector);
  // Counts the call; then, outside the lock, waits out a blocking fault.
  void CountAndBlock(Call call, AudioObjectID object, const AudioObjectPropertyAddress* address);

  void NotifyLocked(AudioObjectID object, const PropertyKey& key);
  void QueueBatchLocked(AudioObjectID object, const std::vector<PropertyKey>& keys);
  void DeliverBatch(Batch batch);  // notification thread, without the lock

  void StartClockLocked(Device* device);
  // Stops the procedure `id` of `device`; false when it has none such.
  bool StopProcLocked(AudioObjectID device, AudioDeviceIOProcID id, base::AutoLock& held);
  // No procedure of the device runs once this returns (off its clock thread).
  void StopDeviceIOLocked(Device* device, base::AutoLock& held);
  void WaitForCycleEndLocked(Device* device, base::AutoLock& held);
  void PostCycleLocked(Device* device, base::TimeTicks due);
  void RunCycle(AudioObjectID device, uint64_t serial);  // clock thread, without the lock
  void FillInputLocked(Device* device, UInt32 frames, std::vector<std::vector<float>>* buffers);
  void KeepOutputLocked(Device* device, const std::vector<float>& mix, UInt32 channels);
  // This process's own part of a device's output, for the mix readers.
  void TapSelfOutputLocked(Device* device, const std::vector<float>& mix, UInt32 channels);
  static OSStatus OtherApplicationProc(AudioObjectID device, const AudioTimeStamp* now,
                                       const AudioBufferList* input,
                                       const AudioTimeStamp* input_time,
                                       AudioBufferList* output,
                                       const AudioTimeStamp* output_time, void* client_data);
  // Stops every other application (their procedures' cycles waited out).
  void StopOtherApplicationsLocked(base::AutoLock& held);

  // Audio units (hardware_units.cc). Takes lock_, finds the unit, answers an
  // injected `fault` (none when null) or else runs `body`, and logs the answer.
  OSStatus CallUnit(AudioUnit handle, UnitFunction function, OSStatus UnitFaults::*fault,
                    const std::function<OSStatus(Unit*, base::AutoLock&)>& body);
  // The rest under lock_.
  Unit* FindUnitLocked(AudioUnit unit);
  Unit* FindUnitLocked(int number);
  // Logs and counts a client call and gives back its status.
  OSStatus LogUnitCallLocked(const Unit* unit, UnitFunction function, OSStatus status,
                             UnitCall call = {});
  OSStatus ApplyUnitPropertyLocked(Unit* unit, AudioUnitPropertyID id, AudioUnitScope scope,
                                   AudioUnitElement element, const void* data, UInt32 size);
  OSStatus CheckUnitDeviceLocked(const Unit& unit, AudioObjectID device);
  void StopUnitLocked(Unit* unit, base::AutoLock& held);
  void RemoveAllUnitsLocked(base::AutoLock& held,
                            std::vector<std::unique_ptr<base::Thread>>* threads);
  void PostUnitCycleLocked(uintptr_t key, Unit* unit, base::TimeTicks due);
  void RunUnitCycle(uintptr_t key, uint64_t run);  // the unit's thread, without the lock
  // One period of a running unit; `device` may go while the lock is dropped.
  void RunUnitPeriodLocked(Unit* unit, AudioObjectID device_id, UInt32 frames,
                           const AudioTimeStamp& stamp);

  base::Lock lock_;
  std::condition_variable_any cycle_ended_;
  std::condition_variable_any cycles_advanced_;
  AudioObjectID next_device_id_ = 0;
  uint64_t next_device_serial_ = 1;
  std::map<PropertyKey, Property> system_properties_;
  std::map<AudioObjectID, std::unique_ptr<Device>> devices_;
  std::vector<AudioObjectID> device_order_;  // plugged devices, as 'dev#' lists them
  std::map<uintptr_t, IOProc> io_procs_;
  uintptr_t next_io_proc_id_ = 1;

  // Units by handle; handles are never reused, so a stale one is refused.
  std::map<uintptr_t, std::unique_ptr<Unit>> units_;
  uintptr_t next_unit_key_ = 1;
  int units_made_ = 0;
  UnitFaults unit_faults_;
  std::vector<UnitCall> unit_calls_;
  std::map<UnitFunction, int64_t> unit_call_counts_;

  std::vector<Registration> registrations_;
  std::unique_ptr<base::Thread> notification_thread_;  // made with the first need

  const std::string environment_root_;
  // What the default output device plays, when the environment asks.
  const std::unique_ptr<SpeakerRecording> speaker_recording_;
  std::string root_;
  AudioObjectID plugin_device_ = kAudioObjectUnknown;  // the plug-in's device, once published
  bool loading_ = false;                               // defaults are not stored while set
  uint64_t notification_generation_ = 0;  // Reset drops batches of older generations
  bool late_delivery_ = false;
  bool paused_ = false;
  std::vector<Batch> held_;
  int coalescing_depth_ = 0;
  std::vector<Change> gathered_;

  std::map<int, std::unique_ptr<OtherApplication>> other_apps_;
  int next_other_app_ = 1;
  std::map<int, MixReader> mix_readers_;
  int next_mix_reader_ = 1;

  std::map<std::pair<Call, AudioObjectPropertySelector>, int64_t> call_counts_;
  std::map<base::PlatformThreadId, int64_t> thread_call_counts_;
  std::function<void(base::TimeDelta)> sleep_;
};

}  // namespace audio_hw_sim

#endif  // PLATFORM_AUDIO_HW_SIM_HARDWARE_H_
