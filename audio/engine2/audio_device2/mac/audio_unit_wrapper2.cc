/*
 * Drives one HAL output audio unit that captures on bus 1 and plays on bus 0, so a recorder and a
 * player share a device. Start reads the device's rate and channels, then creates, configures,
 * initializes and starts the unit; Stop tears it down in reverse, and a failure at any step goes
 * back through Stop. StartRecord, StopRecord, StartPlayout and StopPlayout set the enabled flags
 * and rebuild the unit when its buses must change. On the IO thread, the input callback renders
 * captured int16 into a reused buffer for the record sink, and the render callback fills the
 * output from the playout sink. Both callbacks feed a watchdog, whose abnormal reports are handled
 * on the audio API queue by restarting the unit. State shared with the IO thread lives in atomics;
 * the device info is under device_mutex_, and the playout sink and observer are under sink_mutex_.
 */
#include "audio/engine2/audio_device2/mac/audio_unit_wrapper2.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "audio/engine2/audio_device2/audio_device_events.h"
#include "audio/engine2/audio_device2/audio_device_log.h"
#include "audio/engine2/audio_device2/mac/core_audio_properties.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/strings/string_number_conversions.h"
#include "platform/base/threading/platform_thread.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel::audio {

namespace {

// Logs with the audio device tag and the caller's file and line.
#define UNIT_LOG(severity, format, ...) \
  LogPrintTaggedOnChange(severity, __FILE__, __LINE__, &kAudioDeviceLogTag, format, ##__VA_ARGS__)

// Picks the dispatch queue on which abnormal-device reports are handled.
constexpr uint32_t kAudioApiBizId = 100;
// Passed to the limiter that paces render failure reports.
constexpr int kRenderErrorIntervalMs = 2000;
// Up to three initialization attempts 100 ms apart, so a start can sleep for 200 ms.
constexpr int kInitializeAttempts = 3;
constexpr base::TimeDelta kInitializeRetryDelay = base::TimeDelta::FromMilliseconds(100);
// A device with this volume type gets one channel by default and has its voice output unmuted when
// capturing.
constexpr int32_t kVoipVolumeType = 2;
// A nominal rate at or below this is stored as 0, which CreateAudioUnit rejects.
constexpr double kMinSampleRate = 0.00001;
// The HAL output unit, which can also take input.
constexpr AudioComponentDescription kHalOutput = {
    kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
// AudioUnit elements of the two buses.
constexpr AudioUnitElement kPlayBus = 0;
constexpr AudioUnitElement kCaptureBus = 1;

constexpr char kInvalidProperty[] = "CreateAudioUnit failed. Invalid property.";
constexpr char kInstanceNewFailed[] = "AudioComponentInstanceNew failed";
constexpr char kNoUnitText[] = "audiounit not created.";

AudioDeviceResult Success() {
  return AudioDeviceResult();
}

AudioDeviceResult Failure(int64_t code, std::string message) {
  return AudioDeviceResult(code, std::move(message));
}

const char* Outcome(const AudioDeviceResult& result) {
  return result.code == 0 ? "successfully." : "failed.";
}

// Microseconds since `since`, used to time the sink calls.
int64_t ElapsedUs(base::TimeTicks since) {
  return (base::TimeTicks::Now() - since).InMicroseconds();
}

// Runs `task` on the audio API queue.
void PostToAudioApiQueue(base::OnceClosure task) {
  ThreadManager::GetDispatchQueue(kAudioApiBizId, -1)->PostTask(FROM_HERE, std::move(task));
}

}  // namespace

// weak_self_ lets the watchdog and posted tasks reach the wrapper without keeping it alive.
std::shared_ptr<AudioUnitWrapper2> MakeAudioUnitWrapper2() {
  std::shared_ptr<AudioUnitWrapper2> wrapper(new AudioUnitWrapper2());
  wrapper->weak_self_ = wrapper;
  return wrapper;
}

// Defaults until SetDeviceInfo: a player at 48000 Hz with volume type 1, which is not the voice
// type, so it gets 2 channels.
AudioUnitWrapper2::AudioUnitWrapper2()
    : capture_buffer_(std::make_unique<AudioBufferListHolder>(0)),
      render_error_limiter_(kRenderErrorIntervalMs) {
  device_.source = kAudioIOSourcePlayer;
  device_.sample_rate = 48000;
  device_.volume_type = 1;
  device_.channels = device_.volume_type == kVoipVolumeType ? 1 : 2;
}

AudioUnitWrapper2::~AudioUnitWrapper2() {
  // The unit's callbacks hold this object as their reference pointer, so Stop disposes the unit
  // here.
  Stop();
  DropWatchdog();
}

// --- Control ---

AudioDeviceResult AudioUnitWrapper2::Start(bool enable_record, bool enable_playout) {
  UNIT_LOG(kAudioDeviceLogInfo, "starting audiounit. enable_record=%d enable_playout=%d",
           enable_record, enable_playout);
  // A running unit is torn down so it can be rebuilt with the new choice of buses.
  if (state_.load() == kStarted)
    Stop();
  // A new watchdog before the unit runs: the callbacks read it without a lock.
  DropWatchdog();
  watchdog_ = MakeAudioIOWatchdog(weak_self_);
  // Overwrites the stored sample rate and channel count with what the device reports;
  // CreateAudioUnit then checks those values.
  ReadDeviceFormat();
  AudioDeviceResult result = CreateAudioUnit(enable_record, enable_playout);
  if (result.code == 0) {
    // The latencies follow the enabled flags, not the arguments.
    ReadLatencies();
    result = InitializeAudioUnit();
  }
  if (result.code == 0) {
    // Only a successful AudioOutputUnitStart moves the state to kStarted.
    if (const OSStatus status = AudioOutputUnitStart(unit_.load()); status != noErr)
      result = Failure(status, "start audio unit failed");
    else
      state_.store(kStarted);
  }
  // Stop disposes a half-built unit; when neither direction is enabled it also drops the watchdog,
  // which the next lines make again.
  if (result.code != 0)
    Stop();
  // A failed start is watched like a silent device, which retries it later.
  if (!watchdog_)
    watchdog_ = MakeAudioIOWatchdog(weak_self_);
  // The watchdog is given the device as read back, including its rate and channels.
  const AudioIODeviceInfo device = GetDeviceInfo();
  watchdog_->Start(device);
  UNIT_LOG(kAudioDeviceLogInfo, "start audiounit %s%s using sample_rate=%d channels=%d",
           Outcome(result), AudioDeviceResultToString(result).c_str(), device.sample_rate,
           device.channels);
  return result;
}

AudioDeviceResult AudioUnitWrapper2::Stop() {
  // Without a unit, only the bookkeeping below runs.
  if (AudioUnit unit = unit_.load()) {
    UNIT_LOG(kAudioDeviceLogInfo, "stopping audiounit.");
    // Only a started unit is stopped; its state then drops to kInitialized for the
    // uninitialization below.
    const bool was_started = state_.load() == kStarted;
    if (was_started) {
      if (const OSStatus status = AudioOutputUnitStop(unit); status != noErr)
        UNIT_LOG(kAudioDeviceLogWarning, "AudioOutputUnitStop failed. Code=%ld",
                 static_cast<long>(status));
      state_.store(kInitialized);
    }
    // A failed uninitialisation is not the stop's concern.
    if (state_.load() == kInitialized && AudioUnitUninitialize(unit) == noErr)
      state_.store(kNoUnit);
    // The instance is disposed whatever the earlier steps returned.
    if (const OSStatus status = AudioComponentInstanceDispose(unit); status != noErr)
      UNIT_LOG(kAudioDeviceLogWarning, "AudioComponentInstanceDispose failed. Code=%ld",
               static_cast<long>(status));
    // Callbacks still in flight load unit_ and return early once it is null.
    unit_.store(nullptr);
    // No callback runs any more: the IO thread's limiter is ours now.
    if (was_started)
      render_error_limiter_.Reset();
    UNIT_LOG(kAudioDeviceLogInfo, "stop audiounit successfully.");
  }
  // The watchdog stays while either direction is still enabled.
  if (!record_enabled_.load() && !playout_enabled_.load())
    DropWatchdog();
  // Whatever the uninitialization did, the wrapper ends with no unit and both callback timings at
  // zero, and the result is always success.
  state_.store(kNoUnit);
  record_callback_us_.store(0);
  playout_callback_us_.store(0);
  return Success();
}

void AudioUnitWrapper2::Restart() {
  // With nothing enabled there is nothing to restart.
  if (!record_enabled_.load() && !playout_enabled_.load())
    return;
  UNIT_LOG(kAudioDeviceLogInfo, "restart audiounit.");
  Stop();
  // Stop keeps the watchdog while a direction is enabled; dropping it here makes Start build a
  // fresh one.
  DropWatchdog();
  Start(record_enabled_.load(), playout_enabled_.load());
}

AudioDeviceResult AudioUnitWrapper2::StartRecord(std::weak_ptr<AudioUnitRecordSink> sink,
                                                 std::weak_ptr<AudioUnitEventObserver> observer) {
  // Returns without replacing the sink and observer when capture is already running.
  if (record_started_.load() && state_.load() == kStarted)
    return Success();
  record_sink_ = std::move(sink);
  record_observer_ = std::move(observer);
  record_enabled_.store(true);
  // A running playout unit is stopped so that Start rebuilds it with both buses.
  if (playout_enabled_.load() && state_.load() == kStarted)
    Stop();
  AudioDeviceResult result = Start(true, playout_enabled_.load());
  // Set even when Start fails; IsRecording still reads false then, because the state is not
  // kStarted, and a later StartRecord tries again.
  record_started_.store(true);
  return result;
}

AudioDeviceResult AudioUnitWrapper2::StopRecord() {
  // A second StopRecord does nothing.
  if (!record_enabled_.load())
    return Success();
  record_enabled_.store(false);
  Stop();
  record_started_.store(false);
  // Playout carries on through a rebuilt playout-only unit, whose result is returned.
  if (playout_enabled_.load())
    return Start(false, true);
  return Success();
}

AudioDeviceResult AudioUnitWrapper2::StartPlayout(std::weak_ptr<AudioUnitPlayoutSink> sink,
                                                  std::weak_ptr<AudioUnitEventObserver> observer) {
  if (playout_enabled_.load() && state_.load() == kStarted)
    return Success();
  {
    // Under sink_mutex_ because OnRender reads these on the IO thread.
    std::lock_guard<std::mutex> lock(sink_mutex_);
    playout_sink_ = std::move(sink);
    playout_observer_ = std::move(observer);
  }
  playout_enabled_.store(true);
  // A running capture unit is not reconfigured.
  if (record_started_.load() && state_.load() == kStarted)
    return Success();
  return Start(record_enabled_.load(), true);
}

AudioDeviceResult AudioUnitWrapper2::StopPlayout() {
  playout_enabled_.store(false);
  // A capture unit keeps running; its render callback plays silence.
  if (!(record_started_.load() && state_.load() == kStarted))
    Stop();
  return Success();
}

bool AudioUnitWrapper2::IsRecording() const {
  // Capture counts as running only while the unit is started and StartRecord has run.
  return state_.load() == kStarted && record_started_.load();
}

bool AudioUnitWrapper2::IsPlaying() const {
  return state_.load() == kStarted && playout_enabled_.load();
}

bool AudioUnitWrapper2::IsPlayoutOnly() const {
  // Reads the requested flags, not whether a unit is running.
  return playout_enabled_.load() && !record_enabled_.load();
}

void AudioUnitWrapper2::SetDeviceInfo(const AudioIODeviceInfo& device) {
  {
    std::lock_guard<std::mutex> lock(device_mutex_);
    // Takes effect at the next Start, where ReadDeviceFormat replaces its rate and channels.
    device_ = device;
  }
  UNIT_LOG(kAudioDeviceLogInfo, "set device properties: %s",
           AudioIODeviceInfoToString(device).c_str());
}

AudioIODeviceInfo AudioUnitWrapper2::GetDeviceInfo() const {
  std::lock_guard<std::mutex> lock(device_mutex_);
  return device_;
}

base::TimeDelta AudioUnitWrapper2::GetRecordCallbackDuration() const {
  // The duration of the last sink call; 0 after Stop or before any call.
  return base::TimeDelta::FromMicroseconds(record_callback_us_.load());
}

base::TimeDelta AudioUnitWrapper2::GetPlayoutCallbackDuration() const {
  return base::TimeDelta::FromMicroseconds(playout_callback_us_.load());
}

void AudioUnitWrapper2::DropWatchdog() {
  if (watchdog_) {
    watchdog_->Stop();
    watchdog_.reset();
  }
}

uint32_t AudioUnitWrapper2::DeviceId() const {
  // device.id must be a decimal number that fits in 32 bits; "abc" or "4294967296" both give 0,
  // which CreateAudioUnit refuses.
  uint64_t id = 0;
  if (!base::StringToUint64(GetDeviceInfo().device.id, &id) ||
      id > std::numeric_limits<uint32_t>::max())
    return 0;
  return static_cast<uint32_t>(id);
}

void AudioUnitWrapper2::ReadDeviceFormat() {
  const uint32_t id = DeviceId();
  double nominal_rate = 0;
  // Read from the global scope; a failed read leaves the rate at 0.
  if (GetDeviceNominalSampleRate(id, kAudioObjectPropertyScopeGlobal, &nominal_rate) != 0) {
    UNIT_LOG(kAudioDeviceLogWarning, "Failed to get device sample rate. %u", id);
    nominal_rate = 0;
  }
  // 44100.0 becomes 44100; 0 or a failed read stays 0.
  const auto rate = nominal_rate <= kMinSampleRate ? 0 : static_cast<int32_t>(nominal_rate);
  std::lock_guard<std::mutex> lock(device_mutex_);
  // Channels come from the output side for a player and from the input side for any other source.
  const AudioObjectPropertyScope scope = device_.source == kAudioIOSourcePlayer
                                             ? kAudioObjectPropertyScopeOutput
                                             : kAudioObjectPropertyScopeInput;
  uint32_t channels = 0;
  if (GetDeviceChannelCount(id, scope, &channels) != 0) {
    UNIT_LOG(kAudioDeviceLogWarning, "Failed to get device channel. %u", id);
    channels = 0;
  }
  device_.sample_rate = rate;
  // Clamped into 1..2, so a failed read (0) gives 1 and a six-channel device gives 2.
  device_.channels = static_cast<int32_t>(std::clamp<uint32_t>(channels, 1, 2));
  // Copies for the IO callbacks, which read them without the mutex.
  io_rate_.store(device_.sample_rate);
  io_channels_.store(device_.channels);
}

void AudioUnitWrapper2::ReadLatencies() {
  const uint32_t id = DeviceId();
  uint32_t latency = 0;
  // A failed read keeps the latency from the previous start.
  if (record_enabled_.load()) {
    if (const OSStatus status = GetDeviceLatencyMs(id, kAudioObjectPropertyScopeInput, &latency);
        status != 0)
      UNIT_LOG(kAudioDeviceLogWarning, "Failed to get hardware input delay time. err=%ld",
               static_cast<long>(status));
    else
      input_latency_ms_.store(latency);
  }
  if (playout_enabled_.load()) {
    if (const OSStatus status = GetDeviceLatencyMs(id, kAudioObjectPropertyScopeOutput, &latency);
        status != 0)
      UNIT_LOG(kAudioDeviceLogWarning, "Failed to get hardware output delay time. err=%ld",
               static_cast<long>(status));
    else
      output_latency_ms_.store(latency);
  }
}

AudioDeviceResult AudioUnitWrapper2::CreateAudioUnit(bool enable_record, bool enable_playout) {
  const AudioIODeviceInfo device = GetDeviceInfo();
  // Catches a rate of 0 left by ReadDeviceFormat and any channel count outside 1..2.
  if (device.sample_rate < 1 || device.channels < 1 || device.channels > 2)
    return Failure(-1, kInvalidProperty);
  AudioComponent component = AudioComponentFindNext(nullptr, &kHalOutput);
  if (component == nullptr)
    return Failure(-1, kInstanceNewFailed);
  AudioUnit unit = nullptr;
  if (const OSStatus status = AudioComponentInstanceNew(component, &unit); status != noErr)
    return Failure(status, kInstanceNewFailed);
  // Stored before configuring so that a failing step's Stop disposes it.
  unit_.store(unit);

  // Each step answers its failure's message, or nothing.
  const uint32_t id = DeviceId();
  // Passes the value's address and size, so the type of the argument decides the property's byte
  // size.
  auto set = [unit](AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
                    const auto& value) {
    return AudioUnitSetProperty(unit, property, scope, element, &value, sizeof(value));
  };
  // Disposes the unit and returns the step's status and message.
  auto failed = [this](OSStatus status, std::string message) {
    Stop();
    return Failure(status, std::move(message));
  };
  if (enable_record) {
    if (const OSStatus status = set(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input,
                                    kCaptureBus, UInt32{1});
        status != noErr)
      return failed(status, "enable capture bus of audio unit failed");
  }
  // The play bus is set on every create, to 0 when playout is not wanted.
  if (const OSStatus status = set(kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output,
                                  kPlayBus, UInt32{enable_playout ? 1u : 0u});
      status != noErr)
    return failed(status, "enable play bus of audio unit failed");
  // Checked after the bus setup, so a bad id still creates a unit, which failed() then disposes.
  if (id == 0)
    return failed(-1, "audiounit not created or device id is 0");
  if (const OSStatus status = set(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global,
                                  kCaptureBus, UInt32{id});
      status != noErr)
    return failed(status, "specify the device id to " + std::to_string(id) + " failed!");
  if (enable_playout) {
    // The callbacks get this object as their reference pointer.
    const AURenderCallbackStruct callback{&AudioUnitWrapper2::RenderCallback, this};
    if (const OSStatus status =
            set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, kPlayBus, callback);
        status != noErr)
      return failed(status, "set audio unit callback to play bus failed");
  }
  if (enable_record) {
    const AURenderCallbackStruct callback{&AudioUnitWrapper2::InputCallback, this};
    if (const OSStatus status = set(kAudioOutputUnitProperty_SetInputCallback,
                                    kAudioUnitScope_Global, kCaptureBus, callback);
        status != noErr)
      return failed(status, "set audio unit callback to capture bus failed");
  }
  const auto channels = static_cast<UInt32>(device.channels);
  // Packed, interleaved, signed 16-bit PCM; with 2 channels, a frame and a packet are each 4 bytes
  // and a packet holds one frame.
  const AudioStreamBasicDescription format{static_cast<Float64>(device.sample_rate),
                                           kAudioFormatLinearPCM,
                                           kAudioFormatFlagIsSignedInteger |
                                               kAudioFormatFlagIsPacked,
                                           channels * 2,
                                           1,
                                           channels * 2,
                                           channels,
                                           16,
                                           0};
  if (enable_record) {
    // The capture format goes on the output scope of bus 1, the side the application reads.
    if (const OSStatus status =
            set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, kCaptureBus, format);
        status != noErr)
      return failed(status, "set capture bus data format of audio unit failed");
  }
  if (enable_playout) {
    if (const OSStatus status =
            set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, kPlayBus, format);
        status != noErr)
      return failed(status, "set play bus data format of audio unit failed");
  }
  // A failure to unmute is only logged, and the start goes on.
  if (enable_record && device.volume_type == kVoipVolumeType &&
      set(kAUVoiceIOProperty_MuteOutput, kAudioUnitScope_Input, kPlayBus, UInt32{0}) != noErr)
    UNIT_LOG(kAudioDeviceLogWarning, "%s capture bus failed", "unmute");
  return Success();
}

