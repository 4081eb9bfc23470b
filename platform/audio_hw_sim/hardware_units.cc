// Audio units of the simulated hardware: the HAL output component, the rules
// its units keep, their threads and periods, and the harness's unit faults,
// log and counters.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "platform/audio_hw_sim/hardware.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/threading/foreign_thread.h"
#include "platform/base/threading/thread.h"

namespace audio_hw_sim {

namespace {

// The only description FindComponent accepts, with zero flags and a zero mask.
constexpr AudioComponentDescription kHalOutput = {
    kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
// Client formats are 16-bit, signed, packed integer PCM only; IsClientFormat requires exactly
// these flags.
constexpr UInt32 kClientFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
// The upper bound on each harness wait; after it the wait returns false.
constexpr std::chrono::seconds kUnitWaitLimit{30};

// Set on a unit's thread only while client callbacks run, so InClientCallback answers for the
// calling thread alone.
thread_local bool in_client_callback = false;

// The one component the machine has.
AudioComponent HalOutputComponent() {
  // Only this static's address is used, as a non-null handle that NewUnit compares against.
  static char component;
  return reinterpret_cast<AudioComponent>(&component);
}

// The unit handles given out are units_ map keys cast to pointers, so this recovers the key.
uintptr_t UnitKey(AudioUnit unit) {
  return reinterpret_cast<uintptr_t>(unit);
}

template <typename T>
T Read(const void* data) {
  T value;
  // memcpy reads the caller's data without assuming it is aligned for T.
  std::memcpy(&value, data, sizeof(T));
  return value;
}

bool IsClientFormat(const AudioStreamBasicDescription& format) {
  // A frame is two bytes per channel, so 2 for mono and 4 for stereo; both the per-frame and
  // per-packet byte counts must equal it, with one frame per packet.
  const UInt32 frame_bytes = format.mChannelsPerFrame * 2;
  return format.mFormatID == kAudioFormatLinearPCM && format.mFormatFlags == kClientFormatFlags &&
         format.mBitsPerChannel == 16 &&
         (format.mChannelsPerFrame == 1 || format.mChannelsPerFrame == 2) &&
         format.mFramesPerPacket == 1 && format.mBytesPerFrame == frame_bytes &&
         format.mBytesPerPacket == frame_bytes && format.mSampleRate > 0;
}

AudioStreamBasicDescription DefaultClientFormat(Float64 rate) {
  // Fields in AudioStreamBasicDescription order: 4 bytes per packet, 1 frame per packet, 4 bytes
  // per frame, 2 channels, 16 bits, which gives stereo that passes IsClientFormat.
  return {rate, kAudioFormatLinearPCM, kClientFormatFlags, 4, 1, 4, 2, 16, 0};
}

// × 32768, rounded half away from zero, clamped.
int16_t ToInt16(float sample) {
  // 0.5 gives 16384; 1.0 gives 32768, which is clamped to 32767; -1.0 stays -32768; NaN becomes 0.
  const double scaled = std::round(static_cast<double>(sample) * 32768.0);
  if (std::isnan(scaled))
    return 0;
  return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

}  // namespace

// --- Behind the C interface ---

AudioComponent Hardware::FindComponent(AudioComponent previous,
                                       const AudioComponentDescription* desc) {
  // With a single component, any call continuing from a previous result ends the search.
  if (previous != nullptr || desc == nullptr)
    return nullptr;
  const bool match = desc->componentType == kHalOutput.componentType &&
                     desc->componentSubType == kHalOutput.componentSubType &&
                     desc->componentManufacturer == kHalOutput.componentManufacturer &&
                     desc->componentFlags == 0 && desc->componentFlagsMask == 0;
  return match ? HalOutputComponent() : nullptr;
}

// Fails with a parameter error for any other component or a null out, and with the injected
// instance_new_error before any unit exists; every result is logged.
OSStatus Hardware::NewUnit(AudioComponent component, AudioUnit* out) {
  base::AutoLock lock(lock_);
  if (component != HalOutputComponent() || out == nullptr)
    return LogUnitCallLocked(nullptr, UnitFunction::kInstanceNew, kAudio_ParamError);
  if (unit_faults_.instance_new_error != noErr)
    return LogUnitCallLocked(nullptr, UnitFunction::kInstanceNew, unit_faults_.instance_new_error);
  auto unit = std::make_unique<Unit>();
  // Unit numbers start at 1 because 0 stands for no unit in the call log.
  unit->number = ++units_made_;
  // The unit copies the faults current now, so a later SetUnitFaults(faults) reaches only units
  // made afterwards; both countdowns start from the copied counts.
  unit->faults = unit_faults_;
  unit->initialize_failures_left = unit_faults_.initialize_failures;
  unit->render_failures_left = unit_faults_.render_error_periods;
  const uintptr_t key = next_unit_key_++;
  *out = reinterpret_cast<AudioUnit>(key);
  Unit* made = unit.get();
  units_[key] = std::move(unit);
  return LogUnitCallLocked(made, UnitFunction::kInstanceNew, noErr);
}

OSStatus Hardware::DisposeUnit(AudioUnit handle) {
  // The unit's thread is moved out and joined only after lock_ is released, because a pending
  // RunUnitCycle on it must take lock_ to finish.
  std::unique_ptr<base::Thread> thread;  // joined without the lock
  base::AutoLock lock(lock_);
  Unit* unit = FindUnitLocked(handle);
  if (unit == nullptr)
    return LogUnitCallLocked(nullptr, UnitFunction::kDispose, kAudio_ParamError);
  // Disposal from the unit's own thread is refused, since that thread would have to join itself.
  if (unit->thread && unit->thread->task_runner()->RunsTasksInCurrentSequence())
    return LogUnitCallLocked(unit, UnitFunction::kDispose, kAudioUnitErr_CannotDoInCurrentContext);
  // Waits out any period in progress, so RunUnitCycle never holds a pointer to an erased unit.
  StopUnitLocked(unit, lock);
  thread = std::move(unit->thread);
  // The dispose fault only changes the returned status; the unit is removed either way.
  const OSStatus status = LogUnitCallLocked(unit, UnitFunction::kDispose, unit->faults.dispose_error);
  units_.erase(UnitKey(handle));
  base::AutoUnlock unlock(lock_);
  thread.reset();
  return status;
}

OSStatus Hardware::SetUnitProperty(AudioUnit handle, AudioUnitPropertyID id, AudioUnitScope scope,
                                   AudioUnitElement element, const void* data, UInt32 size) {
  base::AutoLock lock(lock_);
  UnitCall call;
  call.property = id;
  call.scope = scope;
  call.element = element;
  // The logged call keeps a summary chosen by the data's size: a UInt32-sized value as it is
  // (device IDs included), a callback struct as whether it has a procedure, and a stream format as
  // its channel count and rate. The summary is logged even for unknown handles.
  if (data != nullptr && size == sizeof(UInt32)) {
    call.value = Read<UInt32>(data);
  } else if (data != nullptr && size == sizeof(AURenderCallbackStruct)) {
    call.value = Read<AURenderCallbackStruct>(data).inputProc != nullptr;
  } else if (data != nullptr && size == sizeof(AudioStreamBasicDescription)) {
    const auto format = Read<AudioStreamBasicDescription>(data);
    call.value = format.mChannelsPerFrame;
    call.rate = format.mSampleRate;
  }
  Unit* unit = FindUnitLocked(handle);
  if (unit == nullptr)
    return LogUnitCallLocked(nullptr, UnitFunction::kSetProperty, kAudio_ParamError, call);
  // An injected error for this exact property, scope and element replaces the real change, which
  // then never happens; an entry of noErr is ignored.
  auto fault = unit->faults.set_property_errors.find({id, scope, element});
  const OSStatus status = fault != unit->faults.set_property_errors.end() && fault->second != noErr
                              ? fault->second
                              : ApplyUnitPropertyLocked(unit, id, scope, element, data, size);
  return LogUnitCallLocked(unit, UnitFunction::kSetProperty, status, call);
}

OSStatus Hardware::InitializeUnit(AudioUnit handle) {
  // Fails with initialize_error while initialize_failures_left counts down, so with 2 failures the
  // first two calls fail and the third proceeds. A repeat call on an initialized unit succeeds
  // with no checks. The device is checked again against the IO directions enabled at this point.
  return CallUnit(handle, UnitFunction::kInitialize, nullptr, [this](Unit* unit, base::AutoLock&) {
    if (unit->initialize_failures_left > 0 && unit->faults.initialize_error != noErr) {
      --unit->initialize_failures_left;
      return unit->faults.initialize_error;
    }
    if (unit->initialized)
      return noErr;
    if (unit->device == kAudioObjectUnknown)
      return kAudioUnitErr_FailedInitialization;
    if (const OSStatus status = CheckUnitDeviceLocked(*unit, unit->device); status != noErr)
      return status;
    const Float64 rate = RateLocked(FindDeviceLocked(unit->device));
    // Formats the client never set default to stereo 16-bit at the device's current rate.
    if (!unit->capture_format)
      unit->capture_format = DefaultClientFormat(rate);
    if (!unit->playout_format)
      unit->playout_format = DefaultClientFormat(rate);
    unit->initialized = true;
    return noErr;
  });
}

OSStatus Hardware::UninitializeUnit(AudioUnit handle) {
  return CallUnit(handle, UnitFunction::kUninitialize, &UnitFaults::uninitialize_error,
                  [this](Unit* unit, base::AutoLock& held) {
                    StopUnitLocked(unit, held);
                    unit->initialized = false;
                    return noErr;
                  });
}

// Starting requires initialization, and starting a running unit again does nothing. ++run makes
// any cycle task left from an earlier run stale, and device_serial lets later cycles notice when
// the device has been replaced.
OSStatus Hardware::StartUnit(AudioUnit handle) {
  return CallUnit(handle, UnitFunction::kStart, &UnitFaults::start_error,
                  [this, handle](Unit* unit, base::AutoLock&) {
                    if (!unit->initialized)
                      return kAudioUnitErr_Uninitialized;
                    if (unit->started)
                      return noErr;
                    Device* device = FindDeviceLocked(unit->device);
                    if (device == nullptr)
                      return kAudioUnitErr_InvalidPropertyValue;
                    unit->started = true;
                    ++unit->run;
                    unit->device_serial = device->serial;
                    // The thread is made on the first start and kept across stops and restarts
                    // until disposal.
                    if (!unit->thread) {
                      unit->thread = std::make_unique<base::Thread>(
                          "sim_au_" + std::to_string(unit->number));
                      unit->thread->Start();
                      // A device's audio thread is not the library's.
                      unit->thread->task_runner()->PostTask(
                          FROM_HERE, base::BindOnce(&base::MarkCurrentThreadForeign));
                    }
                    // Pacing restarts from the device rate on every start, and the first cycle is
                    // posted for the time pace gives for a buffer of the device's size.
                    unit->pace.Start(RateLocked(device));
                    PostUnitCycleLocked(UnitKey(handle), unit,
                                        unit->pace.Due(BufferFramesLocked(device)));
                    return noErr;
                  });
}

OSStatus Hardware::StopUnit(AudioUnit handle) {
  return CallUnit(handle, UnitFunction::kStop, &UnitFaults::stop_error,
                  [this](Unit* unit, base::AutoLock& held) {
                    StopUnitLocked(unit, held);
                    return noErr;
                  });
}

// Capture may be pulled only on bus 1 with input enabled, from inside the input callback on the
// thread running the cycle. The buffer must hold frames frames of the client format, and frames
// may not exceed the period's. An injected render error for this period is returned instead of
// data.
OSStatus Hardware::RenderUnit(AudioUnit handle, UInt32 bus, UInt32 frames, AudioBufferList* list) {
  base::AutoLock lock(lock_);
  Unit* unit = FindUnitLocked(handle);
  if (unit == nullptr)
    return LogUnitCallLocked(nullptr, UnitFunction::kRender, kAudio_ParamError);
  auto refuse = [&](OSStatus status) {
    return LogUnitCallLocked(unit, UnitFunction::kRender, status);
  };
  if (bus != 1 || !unit->input_enabled)
    return refuse(kAudioUnitErr_InvalidElement);
  if (!unit->in_capture || unit->cycle_thread != base::PlatformThread::CurrentId())
    return refuse(kAudioUnitErr_CannotDoInCurrentContext);
  if (unit->capture_status != noErr)
    return refuse(unit->capture_status);
  if (list == nullptr || list->mNumberBuffers < 1 || list->mBuffers[0].mData == nullptr)
    return refuse(kAudioUnitErr_InvalidParameter);
  const UInt32 channels = unit->capture_format->mChannelsPerFrame;
  // For 512 stereo frames this is 512 × 2 × 2 = 2048 bytes.
  const UInt32 bytes = frames * channels * static_cast<UInt32>(sizeof(int16_t));
  AudioBuffer& buffer = list->mBuffers[0];
  if (frames > unit->capture_frames || buffer.mDataByteSize < bytes)
    return refuse(kAudioUnitErr_TooManyFramesToProcess);
  // Client channel c hears device channel c, wrapping around a narrower device.
  const UInt32 from = std::max<UInt32>(unit->capture_channels, 1);
  auto* out = static_cast<int16_t*>(buffer.mData);
  for (UInt32 i = 0; i < frames; ++i) {
    for (UInt32 c = 0; c < channels; ++c)
      out[i * channels + c] = ToInt16(unit->capture[static_cast<size_t>(i) * from + c % from]);
  }
  buffer.mNumberChannels = channels;
  buffer.mDataByteSize = bytes;
  // Passing noErr here only logs the successful call.
  return refuse(noErr);
}

// --- Rules and running (under lock_) ---

OSStatus Hardware::CallUnit(AudioUnit handle, UnitFunction function, OSStatus UnitFaults::*fault,
                            const std::function<OSStatus(Unit*, base::AutoLock&)>& body) {
  // The shared path for control calls: an unknown handle gives a parameter error, a nonzero fault
  // named by the member pointer is returned without running body, and every outcome is logged.
  // body runs with lock_ held and receives the lock so it can wait on it.
  base::AutoLock lock(lock_);
  Unit* unit = FindUnitLocked(handle);
  if (unit == nullptr)
    return LogUnitCallLocked(nullptr, function, kAudio_ParamError);
  if (fault && unit->faults.*fault != noErr)
    return LogUnitCallLocked(unit, function, unit->faults.*fault);
  return LogUnitCallLocked(unit, function, body(unit, lock));
}

Hardware::Unit* Hardware::FindUnitLocked(AudioUnit handle) {
  auto it = units_.find(UnitKey(handle));
  return it == units_.end() ? nullptr : it->second.get();
}

Hardware::Unit* Hardware::FindUnitLocked(int number) {
  for (auto& [key, unit] : units_) {
    if (unit->number == number)
      return unit.get();
  }
  return nullptr;
}

// Every call is counted per function, but render calls, which come each period, are kept out of
// unit_calls_; calls on unknown handles are logged as unit 0.
OSStatus Hardware::LogUnitCallLocked(const Unit* unit, UnitFunction function, OSStatus status,
                                     UnitCall call) {
  ++unit_call_counts_[function];
  if (function != UnitFunction::kRender) {
    call.unit = unit ? unit->number : 0;
    call.function = function;
    call.status = status;
    unit_calls_.push_back(call);
  }
  return status;
}

OSStatus Hardware::ApplyUnitPropertyLocked(Unit* unit, AudioUnitPropertyID id,
                                           AudioUnitScope scope, AudioUnitElement element,
                                           const void* data, UInt32 size) {
  // Scopes past output, elements past 1 and null data are refused before the property is looked
  // at.
  if (scope > kAudioUnitScope_Output)
    return kAudioUnitErr_InvalidScope;
  if (element > 1)
    return kAudioUnitErr_InvalidElement;
  if (data == nullptr)
    return kAudio_ParamError;
  switch (id) {
    case kAudioOutputUnitProperty_EnableIO: {
      if (scope == kAudioUnitScope_Global)
        return kAudioUnitErr_InvalidScope;
      // EnableIO pairs the input scope with element 1 and the output scope with element 0; any
      // other pairing is an element error.
      if ((scope == kAudioUnitScope_Input) != (element == 1))
        return kAudioUnitErr_InvalidElement;
      if (size != sizeof(UInt32))
        return kAudioUnitErr_InvalidParameter;
      // IO directions and the device can change only while the unit is uninitialized.
      if (unit->initialized)
        return kAudioUnitErr_Initialized;
      (scope == kAudioUnitScope_Input ? unit->input_enabled : unit->output_enabled) =
          Read<UInt32>(data) != 0;
      return noErr;
    }
    case kAudioOutputUnitProperty_CurrentDevice: {
      if (scope != kAudioUnitScope_Global)
        return kAudioUnitErr_InvalidScope;
      if (size != sizeof(AudioObjectID))
        return kAudioUnitErr_InvalidParameter;
      if (unit->initialized)
        return kAudioUnitErr_Initialized;
      const auto device = Read<AudioObjectID>(data);
      // The device must have channels for each direction enabled at this moment; InitializeUnit
      // checks again with the directions enabled at that time.
      if (const OSStatus status = CheckUnitDeviceLocked(*unit, device); status != noErr)
        return status;
      unit->device = device;
      return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback:
      if (scope != kAudioUnitScope_Input)
        return kAudioUnitErr_InvalidScope;
      if (element != 0)
        return kAudioUnitErr_InvalidElement;
      if (size != sizeof(AURenderCallbackStruct))
        return kAudioUnitErr_InvalidParameter;
      // Stored as given; a null inputProc leaves playout without a callback, so
      // RunUnitPeriodLocked skips it.
      unit->render_callback = Read<AURenderCallbackStruct>(data);
      return noErr;
    case kAudioOutputUnitProperty_SetInputCallback:
      if (scope != kAudioUnitScope_Global)
        return kAudioUnitErr_InvalidScope;
      if (size != sizeof(AURenderCallbackStruct))
        return kAudioUnitErr_InvalidParameter;
      unit->input_callback = Read<AURenderCallbackStruct>(data);
      return noErr;
    case kAudioUnitProperty_StreamFormat: {
      if (scope == kAudioUnitScope_Global)
        return kAudioUnitErr_InvalidScope;
      if (size != sizeof(AudioStreamBasicDescription))
        return kAudioUnitErr_InvalidParameter;
      // The other two addresses are the device's sides.
      const bool capture = scope == kAudioUnitScope_Output && element == 1;
      const bool playout = scope == kAudioUnitScope_Input && element == 0;
      if (!capture && !playout)
        return kAudioUnitErr_PropertyNotWritable;
      const auto format = Read<AudioStreamBasicDescription>(data);
      if (!IsClientFormat(format))
        return kAudioUnitErr_FormatNotSupported;
      (capture ? unit->capture_format : unit->playout_format) = format;
      return noErr;
    }
    default:
      // kAUVoiceIOProperty_MuteOutput among them: voice-processing units only.
      return kAudioUnitErr_InvalidProperty;
  }
}

// The device must exist; NoConnection is returned when an enabled direction has no channels on it.
OSStatus Hardware::CheckUnitDeviceLocked(const Unit& unit, AudioObjectID device) {
  if (FindDeviceLocked(device) == nullptr)
    return kAudioUnitErr_InvalidPropertyValue;
  if ((unit.input_enabled && !HasChannelsLocked(device, kAudioObjectPropertyScopeInput)) ||
      (unit.output_enabled && !HasChannelsLocked(device, kAudioObjectPropertyScopeOutput)))
    return kAudioUnitErr_NoConnection;
  return noErr;
}

void Hardware::StopUnitLocked(Unit* unit, base::AutoLock&) {
  // Clearing started first makes the running cycle's current() check fail, so no further period or
  // post follows; the wait then lasts only until the period in progress ends.
  unit->started = false;
  // A callback stopping its own unit cannot wait for itself.
  if (unit->thread && unit->thread->task_runner()->RunsTasksInCurrentSequence())
    return;
  // The condition wait releases lock_ while it waits, so the cycle's thread can take the lock to
  // finish.
  cycle_ended_.wait(lock_.native(), [unit] { return !unit->in_cycle; });
}

// All units are stopped before any thread is moved out; the threads go to the caller, which joins
// them once it has released lock_.
void Hardware::RemoveAllUnitsLocked(base::AutoLock& held,
                                    std::vector<std::unique_ptr<base::Thread>>* threads) {
  for (auto& [key, unit] : units_)
    StopUnitLocked(unit.get(), held);
  for (auto& [key, unit] : units_) {
    if (unit->thread)
      threads->push_back(std::move(unit->thread));
  }
  units_.clear();
}

void Hardware::PostUnitCycleLocked(uintptr_t key, Unit* unit, base::TimeTicks due) {
  // A due time already past gives a zero delay; the task carries the unit's run, so a stop and
  // restart leave it stale.
  const base::TimeDelta delay = std::max(due - base::TimeTicks::Now(), base::TimeDelta());
  unit->thread->task_runner()->PostDelayedTask(
      FROM_HERE, base::BindOnce(&Hardware::RunUnitCycle, base::Unretained(this), key, unit->run),
      delay);
}

// Runs the periods pace grants, counts the cycle, and posts the next one if the unit is still in
// the same run on the same device. current() and the device are checked again after the periods
// because each period releases lock_ while callbacks run.
void Hardware::RunUnitCycle(uintptr_t key, uint64_t run) {
  base::AutoLock lock(lock_);
  auto it = units_.find(key);
  if (it == units_.end())
    return;
  Unit* unit = it->second.get();  // disposal waits for a period to end
  auto current = [&] { return unit->started && unit->run == run; };
  auto device_of = [&]() -> Device* {
    Device* device = FindDeviceLocked(unit->device);
    return device && device->serial == unit->device_serial ? device : nullptr;
  };
  Device* device = device_of();
  // A unit whose device went falls silent until it is started again.
  if (!current() || device == nullptr)
    return;
  const UInt32 frames = BufferFramesLocked(device);
  const base::TimeTicks due = unit->pace.Due(frames);
  // TakeRuns, given the device's IO faults, sets how many periods this cycle runs; each gets a
  // timestamp from the unit's sample time and the due time.
  for (int runs = unit->pace.TakeRuns(device->io_faults); runs > 0 && current(); --runs)
    RunUnitPeriodLocked(unit, unit->device, frames, StampAt(unit->sample_time, due));
  // periods counts runs of this task, while cycles counts periods actually run, so
  // WaitForUnitPeriods and WaitForUnitCycles can disagree.
  ++unit->periods;
  cycles_advanced_.notify_all();
  device = device_of();
  if (!current() || device == nullptr)
    return;
  unit->pace.End(frames, RateLocked(device));
  PostUnitCycleLocked(key, unit, unit->pace.Due(BufferFramesLocked(device)));
}

// Prepares capture for RenderUnit, runs the input callback and then the render callback with lock_
// released, and sends what playout produced to the device's kept output and to system-mix readers.
void Hardware::RunUnitPeriodLocked(Unit* unit, AudioObjectID device_id, UInt32 frames,
                                   const AudioTimeStamp& stamp) {
  Device* device = FindDeviceLocked(device_id);
  if (device == nullptr)
    return;
  const bool capture = unit->input_enabled && unit->input_callback.inputProc;
  const bool playout = unit->output_enabled && unit->render_callback.inputProc;
  if (capture) {
    std::vector<std::vector<float>> buffers;
    FillInputLocked(device, frames, &buffers);
    // Capture holds the first input stream's interleaved samples with its channel count; a device
    // without input gives one silent mono channel.
    unit->capture_channels = device->input_streams.empty() ? 1 : device->input_streams.front();
    unit->capture = buffers.empty() ? std::vector<float>(frames, 0.0f) : std::move(buffers.front());
    unit->capture_frames = frames;
    unit->capture_status = noErr;
    // While render_failures_left counts down, each period's capture carries render_error, which
    // RenderUnit returns.
    if (unit->render_failures_left > 0 && unit->faults.render_error != noErr) {
      --unit->render_failures_left;
      unit->capture_status = unit->faults.render_error;
    }
    unit->in_capture = true;
  }
  const UInt32 play_channels = playout ? unit->playout_format->mChannelsPerFrame : 0;
  // Playout starts filled with kPlayoutMarkerSample, and whatever the render callback leaves
  // unwritten plays as that value.
  std::vector<int16_t> played(static_cast<size_t>(frames) * play_channels, kPlayoutMarkerSample);
  // The callbacks are copied before unlocking, so a property change during the period cannot
  // change which ones this period calls.
  const AURenderCallbackStruct input_callback = unit->input_callback;
  const AURenderCallbackStruct render_callback = unit->render_callback;
  // Set before unlocking: in_cycle makes StopUnitLocked wait, and cycle_thread is what RenderUnit
  // checks its caller against.
  unit->in_cycle = true;
  unit->cycle_thread = base::PlatformThread::CurrentId();
  const auto callbacks_began = std::chrono::steady_clock::now();
  {
    base::AutoUnlock unlock(lock_);
    in_client_callback = true;
    AudioUnitRenderActionFlags flags = 0;
    if (capture)
      input_callback.inputProc(input_callback.inputProcRefCon, &flags, &stamp, 1, frames, nullptr);
    if (playout) {
      AudioBufferList list;
      list.mNumberBuffers = 1;
      list.mBuffers[0] = {play_channels, static_cast<UInt32>(played.size() * sizeof(int16_t)),
                          played.data()};
      flags = 0;
      render_callback.inputProc(render_callback.inputProcRefCon, &flags, &stamp, 0, frames, &list);
    }
    in_client_callback = false;
  }
  unit->callback_ns +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                           callbacks_began)
          .count();
  unit->in_capture = false;
  unit->in_cycle = false;
  cycle_ended_.notify_all();
  // After relocking, the device is looked up again, and output is kept only if it is still the
  // device the unit started on.
  device = FindDeviceLocked(device_id);
  if (playout && device && device->serial == unit->device_serial &&
      !device->output_streams.empty()) {
    // Device channel d plays client channel d, wrapping around a narrower client.
    const UInt32 channels = device->output_streams.front();
    std::vector<float> mix(static_cast<size_t>(frames) * channels);
    for (UInt32 i = 0; i < frames; ++i) {
      for (UInt32 d = 0; d < channels; ++d) {
        // Client channel d % play_channels feeds device channel d, scaled back by 32768, so 16384
        // plays as 0.5.
        mix[static_cast<size_t>(i) * channels + d] =
            static_cast<float>(played[static_cast<size_t>(i) * play_channels + d % play_channels]) /
            32768.0f;
      }
    }
    KeepOutputLocked(device, mix, channels);
    TapSelfOutputLocked(device, mix, channels);
  }
  unit->sample_time += frames;
  ++unit->cycles;
  cycles_advanced_.notify_all();
}

// --- Harness ---

void Hardware::SetUnitFaults(const UnitFaults& faults) {
  // Sets the faults copied into units made later; existing units keep their own.
  base::AutoLock lock(lock_);
  unit_faults_ = faults;
}

// Replaces one unit's faults and restarts both of its countdowns from the new counts; returns
// false when no unit has that number.
bool Hardware::SetUnitFaults(int number, const UnitFaults& faults) {
  base::AutoLock lock(lock_);
  Unit* unit = FindUnitLocked(number);
  if (unit == nullptr)
    return false;
  unit->faults = faults;
  unit->initialize_failures_left = faults.initialize_failures;
  unit->render_failures_left = faults.render_error_periods;
  return true;
}

std::vector<UnitCall> Hardware::UnitCalls() {
  base::AutoLock lock(lock_);
  // Returns a copy, so the caller can read it while units keep logging.
  return unit_calls_;
}

int64_t Hardware::UnitCallCount(UnitFunction function) {
  base::AutoLock lock(lock_);
  auto it = unit_call_counts_.find(function);
  return it == unit_call_counts_.end() ? 0 : it->second;
}

int Hardware::UnitsMade() {
  base::AutoLock lock(lock_);
  return units_made_;
}

int64_t Hardware::UnitCycleCount(int number) {
  base::AutoLock lock(lock_);
  Unit* unit = FindUnitLocked(number);
  return unit ? unit->cycles : 0;
}

// Waits up to kUnitWaitLimit for the unit to have run the given number of periods; returns false
// on timeout or when no unit has that number by then.
bool Hardware::WaitForUnitCycles(int number, int64_t cycles) {
  base::AutoLock lock(lock_);
  return cycles_advanced_.wait_for(lock_.native(), kUnitWaitLimit, [&] {
    Unit* unit = FindUnitLocked(number);
    return unit && unit->cycles >= cycles;
  });
}

// Returns the periods run together with the nanoseconds spent in callbacks, so callers can average
// them; gives a default CallbackTime for an unknown number.
Hardware::CallbackTime Hardware::UnitCallbackTime(int number) {
  base::AutoLock lock(lock_);
  Unit* unit = FindUnitLocked(number);
  return unit ? CallbackTime{unit->cycles, unit->callback_ns} : CallbackTime();
}

bool Hardware::WaitForUnitPeriods(int number, int64_t periods) {
  base::AutoLock lock(lock_);
  return cycles_advanced_.wait_for(lock_.native(), kUnitWaitLimit, [&] {
    Unit* unit = FindUnitLocked(number);
    return unit && unit->periods >= periods;
  });
}

// True once every started unit that has a thread on its still-current device is outside a period
// and has its next cycle due after the moment this call began; units whose device is gone are
// ignored. Returns false after kUnitWaitLimit.
bool Hardware::WaitForRunningUnits() {
  base::AutoLock lock(lock_);
  const base::TimeTicks now = base::TimeTicks::Now();
  return cycles_advanced_.wait_for(lock_.native(), kUnitWaitLimit, [&] {
    for (const auto& [key, unit] : units_) {
      if (!unit->started || !unit->thread)
        continue;
      Device* device = FindDeviceLocked(unit->device);
      if (device == nullptr || device->serial != unit->device_serial)
        continue;
      if (unit->in_cycle || unit->pace.Due(BufferFramesLocked(device)) <= now)
        return false;
    }
    return true;
  });
}

// Reads the calling thread's flag, so it is true only inside a unit callback running on that same
// thread.
bool Hardware::InClientCallback() {
  return in_client_callback;
}

}  // namespace audio_hw_sim
