// Device IO of the simulated hardware: IO procedures, the clock that runs
// their cycles, the device IO faults, the input sources and the output sinks.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>

#include "platform/audio_hw_sim/hardware.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/threading/thread.h"

namespace audio_hw_sim {

namespace {

// The output sink keeps this much of the newest output.
constexpr int kSinkSeconds = 10;
// WaitForCycles gives up after this long and then returns false, so a stuck device cannot block a
// waiting harness forever.
constexpr std::chrono::seconds kCycleWaitLimit{30};

// IO procedure IDs are integer keys cast to the pointer type, so casting back recovers the key
// used in io_procs_.
uintptr_t IOProcKey(AudioDeviceIOProcID id) {
  return reinterpret_cast<uintptr_t>(id);
}

// Rounds to the nearest microsecond: 512 frames at 48000 Hz is 512 * 1e6 / 48000 = 10666.67, so
// 10667 us. The negated test also turns a NaN rate, as well as zero or a negative one, into a zero
// duration.
base::TimeDelta FramesToTime(int64_t frames, Float64 rate) {
  if (!(rate > 0))
    return base::TimeDelta();
  return base::TimeDelta::FromMicroseconds(
      static_cast<int64_t>(std::llround(static_cast<double>(frames) * 1e6 / rate)));
}

// An AudioBufferList over `buffers` (interleaved floats, `channels` each).
class BufferListStorage {
 public:
  // Sizes the bytes for the header plus one AudioBuffer per buffer, with at least one entry even
  // for zero buffers. Each entry points into a vector in `buffers`, so those vectors must not be
  // resized while the list is in use. `channels` needs at least as many entries as `buffers`.
  BufferListStorage(std::vector<std::vector<float>>* buffers, const std::vector<UInt32>& channels)
      : bytes_(offsetof(AudioBufferList, mBuffers) +
                   std::max<size_t>(buffers->size(), 1) * sizeof(AudioBuffer),
               0) {
    list()->mNumberBuffers = static_cast<UInt32>(buffers->size());
    for (size_t i = 0; i < buffers->size(); ++i) {
      AudioBuffer& buffer = list()->mBuffers[i];
      buffer.mNumberChannels = channels[i];
      buffer.mDataByteSize = static_cast<UInt32>((*buffers)[i].size() * sizeof(float));
      buffer.mData = (*buffers)[i].data();
    }
  }
  AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(bytes_.data()); }

 private:
  std::vector<uint8_t> bytes_;  // new[] aligns for any object
};

// Shapes the input list an IO procedure gets.
void ApplyInputFaults(const IOFaults& faults, AudioBufferList* list) {
  if (faults.empty_input_list) {
    list->mNumberBuffers = 0;
    return;
  }
  if (list->mNumberBuffers == 0)
    return;
  AudioBuffer& first = list->mBuffers[0];
  if (faults.null_first_input_buffer)
    first.mData = nullptr;
  first.mDataByteSize -= std::min(faults.trim_first_input_bytes, first.mDataByteSize);
}

}  // namespace

// The host time is the tick's internal value times 1000. Only the sample and host fields are
// flagged valid, and the rate scalar is fixed at 1.0.
AudioTimeStamp Hardware::StampAt(int64_t sample_time, base::TimeTicks host_time) {
  AudioTimeStamp stamp{};
  stamp.mSampleTime = static_cast<Float64>(sample_time);
  stamp.mHostTime = static_cast<UInt64>(host_time.ToInternalValue()) * 1000;
  stamp.mRateScalar = 1.0;
  stamp.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
  return stamp;
}

// Due times are measured from this origin, so restarting the clock drops any earlier timing.
void Hardware::Pacing::Start(Float64 device_rate) {
  origin = base::TimeTicks::Now();
  rate = device_rate;
  frames_since_origin = 0;
  credit = 0;
}

// Due times come from the total frame count since the origin rather than from summed periods, so
// rounding never builds up. After two 512-frame cycles at 48000 Hz, Due(512) is origin + 1536
// frames = origin + 32000 us.
base::TimeTicks Hardware::Pacing::Due(UInt32 frames) const {
  return origin + FramesToTime(frames_since_origin + frames, rate);
}