AudioDeviceResult AudioUnitWrapper2::InitializeAudioUnit() {
  AudioUnit unit = unit_.load();
  if (unit == nullptr)
    return Failure(-1, kNoUnitText);
  OSStatus status = noErr;
  // Each failure but the last is logged and followed by a 100 ms sleep on the calling thread; the
  // last status is returned.
  for (int attempt = 1; attempt <= kInitializeAttempts; ++attempt) {
    status = AudioUnitInitialize(unit);
    if (status == noErr) {
      state_.store(kInitialized);
      return Success();
    }
    if (attempt < kInitializeAttempts) {
      // Every failure is told, the same code included.
      LogPrintTagged(kAudioDeviceLogWarning, __FILE__, __LINE__, &kAudioDeviceLogTag,
                     "Failed to initialize the audiounit. code=%ld", static_cast<long>(status));
      UNIT_LOG(kAudioDeviceLogWarning, "try audio unit initialization again...");
      base::PlatformThread::Sleep(kInitializeRetryDelay);
    }
  }
  return Failure(status, "initialize audio unit failed");
}

// --- Callbacks, on the unit's IO thread ---

OSStatus AudioUnitWrapper2::RenderCallback(void* ref, AudioUnitRenderActionFlags*,
                                           const AudioTimeStamp*, UInt32, UInt32,
                                           AudioBufferList* data) {
  // Failures stay inside OnRender; the unit always gets noErr.
  static_cast<AudioUnitWrapper2*>(ref)->OnRender(data);
  return noErr;
}

