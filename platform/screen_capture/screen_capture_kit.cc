/*
 * Simulates the screen-capture framework on top of the simulated audio hardware. A process-wide
 * Harness holds the script and weak links to each stream's Core. Every completion, tick and
 * delegate call runs on one service thread through PostService. A Core keeps its run state under
 * its own mutex. BeginRun and EndRun bump `run`, so ticks posted for an earlier run drop
 * themselves, and they replace or clear the shared `delivering` flag, so buffers already queued on
 * an output queue are dropped after a stop. Audio ticks read the system mix through a reader added
 * for each run; picture ticks send a blank picture.
 */
#include "platform/screen_capture/screen_capture_kit.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/audio_hw_sim/hardware.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/threading/thread.h"
#include "platform/screen_capture/screen_capture_harness.h"

namespace screen_capture {

namespace {

constexpr int64_t kAudioFramesPerBuffer = 1024;
constexpr int32_t kPictureSide = 2;
constexpr int32_t kBytesPerPixel = 4;
constexpr int32_t kMicrosecondScale = 1000000;

struct Harness {
  std::mutex mutex;
  ScreenCaptureScript script;                      // under mutex
  std::vector<std::weak_ptr<SCStream::Core>> streams;  // under mutex
};

Harness& TheHarness() {
  static Harness* const harness = new Harness;
  return *harness;
}

// The framework's own thread: completions, delegate stops and the streams'
// clocks. Made once, never destroyed (streams outlive tests).
base::Thread& ServiceThread() {
  static base::Thread* const thread = [] {
    auto* made = new base::Thread("sim_sck_service");
    made->Start();
    return made;
  }();
  return *thread;
}

// A negative delay (a tick that is already late) is clamped to zero, so the task runs at once.
void PostService(std::function<void()> task, base::TimeDelta delay = base::TimeDelta()) {
  ServiceThread().task_runner()->PostDelayedTask(
      FROM_HERE, base::BindOnce([](const std::function<void()>& run) { run(); }, std::move(task)),
      std::max(delay, base::TimeDelta()));
}

NSError UserDeclined() {
  return {kSCStreamErrorUserDeclined,
          "The user declined screen recording for this application."};
}

int64_t MicrosecondsOf(base::TimeTicks time) {
  return (time - base::TimeTicks()).InMicroseconds();
}

// For example, 1024 frames at 48000 Hz give 1024000000 / 48000 = 21333 µs after integer division.
// A rate of 0 or less divides by 1.
base::TimeDelta FramesToTime(int64_t frames, int32_t rate) {
  return base::TimeDelta::FromMicroseconds(frames * kMicrosecondScale / std::max(rate, 1));
}

// The mix in the shape the harness asks for: one block per channel.
CMSampleBuffer AudioBuffer(const std::vector<float>& interleaved, int32_t rate, int32_t channels,
                           CMTime time, AudioBufferVariant variant) {
  // `interleaved` must hold frames × channels values; AudioTick checks this before calling.
  const auto frames = static_cast<size_t>(kAudioFramesPerBuffer);
  const auto channel_count = static_cast<size_t>(channels);
  const bool int16 = variant == AudioBufferVariant::kInt16;
  const UInt32 bytes_per_sample = int16 ? 2 : 4;
  CMSampleBuffer buffer;
  // An invalid buffer still carries its format and data; only the flag differs.
  buffer.valid = variant != AudioBufferVariant::kInvalid;
  AudioStreamBasicDescription& format = buffer.format.emplace().stream_description;
  format.mSampleRate = rate;
  format.mFormatID = kAudioFormatLinearPCM;
  format.mFormatFlags =
      (int16 ? kAudioFormatFlagIsSignedInteger : kAudioFormatFlagIsFloat) |
      kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
  format.mBytesPerPacket = bytes_per_sample;
  format.mFramesPerPacket = 1;
  format.mBytesPerFrame = bytes_per_sample;
  format.mChannelsPerFrame = static_cast<UInt32>(channels);
  format.mBitsPerChannel = bytes_per_sample * 8;
  buffer.num_samples = kAudioFramesPerBuffer;
  buffer.presentation_time = time;
  if (variant == AudioBufferVariant::kNoData)
    return buffer;
  std::vector<uint8_t>& bytes = buffer.data.emplace().bytes;
  bytes.resize(frames * channel_count * bytes_per_sample);
  for (size_t c = 0; c < channel_count; ++c) {
    for (size_t i = 0; i < frames; ++i) {
      const float value = interleaved[i * channel_count + c];
      // Channel planes lie one after another in a single block: in stereo float, sample i of
      // channel 1 sits at byte (1024 + i) × 4.
      uint8_t* at = bytes.data() + (c * frames + i) * bytes_per_sample;
      if (int16) {
        // Scaling maps 1.0 to 32768, which is clamped to 32767, and -1.0 to -32768; the cast
        // truncates toward zero.
        const auto sample = static_cast<int16_t>(std::clamp(value * 32768.0f, -32768.0f, 32767.0f));
        std::memcpy(at, &sample, sizeof(sample));
      } else {
        std::memcpy(at, &value, sizeof(value));
      }
    }
  }
  return buffer;
}

CMSampleBuffer PictureBuffer(CMTime time) {
  CMSampleBuffer buffer;
  buffer.num_samples = 1;
  buffer.presentation_time = time;
  // A 2 × 2 picture of zero bytes at four bytes per pixel (16 bytes), with no format description.
  buffer.data.emplace().bytes.assign(kPictureSide * kPictureSide * kBytesPerPixel, 0);
  return buffer;
}

}  // namespace

// Ticks hold only a weak_ptr from weak_from_this, so a Core freed with its stream ends its own
// clock.
struct SCStream::Core : std::enable_shared_from_this<SCStream::Core> {
  struct Output {
    std::weak_ptr<SCStreamOutput> output;
    std::shared_ptr<DispatchQueue> queue;
  };