// Fractional credit carries over between ticks. A delivery of 0.5 gives 0, 1, 0, 1 runs; a
// delivery of 2 gives two runs per tick; a negative delivery counts as 0. A stall throws away the
// credit, so no backlog is paid out when the stall ends.
int Hardware::Pacing::TakeRuns(const IOFaults& faults) {
  if (faults.stalled) {
    credit = 0;
    return 0;
  }
  credit += std::max(faults.delivery, 0.0);
  const int runs = static_cast<int>(credit);
  credit -= runs;
  return runs;
}

// On a rate change, the origin moves to the current position. Frames already played keep their
// old-rate timing, and later ones are timed at the new rate.
void Hardware::Pacing::End(UInt32 frames, Float64 device_rate) {
  frames_since_origin += frames;
  if (device_rate != rate) {
    origin += FramesToTime(frames_since_origin, rate);
    rate = device_rate;
    frames_since_origin = 0;
  }
}

// Null arguments are rejected before the device lookup, and an injected create error comes next.
// The procedure is registered as stopped until StartIOProc is called.
OSStatus Hardware::CreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* client_data,
                                  AudioDeviceIOProcID* id) {
  base::AutoLock lock(lock_);
  CountLocked(Call::kCreateIOProcID, kAnySelector);
  if (proc == nullptr || id == nullptr)
    return kAudioHardwareIllegalOperationError;
  Device* found = FindDeviceLocked(device);
  if (found == nullptr)
    return kAudioHardwareBadObjectError;
  if (found->io_faults.create_io_proc_error != 0)
    return found->io_faults.create_io_proc_error;
  const uintptr_t key = next_io_proc_id_++;
  io_procs_[key] = {device, proc, client_data, false};
  *id = reinterpret_cast<AudioDeviceIOProcID>(key);
  return kAudioHardwareNoError;
}

// Stopping first waits out any cycle in flight, so after this returns the procedure is not called
// again and its client data may go away. An unknown ID, or one that belongs to another device,
// erases nothing.
OSStatus Hardware::DestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) {
  base::AutoLock lock(lock_);
  CountLocked(Call::kDestroyIOProcID, kAnySelector);
  if (!StopProcLocked(device, id, lock))
    return kAudioHardwareIllegalOperationError;
  io_procs_.erase(IOProcKey(id));
  return kAudioHardwareNoError;
}

// Starting a second procedure on a device that is already ticking does not reset pacing, because
// StartClockLocked returns early.
OSStatus Hardware::StartIOProc(AudioObjectID device, AudioDeviceIOProcID id) {
  base::AutoLock lock(lock_);
  CountLocked(Call::kDeviceStart, kAnySelector);
  Device* owner = FindDeviceLocked(device);
  if (owner == nullptr)
    return kAudioHardwareBadObjectError;
  auto it = io_procs_.find(IOProcKey(id));
  if (it == io_procs_.end() || it->second.device != device)
    return kAudioHardwareIllegalOperationError;
  it->second.running = true;
  StartClockLocked(owner);
  return kAudioHardwareNoError;
}

OSStatus Hardware::StopIOProc(AudioObjectID device, AudioDeviceIOProcID id) {
  base::AutoLock lock(lock_);
  CountLocked(Call::kDeviceStop, kAnySelector);
  return StopProcLocked(device, id, lock) ? kAudioHardwareNoError
                                          : kAudioHardwareIllegalOperationError;
}

// `running` is cleared before the wait, so the next cycle's snapshot leaves this procedure out.
// The wait releases `held` until the cycle in flight ends.
bool Hardware::StopProcLocked(AudioObjectID device, AudioDeviceIOProcID id, base::AutoLock& held) {
  auto it = io_procs_.find(IOProcKey(id));
  if (it == io_procs_.end() || it->second.device != device)
    return false;
  it->second.running = false;
  auto owner = devices_.find(device);
  if (owner != devices_.end())
    WaitForCycleEndLocked(owner->second.get(), held);
  return true;
}

// The clock thread is created once per device and kept. `ticking` stops a second chain of cycles
// from being posted, and the first cycle is due one buffer after the start.
void Hardware::StartClockLocked(Device* device) {
  if (!device->clock) {
    device->clock = std::make_unique<base::Thread>("sim_hal_io");
    device->clock->Start();
  }
  if (device->ticking)
    return;
  device->ticking = true;
  device->pace.Start(RateLocked(device));
  PostCycleLocked(device, device->pace.Due(BufferFramesLocked(device)));
}