OSStatus AudioUnitWrapper2::InputCallback(void* ref, AudioUnitRenderActionFlags* flags,
                                          const AudioTimeStamp* stamp, UInt32 bus, UInt32 frames,
                                          AudioBufferList*) {
  // The list passed in is ignored, since OnInput renders into its own buffer.
  return static_cast<AudioUnitWrapper2*>(ref)->OnInput(flags, stamp, bus, frames);
}

void AudioUnitWrapper2::OnRender(AudioBufferList* data) {
  // With no unit or no usable first buffer, the buffer is left as it is.
  if (unit_.load() == nullptr || data == nullptr || data->mNumberBuffers == 0 ||
      data->mBuffers[0].mData == nullptr || data->mBuffers[0].mDataByteSize == 0)
    return;
  AudioBuffer& buffer = data->mBuffers[0];
  // With playout disabled, the device gets zeros.
  if (!playout_enabled_.load()) {
    std::memset(buffer.mData, 0, buffer.mDataByteSize);
    return;
  }
  const int32_t rate = io_rate_.load();
  const int32_t channels = io_channels_.load();
  // Playout feeds the watchdog only when capture is off; otherwise OnInput does.
  if (!record_enabled_.load() && watchdog_)
    watchdog_->OnAudioData(buffer.mData, buffer.mDataByteSize, rate, channels);
  std::shared_ptr<AudioUnitPlayoutSink> sink;
  // try_lock keeps the IO thread from waiting on a control thread that holds the mutex.
  if (sink_mutex_.try_lock()) {
    sink = playout_sink_.lock();
    sink_mutex_.unlock();
  }
  // Busy or gone, the device plays silence rather than what it held.
  if (!sink) {
    std::memset(buffer.mData, 0, buffer.mDataByteSize);
    return;
  }
  const base::TimeTicks start = base::TimeTicks::Now();
  sink->OnPlayoutData(rate, channels, buffer.mDataByteSize, buffer.mData);
  // Stored only when the sink was called.
  playout_callback_us_.store(ElapsedUs(start));
}

