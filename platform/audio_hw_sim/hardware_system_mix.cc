// The machine's system mix: other applications playing into the default
// output device, this process's own output, and the readers a system-audio
// capture takes the mix through.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/audio_hw_sim/hardware.h"

namespace audio_hw_sim {

namespace {

// A reader that falls behind keeps at most this much of this process's
// output.
constexpr int kMixSeconds = 10;

float SineAt(double frequency_hz, float amplitude, int64_t index, Float64 rate) {
  return amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency_hz *
                                                 static_cast<double>(index) / rate));
}

}  // namespace

// Attaches a sine source to the current default output by registering OtherApplicationProc
// directly in io_procs_ under a fresh key, which also serves as its AudioDeviceIOProcID, then
// starting the device clock. Returns 0 when there is no default output with output streams;
// otherwise returns the number StopOtherApplication takes.
int Hardware::StartOtherApplication(double frequency_hz, float amplitude) {
  base::AutoLock lock(lock_);
  const AudioObjectID default_output = DefaultDeviceLocked(kAudioHardwarePropertyDefaultOutputDevice);
  Device* device = FindDeviceLocked(default_output);
  if (device == nullptr || device->output_streams.empty())
    return 0;
  auto app = std::make_unique<OtherApplication>();
  app->frequency_hz = frequency_hz;
  app->amplitude = amplitude;
  // The app plays at the device rate; ReadSystemMix recomputes its samples at each reader's rate
  // from the start time.
  app->rate = RateLocked(device);
  app->started = base::TimeTicks::Now();
  app->device = device->id;
  // Its own procedure, not a client call: the call counters stay as they are.
  const uintptr_t key = next_io_proc_id_++;
  io_procs_[key] = {device->id, &Hardware::OtherApplicationProc, app.get(), true};
  app->proc = reinterpret_cast<AudioDeviceIOProcID>(key);
  StartClockLocked(device);
  const int number = next_other_app_++;
  other_apps_[number] = std::move(app);
  return number;
}

bool Hardware::StopOtherApplication(int number) {
  // Declared outside the locked block so the app is destroyed only after lock_ is released.
  std::unique_ptr<OtherApplication> app;
  {
    base::AutoLock lock(lock_);
    auto it = other_apps_.find(number);
    if (it == other_apps_.end())
      return false;
    // No cycle of its procedure runs once this returns.
    StopProcLocked(it->second->device, it->second->proc, lock);
    // The procedure is stopped before its entry and the app are dropped, so no cycle can reach the
    // freed OtherApplication.
    io_procs_.erase(reinterpret_cast<uintptr_t>(it->second->proc));
    app = std::move(it->second);
    other_apps_.erase(it);
  }
  return true;
}

// Tears down every app as StopOtherApplication does, but the apps are destroyed while the caller
// still holds the lock.
void Hardware::StopOtherApplicationsLocked(base::AutoLock& held) {
  for (auto& [number, app] : other_apps_) {
    StopProcLocked(app->device, app->proc, held);
    io_procs_.erase(reinterpret_cast<uintptr_t>(app->proc));
  }
  other_apps_.clear();
}

// Writes the same sine value into every channel of every output buffer, continuing from played so
// the tone has no jumps between periods. A 4096-byte buffer with 2 channels holds 4096 / 4 / 2 =
// 512 frames; played advances by the largest frame count among the buffers.
OSStatus Hardware::OtherApplicationProc(AudioObjectID, const AudioTimeStamp*,
                                        const AudioBufferList*, const AudioTimeStamp*,
                                        AudioBufferList* output, const AudioTimeStamp*,
                                        void* client_data) {
  auto* app = static_cast<OtherApplication*>(client_data);
  if (output == nullptr || output->mNumberBuffers == 0)
    return 0;
  int64_t frames_played = 0;
  for (UInt32 b = 0; b < output->mNumberBuffers; ++b) {
    AudioBuffer& buffer = output->mBuffers[b];
    // A buffer reporting 0 channels is treated as mono, so the frame count never divides by zero.
    const UInt32 channels = std::max<UInt32>(buffer.mNumberChannels, 1);
    auto* samples = static_cast<float*>(buffer.mData);
    const int64_t frames = buffer.mDataByteSize / sizeof(float) / channels;
    for (int64_t i = 0; i < frames; ++i) {
      const float value = SineAt(app->frequency_hz, app->amplitude, app->played + i, app->rate);
      std::fill_n(samples + i * channels, channels, value);
    }
    frames_played = std::max(frames_played, frames);
  }
  app->played += frames_played;
  return 0;
}