// A due time already past gives a zero delay, so a late cycle runs at once. The task carries the
// ID and serial rather than the pointer, so RunCycle can ignore it if the device was removed or
// replaced.
void Hardware::PostCycleLocked(Device* device, base::TimeTicks due) {
  const base::TimeDelta delay = std::max(due - base::TimeTicks::Now(), base::TimeDelta());
  device->clock->task_runner()->PostDelayedTask(
      FROM_HERE,
      base::BindOnce(&Hardware::RunCycle, base::Unretained(this), device->id, device->serial),
      delay);
}

// Clears every procedure on this device, then waits for a cycle in flight to end.
void Hardware::StopDeviceIOLocked(Device* device, base::AutoLock& held) {
  for (auto& [key, proc] : io_procs_) {
    if (proc.device == device->id)
      proc.running = false;
  }
  WaitForCycleEndLocked(device, held);
}

void Hardware::WaitForCycleEndLocked(Device* device, base::AutoLock&) {
  // A procedure stopping itself cannot wait for its own cycle.
  if (device->clock && device->clock->task_runner()->RunsTasksInCurrentSequence())
    return;
  // The wait releases lock_ and rechecks `in_cycle` on each wake from RunCycle's notify_all.
  cycle_ended_.wait(lock_.native(), [device] { return !device->in_cycle; });
}

void Hardware::RunCycle(AudioObjectID id, uint64_t serial) {
  base::AutoLock lock(lock_);
  auto it = devices_.find(id);
  // A task for a removed or re-added device has a stale serial and does nothing, which also ends
  // its chain of cycles.
  if (it == devices_.end() || it->second->serial != serial)
    return;
  Device* device = it->second.get();  // removal waits for a cycle to end
  const UInt32 frames = BufferFramesLocked(device);
  const base::TimeTicks due = device->pace.Due(frames);
  const base::TimeDelta period = FramesToTime(frames, device->pace.rate);
  // Each run is one buffer. A stall gives no runs, but pacing still moves on below, so the clock
  // keeps time.
  for (int runs = device->pace.TakeRuns(device->io_faults); runs > 0; --runs) {
    // The procedure list is rebuilt on each run, so a procedure stopped during an earlier run is
    // left out.
    std::vector<ProcCall> calls;
    for (const auto& [key, proc] : io_procs_) {
      if (proc.device == id && proc.running)
        calls.push_back({proc.proc, proc.client_data});
    }
    // Leaves the loop without counting a cycle, so waiters see no progress from an unplugged
    // device or one with no running procedures.
    if (!device->plugged || calls.empty())
      break;
    // Input is stamped one buffer earlier and output one buffer later. At total_frames 1024 with
    // 512 frames, the sample times are 512, 1024 and 1536. Every run in one tick uses the same
    // `due`.
    const AudioTimeStamp now = StampAt(device->total_frames, due);
    const AudioTimeStamp input_time = StampAt(device->total_frames - frames, due - period);
    const AudioTimeStamp output_time = StampAt(device->total_frames + frames, due + period);
    // The layouts and faults are copied here because the lock is released while the procedures
    // run.
    const std::vector<UInt32> input_channels = device->input_streams;
    const std::vector<UInt32> output_channels = device->output_streams;
    std::vector<std::vector<float>> input;
    FillInputLocked(device, frames, &input);
    std::vector<std::vector<float>> output;
    for (UInt32 channels : output_channels)
      output.emplace_back(static_cast<size_t>(frames) * channels, 0.0f);
    const IOFaults faults = device->io_faults;
    // This process's own part, without the other applications'.
    std::vector<std::vector<float>> own = output;
    // Set before unlocking so that any stop waits for this cycle.
    device->in_cycle = true;
    {
      // Released so that procedures can call back into Hardware.
      base::AutoUnlock unlock(lock_);
      // Each procedure gets zeroed output buffers; what they write is summed.
      std::vector<std::vector<float>> scratch = output;
      BufferListStorage input_list(&input, input_channels);
      BufferListStorage output_list(&scratch, output_channels);
      ApplyInputFaults(faults, input_list.list());
      for (const ProcCall& call : calls) {
        for (std::vector<float>& buffer : scratch)
          std::fill(buffer.begin(), buffer.end(), 0.0f);
        call.proc(id, &now, input_list.list(), &input_time, output_list.list(), &output_time,
                  call.client_data);
        // Output from OtherApplicationProc goes into the device mix but is left out of this
        // process's own part.
        const bool other = call.proc == &Hardware::OtherApplicationProc;
        for (size_t b = 0; b < output.size(); ++b) {
          for (size_t i = 0; i < output[b].size(); ++i) {
            output[b][i] += scratch[b][i];
            if (!other)
              own[b][i] += scratch[b][i];
          }
        }
      }
    }
    device->in_cycle = false;
    cycle_ended_.notify_all();
    // Only the first output stream is kept and tapped.
    if (!output.empty()) {
      KeepOutputLocked(device, output.front(), output_channels.front());
      TapSelfOutputLocked(device, own.front(), output_channels.front());
    }
    device->total_frames += frames;
    ++device->cycles;
    cycles_advanced_.notify_all();
  }
  // This is checked after the runs because a procedure may have stopped itself during the cycle.
  bool running = false;
  for (const auto& [key, proc] : io_procs_)
    running = running || (proc.device == id && proc.running);
  if (!device->plugged || !running) {
    // Cleared so that the next StartIOProc restarts pacing from that moment.
    device->ticking = false;
    return;
  }
  // The next buffer size is read again, so a change takes effect from the next cycle.
  device->pace.End(frames, RateLocked(device));
  PostCycleLocked(device, device->pace.Due(BufferFramesLocked(device)));
}