  Core(SCStream* owner, SCContentFilter content_filter, SCStreamConfiguration configuration,
       std::weak_ptr<SCStreamDelegate> stream_delegate)
      : stream(owner),
        filter(std::move(content_filter)),
        config(std::move(configuration)),
        delegate(std::move(stream_delegate)) {}

  ~Core() {
    if (mix_reader != 0)
      audio_hw_sim::Hardware::Get().RemoveSystemMixReader(mix_reader);
  }

  // Starts delivering; false when it runs already.
  bool BeginRun() {
    std::lock_guard<std::mutex> lock(mutex);
    // `released` keeps a start completion that runs after the SCStream is gone from starting it
    // again.
    if (running || released)
      return false;
    running = true;
    ++run;
    // A fresh flag for this run; the previous run's flag was set false in EndRun and stays with
    // its queued buffers.
    delivering = std::make_shared<std::atomic<bool>>(true);
    origin = base::TimeTicks::Now();
    audio_frames = 0;
    pictures = 0;
    // Outputs are read only here, so an output added after the start completion has run gets no
    // ticks until the next run.
    if (config.captures_audio && outputs[1]) {
      mix_reader = audio_hw_sim::Hardware::Get().AddSystemMixReader(
          config.sample_rate, static_cast<UInt32>(config.channel_count),
          config.excludes_current_process_audio);
    }
    PostAudioTickLocked();
    PostPictureTickLocked();
    return true;
  }

