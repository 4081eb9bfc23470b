// One background-music item of the background-music service: it owns a data
// provider (decoding, or replaying PCM from the service's cache), answers its
// driver track's data requests with frames, runs the scratch and pitch/tempo
// effects, the active channel and the loudness equaliser, writes each frame
// to the playout track and a copy to the publish track, loops, and reports to
// the service.
//
// Threads: every operation runs on the SDK main queue, and so do provider
// completions, observer calls and the source's posted tasks. The data request
// runs on the thread that reads the driver track; what it shares with the
// main queue is atomic, apart from the two tracks (under `track_lock_`).
#ifndef AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_SOURCE_H_
#define AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio/effects_processing/audio_pitch_tempo_processor.h"
#include "audio/effects_processing/audio_scratch_effector_impl.h"
#include "audio/engine2/audio_records.h"
#include "audio/engine2/audio_resample_interface.h"
#include "audio/engine2/audio_track.h"
#include "audio/engine2/bgm_service/audio_bgm_data_provider.h"
#include "audio/engine2/bgm_service/audio_bgm_volume_equalizer.h"
#include "audio/engine2/bgm_service/bgm_pcm_cache.h"
#include "audio/engine2/bgm_service/bgm_source_params.h"
#include "platform/base/synchronization/lock.h"

