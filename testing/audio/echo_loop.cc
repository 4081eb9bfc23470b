/*
 * Runs a simulated acoustic loop one 10 ms tick at a time. Each tick tops up the playout track
 * from the far-end buffer and collects the speaker's output in `air_`. The recorder pulls its
 * blocks from `Capture`, which builds each microphone sample from the echo path applied to `air_`,
 * the scheduled talk and pink noise. Three taps copy frames before the 3A stage, after it, and at
 * the playout mix. `DeviceDelayMs` compares the far tap, sent through the same echo path, with the
 * near tap.
 */
#include "testing/audio/echo_loop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>

#include "audio/engine2/io_service/preprocessor/audio_filters.h"
#include "testing/audio/audio_test_frames.h"
#include "testing/dsp/signal_measures.h"

namespace tamrel::test {

using audio::AudioDeviceStatus;
using audio::AudioFrame;

namespace {

// The record filter positions of the taps around the 3A stage, and the
// playout position that sees each mix frame on its way to the echo
// reference.
constexpr int32_t kBefore3APosition = 0;
constexpr int32_t kAfter3APosition = 5;
constexpr int32_t kMixPosition = 9;
// Far end kept queued in the playout track.
constexpr int32_t kPlayoutLeadMs = 100;

}  // namespace

// Copies every frame it is handed, with the loop time; passes it on
// unchanged. Called on the preprocess queue (record side) or the playout
// thread (mix side); read by the test thread.
class EchoLoopTap final : public audio::AudioRecordFilter, public audio::AudioPlayoutFilter {
 public:
  explicit EchoLoopTap(std::function<int64_t()> now_ms) : now_ms_(std::move(now_ms)) {}

  void Process(const std::shared_ptr<AudioFrame>& frame) override {
    // The copy and the clock reading happen before the lock is taken, so the mutex covers only the
    // push.
    EchoLoopFrame copy{now_ms_(), PcmSamples(*frame)};
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(std::move(copy));
  }
  // The loop reads the status only from the near tap, in `last_status`.
  void OnAudioDeviceStatus(const AudioDeviceStatus& status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
  }

  std::vector<EchoLoopFrame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  AudioDeviceStatus status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }

 private:
  const std::function<int64_t()> now_ms_;
  mutable std::mutex mutex_;
  std::vector<EchoLoopFrame> frames_;  // guarded
  AudioDeviceStatus status_;           // guarded
};

// Members start in declaration order, so `random_` is seeded before `path_` draws from it. Pink
// noise later draws from the same generator. `io_` gets both devices mono at `options.rate`.
EchoLoop::EchoLoop(const EchoLoopOptions& options, base::test::ScopedVirtualClock* clock)
    : options_(options),
      clock_(clock),
      begin_(clock->NowTicks()),
      random_(options.seed),
      path_(random_, options.rate, options.path_delay_ms, options.tail_ms, options.erl_db),
      noise_rms_(DbfsToAmplitude(options.noise_dbfs)),
      io_({options.rate, 1, options.rate, 1}, clock) {
  // The lambda captures `this`, so the destructor clears it before the loop goes away.
  io_.recorder().SetBlockSource(
      [this](int16_t* samples, int64_t frames, int32_t /*channels*/) { Capture(samples, frames); });

  // All three taps stamp frames with the loop's own time, measured from `begin_`, so their `at_ms`
  // values can be compared.
  auto now_ms = [this] { return NowMs(); };
  near_tap_ = std::make_shared<EchoLoopTap>(now_ms);
  processed_tap_ = std::make_shared<EchoLoopTap>(now_ms);
  far_tap_ = std::make_shared<EchoLoopTap>(now_ms);
  service()->AddRecordFilter(kBefore3APosition, near_tap_);
  service()->AddRecordFilter(kAfter3APosition, processed_tap_);
  service()->AddPlayoutEffectFilter(kMixPosition, far_tap_);

  playout_track_ = audio::CreateAudioTrack(audio::kExternalPlayout, "echo loop far end");
  playout_track_->SetMaxCacheMs(audio::AudioTrack::kMaxCacheLimitMs);
  capture_track_ = audio::CreateAudioTrack(audio::kVoicePublish, "echo loop capture");
}

EchoLoop::~EchoLoop() {
  // `Stop` returns at once if the loop never started or is already stopped.
  Stop();
  io_.recorder().SetBlockSource(nullptr);
}

int64_t EchoLoop::NowMs() const {
  return (clock_->NowTicks() - begin_).InMilliseconds();
}

void EchoLoop::Play(std::vector<int16_t> far) {
  far_ = std::move(far);
  far_written_ = 0;
}

void EchoLoop::Talk(std::vector<int16_t> near, int64_t from_ms) {
  talk_ = std::move(near);
  // This is an index into the microphone's sample count. For example, from_ms 250 at 16000 Hz
  // gives sample 4000.
  talk_from_ = static_cast<size_t>(from_ms * options_.rate / 1000);
}

void EchoLoop::Start() {
  started_ = true;
  // The route is announced before the tracks are added. The drain leaves the preprocess queue idle
  // before the first tick.
  io_.AnnounceRoute();
  service()->AddOutputTrack(capture_track_->AsTrackWriter());
  service()->AddInputTrack(playout_track_);
  IoServiceLoop::Drain();
}