// Adds this process's played mix into the self buffer of each reader that includes it, at that
// reader's write position for this device, so the outputs of several devices sum instead of
// queueing.
void Hardware::TapSelfOutputLocked(Device* device, const std::vector<float>& mix,
                                   UInt32 channels) {
  if (channels == 0)
    return;
  const size_t frames = mix.size() / channels;
  for (auto& [number, reader] : mix_readers_) {
    if (reader.exclude_self)
      continue;
    size_t& at = reader.written[device->id];
    // At 48000 Hz the limit is 10 × 48000 = 480000 frames; a chunk that would cross it is skipped
    // whole.
    const size_t limit = static_cast<size_t>(kMixSeconds * reader.rate);
    if (at + frames > limit)
      continue;  // the reader fell too far behind: this part is lost to it
    if (reader.self.size() < (at + frames) * reader.channels)
      reader.self.resize((at + frames) * reader.channels, 0.0f);
    // c % channels spreads a narrower mix over the reader, so a mono mix fills both channels of a
    // stereo reader.
    for (size_t i = 0; i < frames; ++i) {
      for (UInt32 c = 0; c < reader.channels; ++c)
        reader.self[(at + i) * reader.channels + c] += mix[i * channels + c % channels];
    }
    at += frames;
  }
}

int Hardware::AddSystemMixReader(Float64 rate, UInt32 channels, bool exclude_self) {
  base::AutoLock lock(lock_);
  const int number = next_mix_reader_++;
  MixReader& reader = mix_readers_[number];
  reader.rate = rate;
  reader.channels = std::max<UInt32>(channels, 1);
  reader.exclude_self = exclude_self;
  reader.made = base::TimeTicks::Now();
  return number;
}

void Hardware::RemoveSystemMixReader(int reader) {
  base::AutoLock lock(lock_);
  mix_readers_.erase(reader);
}

// Produces frames frames of the mix: the other applications' tones recomputed at the reader's
// rate, plus whatever this process's output has queued for the reader, which is then consumed.
std::vector<float> Hardware::ReadSystemMix(int number, UInt32 frames) {
  base::AutoLock lock(lock_);
  auto found = mix_readers_.find(number);
  if (found == mix_readers_.end())
    return {};
  MixReader& reader = found->second;
  const size_t channels = reader.channels;
  std::vector<float> out(static_cast<size_t>(frames) * channels, 0.0f);
  for (const auto& [app_number, app] : other_apps_) {
    // The app's sample at the reader's first frame, by the machine's clock.
    const int64_t offset = std::llround((reader.made - app->started).InSecondsF() * reader.rate);
    for (UInt32 i = 0; i < frames; ++i) {
      const int64_t index = reader.frames_read + i + offset;
      if (index < 0)
        continue;
      const float value = SineAt(app->frequency_hz, app->amplitude, index, reader.rate);
      for (size_t c = 0; c < channels; ++c)
        out[i * channels + c] += value;
    }
  }
  const size_t own = std::min(out.size(), reader.self.size());
  for (size_t i = 0; i < own; ++i)
    out[i] += reader.self[i];
  reader.self.erase(reader.self.begin(), reader.self.begin() + static_cast<ptrdiff_t>(own));
  // Write positions move back by the frames consumed, never below zero, so later taps land right
  // after what is still queued.
  for (auto& [device, at] : reader.written)
    at -= std::min<size_t>(at, frames);
  reader.frames_read += frames;
  return out;
}

}  // namespace audio_hw_sim
