/*
 * Generates capture blocks and takes playout buffers for tests of the code that drives the
 * devices, through FakePlatformRecorder and FakePlatformPlayer, which get their start, stop and
 * event reports from FakeDeviceEvents. Each class keeps its settings under mutex_, takes a
 * snapshot there, and calls its sink or source only after that lock is released, while a second
 * mutex keeps whole deliveries or requests in order. Clock-driven pumping runs DuePeriods on
 * pumped_until_, which Start resets, so DeliverDue and RequestDue count whole periods since Start
 * or since the previous call.
 */
#include "testing/audio/fake_platform_audio_io.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace tamrel::test {

using audio::AudioIODeviceInfo;

namespace {

// The pointer goes through uintptr_t, so the identity is a 64-bit value on any platform.
uint64_t AddressOf(const void* object) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

// Whole periods of `period` from `*since` to now; moves `*since` on by them.
int64_t DuePeriods(base::TimeTicks* since, base::TimeDelta period) {
  const base::TimeTicks now = base::TimeTicks::Now();
  // A non-positive period, or a clock that reads earlier than `*since`, yields no periods and
  // leaves `*since` unchanged.
  if (period <= base::TimeDelta() || now < *since)
    return 0;
  // Integer division drops a partial period, and `*since` moves on only by whole periods, so the
  // remainder carries over: with a 10 ms period and 25 ms elapsed, due is 2, `*since` moves on 20
  // ms, and the other 5 ms count toward the next call.
  const int64_t due = (now - *since).InMicroseconds() / period.InMicroseconds();
  *since = *since + period * due;
  return due;
}

}  // namespace

AudioIODeviceInfo FakeDeviceInfo(int32_t source, int32_t sample_rate, int32_t channels,
                                 int32_t device_type, const std::string& name) {
  AudioIODeviceInfo info;
  info.source = source;
  info.sample_rate = sample_rate;
  info.channels = channels;
  // The device's id is the one-character string "1", and its third field is 1 for the recorder
  // source and 0 for any other.
  info.device = audio::AudioDeviceInfo{std::string(1, '1'), name,
                                       source == audio::kAudioIOSourceRecorder ? 1 : 0,
                                       device_type, -1, false};
  return info;
}

FakePlatformRecorder::FakePlatformRecorder(int32_t sample_rate, int32_t channels,
                                           int32_t block_ms)
    : FakeDeviceEvents(FakeDeviceInfo(audio::kAudioIOSourceRecorder, sample_rate, channels)),
      sample_rate_(sample_rate),
      channels_(channels),
      block_ms_(block_ms) {}

FakePlatformRecorder::~FakePlatformRecorder() = default;

void FakePlatformRecorder::Start() {
  // A scripted failure leaves the pumping mark untouched; on success the mark restarts at now, so
  // DeliverDue counts only blocks that fall due after Start.
  if (!StartDevice())
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  pumped_until_ = base::TimeTicks::Now();
}

void FakePlatformRecorder::Stop() {
  StopDevice();
}

void FakePlatformRecorder::SetDataSink(std::weak_ptr<audio::AudioRecorderDataSink> sink) {
  // The counter is atomic, so it is bumped before the lock is taken; every call counts, even one
  // that passes an expired pointer.
  ++set_data_sink_count_;
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

void FakePlatformRecorder::SetObserver(std::weak_ptr<audio::AudioRecorderObserver> observer) {
  StoreObserver(std::move(observer));
}

void FakePlatformRecorder::SetDeviceInfo(const AudioIODeviceInfo& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_info_ = device;
}

AudioIODeviceInfo FakePlatformRecorder::device_info() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_info_;
}

void FakePlatformRecorder::SetSine(double frequency, int16_t left_amplitude,
                                   int16_t right_amplitude) {
  std::lock_guard<std::mutex> lock(mutex_);
  frequency_ = frequency;
  amplitude_[0] = left_amplitude;
  amplitude_[1] = right_amplitude;
}

void FakePlatformRecorder::SetBlockSource(BlockSource source) {
  std::lock_guard<std::mutex> lock(mutex_);
  block_source_ = std::move(source);
}

void FakePlatformRecorder::SetTimestamps(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  timestamps_ = enabled;
}

uint64_t FakePlatformRecorder::identity() const {
  // The cast picks the PlatformAudioRecorder base, whose address can differ from that of the other
  // base, so the identity equals the interface pointer the code under test holds.
  return AddressOf(static_cast<const audio::PlatformAudioRecorder*>(this));
}

void FakePlatformRecorder::FillBlockLocked(std::vector<int16_t>* block) {
  // Frames per block: 48000 Hz and 10 ms give 480 frames, which is 960 interleaved samples in
  // stereo.
  const int64_t frames = static_cast<int64_t>(sample_rate_) * block_ms_ / 1000;
  block->resize(static_cast<size_t>(frames * channels_));
  // A block source fills the whole block, and sample_index_ does not advance, so the sine picks up
  // its phase where it left off once the source is cleared.
  if (block_source_) {
    block_source_(block->data(), frames, channels_);
    return;
  }
  // This is the phase step per frame in radians: at 1000 Hz and 48000 Hz it is about 0.131, so one
  // period spans 48 frames.
  const double step = 2.0 * std::numbers::pi * frequency_ / sample_rate_;
  for (int64_t i = 0; i < frames; ++i) {
    const double value = std::sin(step * static_cast<double>(sample_index_ + i));
    for (int32_t c = 0; c < channels_; ++c) {
      (*block)[static_cast<size_t>(i * channels_ + c)] =
          static_cast<int16_t>(std::lround(value * amplitude_[c == 0 ? 0 : 1]));
    }
  }
  // The phase runs on across blocks, so the next block's first frame follows this block's last.
  sample_index_ += frames;
}

