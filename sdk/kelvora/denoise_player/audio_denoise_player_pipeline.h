// Plays one source at a time through the noise suppressor. Each start builds
// a chain: the background-music service decodes the source into a raw
// playout track, a DenoiseStage pulls it 20 ms at a time through the
// suppressor into a denoised playout track, and the audio IO service plays
// the denoised track. The pipeline follows the service's start, progress and
// end events and reports them to its listener; at the source's end it lets the
// chain play out what it holds before it releases it and reports completion.
//
// Threads: public calls from any thread; every decision on the SDK main
// queue (each call holds the pipeline until its work has run); the audio on
// the IO service's playout thread; listener calls on the application's main
// thread, outside the pipeline's lock.
#ifndef SDK_KELVORA_DENOISE_PLAYER_AUDIO_DENOISE_PLAYER_PIPELINE_H_
#define SDK_KELVORA_DENOISE_PLAYER_AUDIO_DENOISE_PLAYER_PIPELINE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "audio/engine2/audio_records.h"
#include "audio/engine2/audio_track.h"
#include "audio/engine2/bgm_service/bgm_service.h"
#include "audio/engine2/bgm_service/bgm_source_params.h"
#include "audio/engine2/io_service/audio_io_service.h"
#include "platform/base/memory/ref_counted.h"
#include "sdk/kelvora/denoise/qk_denoise_processor.h"
#include "sdk/kelvora/denoise_player/audio_denoise_player_listener.h"
#include "sdk/kelvora/denoise_player/denoise_stage.h"
#include "tamrel_base/main_thread_dispatcher.h"

namespace tamrel::kelvora::player {

class AudioDenoisePlayerPipeline
    : public std::enable_shared_from_this<AudioDenoisePlayerPipeline> {
 public:
  // Where the pipeline finds its services and makes its suppressors; the
  // defaults are the process's service registry and QKDenoiseProcessor.
  struct Options {
    std::function<std::shared_ptr<audio::BgmService>()> bgm_service;
    std::function<std::shared_ptr<AudioIOService>()> io_service;
    std::function<std::unique_ptr<DenoiseFrameProcessor>()> make_processor;
    // For the default suppressor.
    QKDenoiseProcessorOptions processor_options;
  };

  static constexpr int32_t kMaxVolume = 200;

  static std::shared_ptr<AudioDenoisePlayerPipeline> Create(Options options = Options());
  ~AudioDenoisePlayerPipeline();
  AudioDenoisePlayerPipeline(const AudioDenoisePlayerPipeline&) = delete;
  AudioDenoisePlayerPipeline& operator=(const AudioDenoisePlayerPipeline&) = delete;

  void SetListener(std::weak_ptr<AudioDenoisePlayerListener> listener);
  void Start(const DenoisePlayerStartParams& params);
  void Stop();
  void Pause();
  void Resume();
  // Clamped to 0..200.
  void SetVolume(int32_t volume);
  void SeekTo(int64_t position_ms);
  // The known duration, else that of the source opened once, else -1.
  int64_t GetDuration();
  // Always empty.
  std::string CallExperimentalAPI(const std::string& json);

  // For tests.
  int64_t bgm_id() const { return bgm_id_.load(); }
  int32_t state() const { return state_.load(); }
  int32_t volume() const { return volume_.load(); }

 private:
  explicit AudioDenoisePlayerPipeline(Options options);

  // Main queue.
  void DoStart(const DenoisePlayerStartParams& params);
  bool SetUpPlayback();
  void ReleasePlayback();
  void ReleaseAll();
  void SubscribeBgmEvents();
  void UnsubscribeBgmEvents();
  void DoStop();
  void DoPause();
  void DoResume();
  void DoSetVolume(int32_t volume);
  void DoSeekTo(int64_t position_ms);
  void OnBgmPlayStarted(const audio::BgmPlayStartInfo& info);
  void OnBgmProgress(int64_t bgm_id, int64_t position_ms, int64_t duration_ms);
  void OnBgmPlayEnded(int64_t bgm_id,
                      int32_t code,
                      const std::string& message,
                      const audio::BgmExtraInfo& info);
  // The end of a drained playback (a stale id or a finished drain does
  // nothing).
  void FinishDrainedPlayback(int64_t bgm_id, const std::string& message);
  int32_t MapBgmResultToCode(int32_t code) const;
  // Runs `method` with the arguments on the main queue, holding the pipeline.
  template <typename... Params, typename... Args>
  void RunOnMainQueue(void (AudioDenoisePlayerPipeline::*method)(Params...), Args&&... args);

  // Posted to the application's main thread.
  void NotifyStarted();
  void NotifyProgress(int64_t position_ms, int64_t duration_ms);
  void NotifyCompleted(int32_t code, const std::string& message);
  std::shared_ptr<AudioDenoisePlayerListener> LockListener();
  void DeliverStarted();
  void DeliverProgress(int64_t position_ms, int64_t duration_ms);
  void DeliverCompleted(int32_t code, const std::string& message);

  std::shared_ptr<audio::BgmService> GetBgmService() const;
  std::shared_ptr<AudioIOService> GetIOService() const;

  const Options options_;
  std::atomic<int64_t> bgm_id_;
  // Guards listener_, source_ (read by GetDuration off the main queue) and
  // experimental_result_.
  std::mutex mutex_;
  std::weak_ptr<AudioDenoisePlayerListener> listener_;
  std::atomic<int32_t> state_{0};
  std::atomic<int64_t> duration_ms_{-1};
  std::atomic<int32_t> volume_{100};
  std::string source_;
  int32_t denoiser_type_ = 1;
  std::shared_ptr<audio::AudioTrack> raw_track_;
  std::shared_ptr<audio::AudioTrack> denoised_track_;
  std::shared_ptr<DenoiseStage> denoise_stage_;
  bool bgm_events_subscribed_ = false;
  // The source has played to its end; the chain still plays what it holds.
  bool draining_ = false;
  base::scoped_refptr<MainThreadDispatcher> dispatcher_;
  std::string experimental_result_;
};

}  // namespace tamrel::kelvora::player

#endif  // SDK_KELVORA_DENOISE_PLAYER_AUDIO_DENOISE_PLAYER_PIPELINE_H_