namespace tamrel::audio {

enum BgmSourceState : int32_t { kReady = 0, kPlaying = 1, kPaused = 2, kStopped = 3 };
enum BgmPreloadState : int32_t {
  kPreloadNone = 0,
  kPreloadLoading = 1,
  kPreloadLoaded = 2,
  kPreloadFailed = 3,
};

// "kReady" ... "kStopped"; empty outside the table.
std::string BgmSourceStateToString(int32_t state);

// Implemented by the service; called on the SDK main queue.
class AudioBgmSourceListener {
 public:
  virtual ~AudioBgmSourceListener() = default;
  virtual void OnPlayStarted(const BgmPlayStartInfo& info) = 0;
  virtual void OnProgress(int64_t bgm_id, int64_t position_ms, int64_t duration_ms) = 0;
  virtual void OnPlayEnded(int64_t bgm_id,
                           int32_t code,
                           const std::string& message,
                           const BgmExtraInfo& info) = 0;
  virtual void OnLoopRemain(int64_t bgm_id, int32_t remaining) = 0;
  virtual void OnPreloadProgress(int64_t bgm_id, int32_t percent) = 0;
  virtual void OnPreloadError(int64_t bgm_id, int32_t code, const std::string& message) = 0;
};

// How often every source reports progress while playing (ms, default 300);
// process-wide, set by the service.
void SetBgmProgressIntervalMs(int32_t interval_ms);
int32_t GetBgmProgressIntervalMs();

class AudioBgmSource final : public AudioTrackWriterListener,
                             public AudioBgmDataProviderObserver {
 public:
  // Makes the decoding provider; tests give one with a scripted decoder.
  using DecodeProviderMaker = std::function<std::shared_ptr<AudioBgmDataProvider>(int64_t bgm_id)>;

  static constexpr int64_t kLongMusicMs = 30001;

  // The last reference destroys the source on the SDK main queue. A null
  // maker makes AudioBgmDataProviderByDecode.
  static std::shared_ptr<AudioBgmSource> Create(int64_t bgm_id,
                                                std::weak_ptr<AudioBgmSourceListener> listener,
                                                std::shared_ptr<AudioBgmVolumeEqualizer> equalizer,
                                                std::shared_ptr<BgmPcmCache> cache,
                                                const BgmPlayParams& params,
                                                DecodeProviderMaker make_decode_provider = nullptr);
  ~AudioBgmSource() override;
  AudioBgmSource(const AudioBgmSource&) = delete;
  AudioBgmSource& operator=(const AudioBgmSource&) = delete;

  // The driver track's request, on its reader's thread.
  void OnTrackDataRequested(const std::string& track_id, int32_t ms) override;

  // The provider's observer, on the SDK main queue.
  void OnLoadProgress(const std::string& path,
                      int64_t current_ms,
                      int64_t range_start_ms,
                      int64_t range_end_ms) override;
  void OnError(const std::string& path, int32_t code, const std::string& message) override;

  void Preload(const BgmPlayParams& params);
  void Start(const BgmPlayParams& params);
  void Stop();
  void Pause();
  void Resume();
  // `request_time_ms`: when the user asked (monotonic ms), 0 for none.
  void Seek(int64_t position_ms, int64_t request_time_ms);

  void SetBgmSourceParams(const std::shared_ptr<BgmSourceParams>& params);
  // Only a track of type kBgmSourcePlayout (or null) is taken.
  void SetPlayoutTrack(const std::shared_ptr<AudioTrack>& track);
  // Only a track of type kBgmSourcePublish (or null) is taken.
  void SetPublishTrack(const std::shared_ptr<AudioTrack>& track);
  void SetPitch(float octaves) { pitch_.store(octaves); }
  // Clamped to 0.5-2.0.
  void SetSpeedRate(float rate);
  void SetScratchSpeedRate(float rate) { scratch_speed_rate_.store(rate); }
  void SetActiveChannel(int32_t channel) { active_channel_.store(channel); }
  void SetPlayoutVolume(int32_t volume) { playout_volume_.store(volume); }
  void SetPublishVolume(int32_t volume) { publish_volume_.store(volume); }
  // Also drops the path's cached PCM (it was the other track's).
  void SetMusicTrack(int32_t index);

  int32_t GetMusicTrack();
  int64_t GetDuration();
  int64_t GetPosition();
  std::string GetTrackInfo();
  BgmPlayParams GetPlayParams() const { return params_; }

  // The service's destroy, after Stop: may keep the decoded PCM in the cache.
  void Release();

  BgmSourceState state() const { return static_cast<BgmSourceState>(state_.load()); }
  BgmPreloadState preload_state() const {
    return static_cast<BgmPreloadState>(preload_state_.load());
  }
  bool is_cache_backed() const { return cache_backed_; }
  const std::shared_ptr<AudioBgmVolumeEqualizer>& volume_equalizer() const { return equalizer_; }
  bool data_mute() const { return data_mute_.load(); }

 private:
  // Counters of the play, read by the playout thread too.
  struct PlayCounters {
    std::atomic<int32_t> load_time_ms{0};
    std::atomic<int64_t> played_ms{0};
    std::atomic<int64_t> block_ms{0};
    // The first frame's work is done (a load may take under 1 ms).
    std::atomic<bool> first_frame{false};
    void Reset();
  };

  AudioBgmSource(int64_t bgm_id,
                 std::weak_ptr<AudioBgmSourceListener> listener,
                 std::shared_ptr<AudioBgmVolumeEqualizer> equalizer,
                 std::shared_ptr<BgmPcmCache> cache,
                 const BgmPlayParams& params,
                 const DecodeProviderMaker& make_decode_provider);

  // "[%04X]id=%lld ".
  std::string Prefix() const;
  void LogStatus(const char* text);
  template <typename Method, typename... Args>
  void PostEvent(Method method, Args&&... args);

  // Main queue.
  using Completion = AudioBgmDataProvider::PreloadCompletion;
  void Load(const BgmPlayParams& params, Completion completion);
  void StoreParams(const BgmPlayParams& params);
  void OnPreloadCompleted(uint64_t generation,
                          const std::string& path,
                          int32_t raw_code,
                          const std::string& message);
  void ReportPreloadError(int32_t code, const std::string& message);
  void PreloadedStart(const BgmPlayParams& params);
  void FreshStart(const BgmPlayParams& params);
  void OnStartCompleted(int64_t generation,
                        const std::string& path,
                        int32_t raw_code,
                        const std::string& message);
  void ReportPlayStart(int32_t code, const std::string& message);
  void StopPlayback();
  void PostRecoveryNotice();
  void InternalSeek(int64_t position_ms, int64_t request_time_ms);
  bool IsCachingAllowed();
  void ReportProgress(int64_t position_ms, int64_t duration_ms);
  void HandleEnd(int64_t position_ms, int64_t duration_ms);
  void ReportPlayEnd(int32_t code, const std::string& message);
  void LogFirstFrame();

  // Playout thread.
  std::shared_ptr<AudioFrame> ProduceFrame(int32_t ms);
  std::shared_ptr<AudioFrame> ReadRawFrame(int32_t ms);
  void ApplyActiveChannel(AudioFrame* frame);
  void CheckEndAndProgress(const std::shared_ptr<AudioTrack>& publish_track);

  std::weak_ptr<AudioBgmSource> weak_self_;
  std::atomic<int64_t> bgm_id_;
  const std::weak_ptr<AudioBgmSourceListener> listener_;
  const std::shared_ptr<AudioBgmVolumeEqualizer> equalizer_;
  BgmPlayParams params_;
  // params_.enable_seek_precisely, for the playout thread.
  std::atomic<bool> seek_precisely_{false};
  std::shared_ptr<AudioBgmDataProvider> provider_;
  const std::shared_ptr<BgmPcmCache> cache_;
  const std::string path_;
  std::atomic<int32_t> preload_state_{kPreloadNone};
  std::string last_load_message_;
  int32_t decoder_code_ = 0;
  int64_t start_generation_ = 0;
  // Bumped to cancel a preload completion still queued.
  uint64_t preload_generation_ = 0;
  bool preload_called_ = false;
  bool cache_backed_ = false;
  // Made on the playout thread; published through the atomics so that seeks
  // on the main queue can clear them.
  std::unique_ptr<AudioPitchTempoProcessor> pitch_tempo_owner_;
  std::unique_ptr<AudioScratchEffector> scratch_owner_;
  std::atomic<AudioPitchTempoProcessor*> pitch_tempo_{nullptr};
  std::atomic<AudioScratchEffector*> scratch_{nullptr};
  std::unique_ptr<AudioResampleInterface> mixdown_;
  std::atomic<int32_t> state_{kStopped};
  std::atomic<int32_t> playout_volume_{60};
  std::atomic<int32_t> publish_volume_{60};
  std::atomic<bool> data_mute_{true};
  std::atomic<float> scratch_speed_rate_{1.0f};
  std::atomic<float> pitch_{0.0f};
  std::atomic<float> speed_rate_{1.0f};
  std::atomic<int32_t> active_channel_{0};
  std::atomic<bool> active_{false};
  int32_t decode_progress_ = -1;
  int64_t last_progress_position_ms_ = -1;
  std::atomic<int64_t> last_progress_time_us_{0};
  std::atomic<int64_t> load_start_ms_{0};
  PlayCounters counters_;
  base::Lock track_lock_;
  std::shared_ptr<AudioTrack> publish_track_;  // guarded by track_lock_
  std::shared_ptr<AudioTrack> driver_track_;   // guarded by track_lock_
  std::atomic<bool> end_seen_{false};
  std::atomic<int64_t> end_time_us_{0};
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_SOURCE_H_