void Hardware::FillInputLocked(Device* device, UInt32 frames,
                               std::vector<std::vector<float>>* buffers) {
  // One zeroed buffer is made per input stream. Silence, and any frames a source cannot supply,
  // stay zero.
  for (UInt32 channels : device->input_streams)
    buffers->emplace_back(static_cast<size_t>(frames) * channels, 0.0f);
  if (buffers->empty())
    return;
  InputSource& source = device->input;
  switch (source.kind) {
    case InputSource::Kind::kSilence:
      return;
    case InputSource::Kind::kSine: {
      // At 1000 Hz and 48000 Hz the step is 2 * pi / 48, about 0.131 rad per frame.
      const double step = 2 * std::numbers::pi * source.frequency_hz / RateLocked(device);
      for (size_t b = 0; b < buffers->size(); ++b) {
        const UInt32 channels = device->input_streams[b];
        std::vector<float>& buffer = (*buffers)[b];
        for (UInt32 i = 0; i < frames; ++i) {
          const float value =
              source.amplitude *
              static_cast<float>(std::sin(step * static_cast<double>(source.sine_index + i)));
          // Every channel of a frame, and every buffer, gets the same value.
          std::fill_n(buffer.begin() + static_cast<ptrdiff_t>(i) * channels, channels, value);
        }
      }
      // The phase advances once per cycle, not once per buffer, so consecutive cycles join without
      // a gap.
      source.sine_index += frames;
      return;
    }
    case InputSource::Kind::kFed:
    case InputSource::Kind::kLoopback: {
      // Only the first buffer is filled. Pending holds interleaved frames of `pending_channels`
      // channels, and `c % from` maps them across: mono fed into stereo is duplicated, and stereo
      // into mono keeps the first channel.
      const UInt32 channels = device->input_streams.front();
      // Treating a zero channel count as 1 keeps the division below from dividing by zero.
      const size_t from = std::max<UInt32>(source.pending_channels, 1);
      const size_t available = (source.pending.size() - source.pending_read) / from;
      // With 300 pending frames and a 512-frame cycle, 300 frames are filled and the last 212 stay
      // silent.
      const size_t count = std::min<size_t>(frames, available);
      std::vector<float>& buffer = buffers->front();
      for (size_t i = 0; i < count; ++i) {
        for (UInt32 c = 0; c < channels; ++c)
          buffer[i * channels + c] = source.pending[source.pending_read + i * from + c % from];
      }
      source.pending_read += count * from;
      // The consumed front is compacted only once half or more has been read, which keeps the cost
      // of erasing amortised.
      if (source.pending_read * 2 >= source.pending.size()) {
        source.pending.erase(source.pending.begin(),
                             source.pending.begin() + static_cast<ptrdiff_t>(source.pending_read));
        source.pending_read = 0;
      }
      return;
    }
  }
}