void FakePlatformRecorder::Deliver(int blocks) {
  // deliver_mutex_ is held for all the blocks, so two callers never interleave their blocks or
  // timestamps.
  std::lock_guard<std::mutex> deliver_lock(deliver_mutex_);
  std::vector<int16_t> block;
  for (int i = 0; i < blocks; ++i) {
    std::shared_ptr<audio::AudioRecorderDataSink> sink;
    uint32_t timestamp = 0;
    {
      // The sink, samples and timestamp are taken under mutex_, and the sink is called after the
      // lock is released, so the sink can call getters such as device_info() without deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      sink = sink_.lock();
      FillBlockLocked(&block);
      // With timestamps on, 10 ms blocks carry 1000, 1010, 1020 and so on; with them off, each
      // block carries 0.
      if (timestamps_) {
        timestamp = next_timestamp_;
        next_timestamp_ += static_cast<uint32_t>(block_ms_);
      }
    }
    // A block is counted whether or not a sink is alive.
    ++delivered_blocks_;
    if (sink) {
      // The length is given in bytes, two for each int16_t sample.
      sink->OnCapturedData(sample_rate_, channels_, block.data(),
                           static_cast<int64_t>(block.size() * 2), timestamp, identity());
    }
  }
}

int FakePlatformRecorder::DeliverDue() {
  // While the device is stopped, nothing is delivered and the mark does not move; the next Start
  // resets the mark, so time spent stopped is never delivered.
  if (!started())
    return 0;
  int64_t due = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due = DuePeriods(&pumped_until_, base::TimeDelta::FromMilliseconds(block_ms_));
  }
  Deliver(static_cast<int>(due));
  return static_cast<int>(due);
}

FakePlatformPlayer::FakePlatformPlayer(int32_t sample_rate, int32_t channels,
                                       int32_t request_samples)
    : FakeDeviceEvents(FakeDeviceInfo(audio::kAudioIOSourcePlayer, sample_rate, channels)),
      sample_rate_(sample_rate),
      channels_(channels),
      request_samples_(request_samples) {}

FakePlatformPlayer::~FakePlatformPlayer() = default;

void FakePlatformPlayer::Start() {
  if (!StartDevice())
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  pumped_until_ = base::TimeTicks::Now();
}

void FakePlatformPlayer::Stop() {
  StopDevice();
}

void FakePlatformPlayer::SetDataSource(std::weak_ptr<audio::AudioPlayerDataSource> source) {
  ++set_data_source_count_;
  std::lock_guard<std::mutex> lock(mutex_);
  source_ = std::move(source);
}

void FakePlatformPlayer::SetObserver(std::weak_ptr<audio::AudioPlayerObserver> observer) {
  StoreObserver(std::move(observer));
}

void FakePlatformPlayer::SetDeviceInfo(const AudioIODeviceInfo& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_info_ = device;
}

void FakePlatformPlayer::SetRequestFormat(int32_t sample_rate, int32_t channels,
                                          int32_t request_samples) {
  std::lock_guard<std::mutex> lock(mutex_);
  sample_rate_ = sample_rate;
  channels_ = channels;
  request_samples_ = request_samples;
}

void FakePlatformPlayer::SetAsyncAllowed(bool allowed) {
  std::lock_guard<std::mutex> lock(mutex_);
  async_allowed_ = allowed;
}

uint64_t FakePlatformPlayer::identity() const {
  return AddressOf(static_cast<const audio::PlatformAudioPlayer*>(this));
}

std::vector<int16_t> FakePlatformPlayer::Request() {
  // request_mutex_ keeps requests from overlapping, so received_ gets whole buffers in request
  // order.
  std::lock_guard<std::mutex> request_lock(request_mutex_);
  std::shared_ptr<audio::AudioPlayerDataSource> source;
  int32_t sample_rate = 0;
  int32_t channels = 0;
  bool async_allowed = false;
  std::vector<int16_t> buffer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source = source_.lock();
    sample_rate = sample_rate_;
    channels = channels_;
    async_allowed = async_allowed_;
    // The buffer holds request_samples_ times channels samples (480 × 2 = 960) and is prefilled
    // with kUnwrittenSample, so any sample the source skips can still be spotted.
    buffer.assign(static_cast<size_t>(request_samples_ * channels_), kUnwrittenSample);
  }
  ++request_count_;
  // The source runs without mutex_ held, using the snapshot of the format and the async flag, and
  // gets the buffer's length in bytes.
  if (source) {
    source->OnPlayoutDataRequest(sample_rate, channels, buffer.data(),
                                 static_cast<int64_t>(buffer.size() * 2), identity(),
                                 async_allowed);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The buffer is appended only after the source returns, so received() never sees a partly
  // written one.
  received_.insert(received_.end(), buffer.begin(), buffer.end());
  return buffer;
}

int FakePlatformPlayer::RequestDue() {
  if (!started())
    return 0;
  int64_t due = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This is one request's length in microseconds, computed in 64 bits: 480 samples at 48000 Hz
    // give 10000 µs, and since the division truncates, 480 samples at 44100 Hz give 10884 µs.
    due = DuePeriods(&pumped_until_, base::TimeDelta::FromMicroseconds(
                                         int64_t{request_samples_} * 1000000 / sample_rate_));
  }
  // Each due request goes through Request, which takes and releases the locks for that request
  // alone.
  for (int64_t i = 0; i < due; ++i)
    Request();
  return static_cast<int>(due);
}

std::vector<int16_t> FakePlatformPlayer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void FakePlatformPlayer::ClearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

}  // namespace tamrel::test