  // Stops delivering; false when it did not run.
  bool EndRun() {
    int reader = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!running)
        return false;
      running = false;
      ++run;
      delivering->store(false);
      // The reader is taken out under the lock and removed outside it; AudioTick treats a short
      // read as the sign that its reader went.
      std::swap(reader, mix_reader);
    }
    if (reader != 0)
      audio_hw_sim::Hardware::Get().RemoveSystemMixReader(reader);
    return true;
  }

  void PostAudioTickLocked() {
    if (mix_reader == 0)
      return;
    // Due when the next buffer's last frame would have been captured. At 48000 Hz, the first tick
    // comes 21333 µs after origin.
    const base::TimeTicks due = origin + FramesToTime(audio_frames + kAudioFramesPerBuffer,
                                                      config.sample_rate);
    PostService([weak = weak_from_this(), current = run] {
                  if (auto core = weak.lock())
                    core->AudioTick(current);
                },
                due - base::TimeTicks::Now());
  }

  void PostPictureTickLocked() {
    if (!outputs[0])
      return;
    const CMTime interval = config.minimum_frame_interval;
    // For example, an interval of 1/60 s gives 16666 µs. The spacing is at least 1000 µs, and the
    // first picture is due at origin itself.
    const int64_t interval_us =
        interval.timescale > 0 ? interval.value * kMicrosecondScale / interval.timescale : 0;
    const base::TimeTicks due =
        origin + base::TimeDelta::FromMicroseconds(std::max<int64_t>(interval_us, 1000) * pictures);
    PostService([weak = weak_from_this(), current = run] {
                  if (auto core = weak.lock())
                    core->PictureTick(current);
                },
                due - base::TimeTicks::Now());
  }

  void AudioTick(uint64_t current) {
    std::unique_lock<std::mutex> lock(mutex);
    // Drops a tick from an earlier run, or a tick after the reader went.
    if (run != current || mix_reader == 0)
      return;
    const int reader = mix_reader;
    const int64_t first = audio_frames;
    audio_frames += kAudioFramesPerBuffer;
    // The next tick is scheduled before the read, so the clock keeps going even when this buffer
    // is dropped.
    PostAudioTickLocked();
    const Output target = *outputs[1];
    const std::shared_ptr<std::atomic<bool>> flag = delivering;
    const int32_t rate = config.sample_rate;
    const int32_t channels = config.channel_count;
    // The origin expressed in samples, so that timestamps are origin_samples plus the frames
    // delivered so far, at a scale equal to the rate.
    const int64_t origin_samples = MicrosecondsOf(origin) * rate / kMicrosecondScale;
    // The mix is read without holding the Core's lock.
    lock.unlock();
    const std::vector<float> mix = audio_hw_sim::Hardware::Get().ReadSystemMix(
        reader, static_cast<UInt32>(kAudioFramesPerBuffer));
    if (mix.size() != static_cast<size_t>(kAudioFramesPerBuffer * channels))
      return;  // the run ended meanwhile and its reader went
    auto buffer = std::make_shared<const CMSampleBuffer>(
        AudioBuffer(mix, rate, channels, CMTime{origin_samples + first, rate},
                    GetScreenCaptureScript().audio_variant));
    Deliver(target, flag, std::move(buffer), SCStreamOutputType::kAudio);
  }

  void PictureTick(uint64_t current) {
    std::unique_lock<std::mutex> lock(mutex);
    if (run != current || !outputs[0])
      return;
    // Counted before scheduling, so the next picture is due one interval later.
    ++pictures;
    PostPictureTickLocked();
    const Output target = *outputs[0];
    const std::shared_ptr<std::atomic<bool>> flag = delivering;
    lock.unlock();
    auto buffer = std::make_shared<const CMSampleBuffer>(
        PictureBuffer(CMTime{MicrosecondsOf(base::TimeTicks::Now()), kMicrosecondScale}));
    Deliver(target, flag, std::move(buffer), SCStreamOutputType::kScreen);
  }

  void Deliver(const Output& target, std::shared_ptr<std::atomic<bool>> flag,
               CMSampleBufferRef buffer, SCStreamOutputType type) {
    if (!target.queue)
      return;
    target.queue->Async([output = target.output, flag = std::move(flag), identity = stream,
                         buffer = std::move(buffer), type] {
      // Checked when the task runs on the output queue, so a stop between posting and running
      // drops the buffer.
      if (!flag->load())
        return;
      if (std::shared_ptr<SCStreamOutput> alive = output.lock())
        alive->StreamDidOutputSampleBufferOfType(identity, buffer, type);
    });
  }

  // Passed to callbacks only as the stream's identity; it is never dereferenced here.
  SCStream* const stream;
  const SCContentFilter filter;
  const SCStreamConfiguration config;
  const std::weak_ptr<SCStreamDelegate> delegate;

  std::mutex mutex;
  // Index 0 holds the screen output and index 1 the audio output.
  std::optional<Output> outputs[2];  // by type
  bool released = false;  // its SCStream is gone: it never runs again
  bool running = false;
  uint64_t run = 0;  // a tick of an earlier run ends itself
  std::shared_ptr<std::atomic<bool>> delivering = std::make_shared<std::atomic<bool>>(false);
  int mix_reader = 0;
  base::TimeTicks origin;
  int64_t audio_frames = 0;
  int64_t pictures = 0;
};

void SCShareableContent::GetShareableContentWithCompletionHandler(CompletionHandler handler) {
  const ScreenCaptureScript script = GetScreenCaptureScript();
  std::optional<NSError> error = script.content_error;
  if (!script.screen_recording_allowed)
    error = UserDeclined();
  std::shared_ptr<SCShareableContent> content;
  if (!error) {
    std::vector<std::shared_ptr<SCDisplay>> displays;
    for (const SCDisplay& display : script.displays)
      displays.push_back(std::make_shared<SCDisplay>(display));
    content = std::make_shared<SCShareableContent>(std::move(displays));
  }
  // The handler always runs on the service thread, with content only when there is no error.
  PostService([handler = std::move(handler), content, error] { handler(content, error); },
              script.content_delay);
}