void Hardware::KeepOutputLocked(Device* device, const std::vector<float>& mix, UInt32 channels) {
  // Only the default output device is recorded.
  if (speaker_recording_ &&
      device->id == DefaultDeviceLocked(kAudioHardwarePropertyDefaultOutputDevice)) {
    speaker_recording_->Append(mix, channels, static_cast<uint32_t>(RateLocked(device)));
  }
  device->output.insert(device->output.end(), mix.begin(), mix.end());
  // Ten seconds of samples: mono at 48000 Hz keeps 480000, and the oldest are dropped first.
  const size_t limit =
      static_cast<size_t>(kSinkSeconds * RateLocked(device)) * std::max<UInt32>(channels, 1);
  if (device->output.size() > limit) {
    device->output.erase(device->output.begin(),
                         device->output.end() - static_cast<ptrdiff_t>(limit));
  }
  if (device->input.kind == InputSource::Kind::kLoopback) {
    // Played now, heard on the input side one cycle later.
    if (device->input.pending_channels != channels) {
      device->input.pending.clear();
      device->input.pending_read = 0;
      device->input.pending_channels = channels;
    }
    device->input.pending.insert(device->input.pending.end(), mix.begin(), mix.end());
  }
}

// --- Harness: device IO ---

bool Hardware::SetInputSilence(AudioObjectID id) {
  base::AutoLock lock(lock_);
  Device* device = FindDeviceLocked(id);
  if (device == nullptr)
    return false;
  // A fresh source also drops any pending samples and the sine phase.
  device->input = InputSource();
  return true;
}

bool Hardware::SetInputSine(AudioObjectID id, double frequency_hz, float amplitude) {
  base::AutoLock lock(lock_);
  Device* device = FindDeviceLocked(id);
  if (device == nullptr)
    return false;
  // A fresh source also drops any fed or loopback samples.
  device->input = InputSource();
  device->input.kind = InputSource::Kind::kSine;
  device->input.frequency_hz = frequency_hz;
  device->input.amplitude = amplitude;
  return true;
}

bool Hardware::FeedInput(AudioObjectID id, const std::vector<float>& samples) {
  base::AutoLock lock(lock_);
  Device* device = FindDeviceLocked(id);
  // A device without input streams cannot take fed samples.
  if (device == nullptr || device->input_streams.empty())
    return false;
  InputSource& source = device->input;
  // Switching to fed input drops earlier state, and the channel count is fixed at this point.
  // Later calls append interleaved samples.
  if (source.kind != InputSource::Kind::kFed) {
    source = InputSource();
    source.kind = InputSource::Kind::kFed;
    source.pending_channels = device->input_streams.front();
  }
  source.pending.insert(source.pending.end(), samples.begin(), samples.end());
  return true;
}

std::vector<float> Hardware::TakeOutput(AudioObjectID id) {
  base::AutoLock lock(lock_);
  auto it = devices_.find(id);
  if (it == devices_.end())
    return {};
  // Hands over the kept output and leaves it empty, so a second call returns nothing until more
  // cycles run.
  return std::exchange(it->second->output, {});
}

int64_t Hardware::CycleCount(AudioObjectID id) {
  base::AutoLock lock(lock_);
  auto it = devices_.find(id);
  // An unknown device reports zero.
  return it == devices_.end() ? 0 : it->second->cycles;
}

bool Hardware::SetIOFaults(AudioObjectID id, const IOFaults& faults) {
  base::AutoLock lock(lock_);
  Device* device = FindDeviceLocked(id);
  if (device == nullptr)
    return false;
  // RunCycle reads the faults on each run, so the change takes effect on the next cycle.
  device->io_faults = faults;
  return true;
}

bool Hardware::WaitForCycles(AudioObjectID id, int64_t cycles) {
  base::AutoLock lock(lock_);
  // Woken by each counted cycle. Returns false on timeout, including when the device does not
  // exist.
  return cycles_advanced_.wait_for(lock_.native(), kCycleWaitLimit, [&] {
    auto it = devices_.find(id);
    return it != devices_.end() && it->second->cycles >= cycles;
  });
}

}  // namespace audio_hw_sim