void EchoLoop::Stop() {
  if (!started_)
    return;
  started_ = false;
  // The tracks are removed in the reverse order of `Start`, then the queue is drained so no frame
  // is still in flight.
  service()->RemoveInputTrack(playout_track_);
  service()->RemoveOutputTrack(capture_track_->AsTrackWriter());
  IoServiceLoop::Drain();
}

void EchoLoop::Run(int64_t ms) {
  // `Start` runs only before the first tick. A loop stopped after ticking keeps ticking without
  // restarting the devices.
  if (!started_ && tick_ == 0)
    Start();
  // A span that is not a multiple of 10 rounds up. For example, Run(25) runs three ticks.
  for (int64_t elapsed = 0; elapsed < ms; elapsed += kTickMs)
    Tick();
}

void EchoLoop::Tick() {
  io_.BeginTick();
  // The playout track is filled before the devices move, so the player finds data during this
  // tick.
  TopUpPlayoutTrack();
  // The speaker's output is appended to `air_`, the history that `Capture` feeds through the echo
  // path.
  for (int16_t sample : io_.MoveDevices())
    air_.push_back(sample);
  ++tick_;
}

void EchoLoop::TopUpPlayoutTrack() {
  // At 16000 Hz this is 320 samples. A trailing partial frame of the far end is never written, and
  // the loop writes only while the track holds less than the 100 ms lead.
  const size_t frame = static_cast<size_t>(options_.rate * kFrameMs / 1000);
  while (far_written_ + frame <= far_.size() &&
         playout_track_->GetCachedDurationMs() < kPlayoutLeadMs) {
    const std::vector<int16_t> samples(far_.begin() + static_cast<long>(far_written_),
                                       far_.begin() + static_cast<long>(far_written_ + frame));
    playout_track_->WriteFrame(std::make_shared<AudioFrame>(PcmFrame(samples, options_.rate, 1)));
    far_written_ += frame;
  }
}

void EchoLoop::Capture(int16_t* block, int64_t frames) {
  const size_t end = mic_.size() + static_cast<size_t>(frames);
  // The noise buffer grows by one second whenever the block would run past its end. Sample n of
  // noise always pairs with microphone sample n.
  if (noise_.size() < end) {
    // A second of noise at a time.
    const std::vector<float> more =
        PinkNoise(random_, static_cast<size_t>(options_.rate), noise_rms_);
    noise_.insert(noise_.end(), more.begin(), more.end());
  }
  for (int64_t i = 0; i < frames; ++i) {
    const size_t n = mic_.size();
    // `n` is the index of the microphone sample being made, so the echo is the path's response to
    // what the speaker has played up to that point.
    const float echo = path_.EchoAt(air_, n);
    // Talk is zero before `talk_from_` and after the talk runs out. The unsigned subtraction is
    // reached only once n >= talk_from_.
    const float talk =
        n >= talk_from_ && n - talk_from_ < talk_.size() ? talk_[n - talk_from_] : 0.0f;
    const float sample = echo + talk + noise_[n];
    mic_echo_.push_back(echo);
    mic_talk_.push_back(talk);
    mic_.push_back(sample);
    // Only the 16-bit block is clamped and rounded. The `mic_` vectors keep the unclamped floats.
    block[i] = static_cast<int16_t>(std::lround(std::clamp(sample, -32768.0f, 32767.0f)));
  }
}

std::vector<EchoLoopFrame> EchoLoop::far_frames() const {
  return far_tap_->frames();
}

std::vector<EchoLoopFrame> EchoLoop::near_frames() const {
  return near_tap_->frames();
}

std::vector<EchoLoopFrame> EchoLoop::processed_frames() const {
  return processed_tap_->frames();
}

AudioDeviceStatus EchoLoop::last_status() const {
  return near_tap_->status();
}

std::vector<float> EchoLoopSamples(std::span<const EchoLoopFrame> frames) {
  std::vector<float> samples;
  for (const EchoLoopFrame& frame : frames)
    samples.insert(samples.end(), frame.samples.begin(), frame.samples.end());
  return samples;
}

std::vector<float> EchoLoopTimeLine(std::span<const EchoLoopFrame> frames, int32_t rate) {
  std::vector<float> line;
  for (const EchoLoopFrame& frame : frames) {
    // For example, a frame arriving at 30 ms at 16000 Hz starts at sample 480. A later frame that
    // overlaps an earlier one overwrites it.
    const auto at = static_cast<size_t>(frame.at_ms * rate / 1000);
    if (line.size() < at + frame.samples.size())
      line.resize(at + frame.samples.size(), 0.0f);
    std::copy(frame.samples.begin(), frame.samples.end(), line.begin() + static_cast<long>(at));
  }
  return line;
}

double EchoLoop::DeviceDelayMs() const {
  // Sending the far frames through the echo path puts the path's own delay into `echo`, so the
  // measured lag is only what the devices and the processing add.
  const std::vector<float> echo = path_.Apply(EchoLoopTimeLine(far_frames(), options_.rate));
  const std::vector<float> near = EchoLoopTimeLine(near_frames(), options_.rate);
  const size_t length = std::min(echo.size(), near.size());
  // Up to ten frames either way.
  const int max_lag = static_cast<int>(options_.rate * kFrameMs / 100);
  const int lag = DelayByCrossCorrelation(std::span<const float>(echo).first(length),
                                          std::span<const float>(near).first(length), max_lag);
  // For example, a lag of 480 samples at 16000 Hz is 30 ms.
  return lag * 1000.0 / options_.rate;
}

}  // namespace tamrel::test