OSStatus AudioUnitWrapper2::OnInput(AudioUnitRenderActionFlags* flags,
                                    const AudioTimeStamp* stamp, UInt32 bus, UInt32 frames) {
  AudioUnit unit = unit_.load();
  if (unit == nullptr)
    return noErr;
  const int32_t rate = io_rate_.load();
  const int32_t channels = io_channels_.load();
  // For example, 2 channels × 512 frames × 2 bytes = 2048 bytes.
  const auto bytes = static_cast<uint32_t>(channels) * frames * 2;
  // The buffer grows as needed and is reused across callbacks.
  capture_buffer_->EnsureCapacity(bytes);
  AudioBufferList* list = capture_buffer_->list();
  list->mNumberBuffers = 1;
  // One interleaved buffer, given as channel count, byte size and data.
  list->mBuffers[0] = {static_cast<UInt32>(channels), bytes, capture_buffer_->data()};
  const OSStatus status = AudioUnitRender(unit, flags, stamp, bus, frames, list);
  // Called with every status, so that a success re-arms the error report.
  ReportRenderError(status);
  // A render failure is returned to the unit, and nothing reaches the sink.
  if (status != noErr)
    return status;
  const void* samples = list->mBuffers[0].mData;
  const uint32_t size = list->mBuffers[0].mDataByteSize;
  if (watchdog_ && record_enabled_.load())
    watchdog_->OnAudioData(samples, size, rate, channels);
  std::shared_ptr<AudioUnitRecordSink> sink = record_sink_.lock();
  if (sink && samples != nullptr) {
    const base::TimeTicks start = base::TimeTicks::Now();
    sink->OnRecordedData(rate, channels, samples, size);
    // Written after the sink returns, so a sink that reads it during its own call gets the
    // previous callback's duration.
    record_callback_us_.store(ElapsedUs(start));
  }
  return noErr;
}