SCStream::SCStream(SCContentFilter filter, SCStreamConfiguration configuration,
                   std::weak_ptr<SCStreamDelegate> delegate)
    : core_(std::make_shared<Core>(this, std::move(filter), std::move(configuration),
                                   std::move(delegate))) {
  Harness& harness = TheHarness();
  std::lock_guard<std::mutex> lock(harness.mutex);
  // Expired entries are pruned on each construction, so the list does not grow with dead streams.
  std::erase_if(harness.streams, [](const auto& weak) { return weak.expired(); });
  harness.streams.push_back(core_);
}

SCStream::~SCStream() {
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // Set before EndRun, so a pending start completion cannot begin a run afterwards.
    core_->released = true;
  }
  core_->EndRun();
}

bool SCStream::AddStreamOutputTypeSampleHandlerQueueError(std::weak_ptr<SCStreamOutput> output,
                                                          SCStreamOutputType type,
                                                          std::shared_ptr<DispatchQueue> queue,
                                                          std::optional<NSError>* error) {
  const ScreenCaptureScript script = GetScreenCaptureScript();
  const std::optional<NSError>& injected =
      type == SCStreamOutputType::kScreen ? script.screen_output_error : script.audio_output_error;
  // An injected error fails the call without recording the output.
  if (injected) {
    if (error != nullptr)
      *error = injected;
    return false;
  }
  std::lock_guard<std::mutex> lock(core_->mutex);
  // Adding again for the same type replaces the earlier output and queue.
  core_->outputs[static_cast<int>(type)] = Core::Output{std::move(output), std::move(queue)};
  return true;
}

void SCStream::StartCaptureWithCompletionHandler(CompletionHandler handler) {
  const ScreenCaptureScript script = GetScreenCaptureScript();
  std::optional<NSError> error = script.start_error;
  if (!script.screen_recording_allowed)
    error = UserDeclined();
  PostService(
      [core = core_, handler = std::move(handler), error] {
        // A stream released meanwhile does not start.
        if (!error)
          core->BeginRun();
        if (handler)
          handler(error);
      },
      script.start_delay);
}

void SCStream::StopCaptureWithCompletionHandler(CompletionHandler handler) {
  const ScreenCaptureScript script = GetScreenCaptureScript();
  // Delivery stops at the call; the completion follows later with the scripted error, even when
  // the stream was not running.
  core_->EndRun();
  PostService(
      [handler = std::move(handler), error = script.stop_error] {
        if (handler)
          handler(error);
      },
      script.stop_delay);
}

// --- Harness ---

namespace {

std::vector<std::shared_ptr<SCStream::Core>> LiveStreams() {
  // Strong references are collected under the harness lock, so EndRun and the core locks are taken
  // without it.
  std::vector<std::shared_ptr<SCStream::Core>> streams;
  Harness& harness = TheHarness();
  std::lock_guard<std::mutex> lock(harness.mutex);
  for (const auto& weak : harness.streams) {
    if (auto core = weak.lock())
      streams.push_back(std::move(core));
  }
  return streams;
}

}  // namespace

void SetScreenCaptureScript(const ScreenCaptureScript& script) {
  Harness& harness = TheHarness();
  std::lock_guard<std::mutex> lock(harness.mutex);
  harness.script = script;
}

ScreenCaptureScript GetScreenCaptureScript() {
  Harness& harness = TheHarness();
  std::lock_guard<std::mutex> lock(harness.mutex);
  return harness.script;
}

void StopRunningStreamsWithError(const NSError& error) {
  const std::vector<std::shared_ptr<SCStream::Core>> streams = LiveStreams();
  for (const auto& core : streams) {
    // Only streams that were running tell their delegate; the capture keeps each core alive until
    // the call.
    if (!core->EndRun())
      continue;
    PostService([core, error] {
      if (std::shared_ptr<SCStreamDelegate> delegate = core->delegate.lock())
        delegate->StreamDidStopWithError(core->stream, error);
    });
  }
}

int RunningStreamCount() {
  const std::vector<std::shared_ptr<SCStream::Core>> streams = LiveStreams();
  int running = 0;
  for (const auto& core : streams) {
    std::lock_guard<std::mutex> lock(core->mutex);
    running += core->running ? 1 : 0;
  }
  return running;
}

}  // namespace screen_capture
