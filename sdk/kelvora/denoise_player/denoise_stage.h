// The denoise player's middle piece: when the playout thread reads the
// denoised track, the stage pulls 20 ms frames from the raw track, runs them
// through the noise suppressor and writes them into the denoised track until
// the asked duration is covered.
//
// Threads: the setters run on the SDK main queue before the denoised track is
// played, apart from SetEnabled, which may come while the playout thread
// already asks for data. The data request and the processor run on the
// playout thread.
#ifndef SDK_KELVORA_DENOISE_PLAYER_DENOISE_STAGE_H_
#define SDK_KELVORA_DENOISE_PLAYER_DENOISE_STAGE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine2/audio_track.h"
#include "audio/engine2/io_service/remote_audio_mixer.h"
#include "sdk/kelvora/denoise/qk_denoise_processor.h"

namespace tamrel::kelvora::player {

// What the stage needs of a noise suppressor.
class DenoiseFrameProcessor {
 public:
  virtual ~DenoiseFrameProcessor() = default;
  // On a format change; the result is not used.
  virtual bool SetStrategy(int32_t strategy, int32_t sample_rate, int32_t channels) = 0;
  // Interleaved 16-bit samples, in place.
  virtual void Process(int16_t* pcm,
                       int32_t sample_rate,
                       int32_t channels,
                       int32_t samples_per_channel) = 0;
  // At the source's end: what the suppressor still holds, interleaved, as
  // QKDenoiseProcessor::Flush gives it; none by default.
  virtual std::vector<int16_t> Flush(int32_t /*sample_rate*/, int32_t /*channels*/) {
    return {};
  }
};

// The speech services' suppressor.
class QKDenoiseFrameProcessor final : public DenoiseFrameProcessor {
 public:
  explicit QKDenoiseFrameProcessor(QKDenoiseProcessorOptions options);
  bool SetStrategy(int32_t strategy, int32_t sample_rate, int32_t channels) override;
  void Process(int16_t* pcm,
               int32_t sample_rate,
               int32_t channels,
               int32_t samples_per_channel) override;
  std::vector<int16_t> Flush(int32_t sample_rate, int32_t channels) override;

 private:
  QKDenoiseProcessor processor_;
};

class DenoiseStage final : public audio::AudioTrackWriterListener,
                           public std::enable_shared_from_this<DenoiseStage> {
 public:
  static constexpr int32_t kFrameMs = 20;
  // Requests that find the raw track dry after the source's end before the
  // chain counts as played out: two 10 ms reads take the denoised track's
  // last frame, and the IO service's mixer reads at most
  // kMaxCacheQueueSize + 1 steps ahead of the device.
  static constexpr int32_t kDrainRequests = audio::RemoteAudioMixer::kMaxCacheQueueSize + 3;

  explicit DenoiseStage(std::unique_ptr<DenoiseFrameProcessor> processor);
  ~DenoiseStage() override;
  DenoiseStage(const DenoiseStage&) = delete;
  DenoiseStage& operator=(const DenoiseStage&) = delete;

  // Strategy 1 for denoiser type 1, else 0 (frames pass unchanged).
  void SetStrategy(int32_t denoiser_type);
  void SetEnabled(bool enabled) { enabled_.store(enabled); }
  void SetRawTrack(std::shared_ptr<audio::AudioTrack> track);
  // Registers the stage as the writer's data listener (held weakly).
  void SetDenoisedTrack(std::shared_ptr<audio::AudioTrackWriter> writer);

  // Once, on the main queue, when the source has ended: the first request
  // that finds the raw track dry writes what the suppressor still holds, and
  // `drained` runs once, on the playout thread, after kDrainRequests
  // requests in a row that the raw track had nothing for.
  void NotifyWhenDrained(std::function<void()> drained);

  // The denoised track's request, on the playout thread; the id is not used.
  void OnTrackDataRequested(const std::string& track_id, int32_t ms) override;

 private:
  // Writes the suppressor's held samples once the source has ended and the
  // raw track is dry; true when it wrote any.
  bool WriteHeldSamples();

  std::shared_ptr<audio::AudioTrack> raw_track_;
  std::shared_ptr<audio::AudioTrackWriter> denoised_writer_;
  const std::unique_ptr<DenoiseFrameProcessor> processor_;
  std::atomic<int32_t> strategy_{0};
  std::atomic<bool> enabled_{false};
  // Set before draining_, then read only.
  std::function<void()> drained_;
  std::atomic<bool> draining_{false};
  // Playout thread only.
  int32_t dry_requests_ = 0;
  bool flushed_ = false;
  bool configured_ = false;
  int32_t last_sample_rate_ = 0;
  int32_t last_channels_ = 0;
};

}  // namespace tamrel::kelvora::player

#endif  // SDK_KELVORA_DENOISE_PLAYER_DENOISE_STAGE_H_