void AudioUnitWrapper2::ReportRenderError(OSStatus status) {
  // A success re-arms reporting for the next failure.
  if (status == noErr) {
    render_error_reported_ = false;
    return;
  }
  // A run of failures yields at most one report, and only when the limiter allows one.
  if (!render_error_limiter_.Check() || render_error_reported_)
    return;
  render_error_reported_ = true;
  // The observer sees code -3; the unit's status stays in the inner result.
  if (std::shared_ptr<AudioUnitEventObserver> observer = record_observer_.lock())
    observer->OnError(-3, Failure(status, "audiounit render failed"),
                      "microphone can not capture data", GetDeviceInfo());
}

// --- The watchdog's reports ---

void AudioUnitWrapper2::OnAudioIOAbnormal(const AudioIODeviceInfo& device, bool restart_allowed) {
  // Handled on the audio API queue; the weak reference drops the report if the wrapper is gone by
  // then.
  PostToAudioApiQueue(base::BindOnce(
      [](const std::weak_ptr<AudioUnitWrapper2>& weak, const AudioIODeviceInfo& device,
         bool restart_allowed) {
        if (std::shared_ptr<AudioUnitWrapper2> self = weak.lock())
          self->HandleAbnormal(device, restart_allowed);
      },
      weak_self_, device, restart_allowed));
}

// Constant-energy reports are ignored.
void AudioUnitWrapper2::OnAudioIOEnergyConstant(const AudioIODeviceInfo&, bool) {}

void AudioUnitWrapper2::HandleAbnormal(const AudioIODeviceInfo& device, bool restart_allowed) {
  const AudioIODeviceInfo current = GetDeviceInfo();
  const bool record = record_enabled_.load();
  const bool playout = playout_enabled_.load();
  // A report for a device changed in between is stale.
  if (!(device == current) || !(record || playout) || !restart_allowed || !watchdog_)
    return;
  std::shared_ptr<AudioUnitEventObserver> observer;
  // With capture enabled, the record observer is told, even if playout is on too.
  if (record) {
    observer = record_observer_.lock();
  } else {
    std::lock_guard<std::mutex> lock(sink_mutex_);
    observer = playout_observer_.lock();
  }
  if (observer) {
    const char* text = record ? "may be a problem with the audio capture device"
                              : "may be a problem with the audio playback device";
    // -5 for capture and -6 for playout; the result code is 0, the message is empty, and the cause
    // is in the result text.
    observer->OnError(record ? -5 : -6, AudioDeviceResult(0, text), std::string(), current);
  }
  UNIT_LOG(kAudioDeviceLogWarning, "%s is abnormal. playout=%d record=%d",
           AudioIODeviceInfoToString(current).c_str(), playout, record);
  // Rebuilds the unit with the flags as they now stand.
  Restart();
  // Playout decides the source when both directions are enabled, unlike the observer choice above.
  const int32_t source = playout ? kAudioIOSourcePlayer : kAudioIOSourceRecorder;
  std::string text = playout ? "player device restarted." : "recorder device restarted.";
  // The restart event goes out on the main queue with the source, -1 and the text.
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(
                                      [](int32_t source, const std::string& text) {
                                        ListenerRegistry::Get(kAudioListeners)
                                            ->Publish(kDeviceRestartedEvent, std::string(),
                                                      source, int32_t{-1}, text);
                                      },
                                      source, std::move(text)));
}

}  // namespace tamrel::audio
