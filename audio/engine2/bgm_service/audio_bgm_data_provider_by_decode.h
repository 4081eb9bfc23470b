// The data provider that decodes: it opens a file or URL with a music
// resource decoder, decodes it step by step on the "tamrel_bgm" worker into a
// PcmRingBuffer of 48000 Hz stereo 16-bit PCM and serves frames from it.
//
// Made only by Create (operations post work holding the provider through its
// weak self-reference). Decoder, decode loop, seeks, retries and track
// switches run on the worker; ReadFrame, ReadFrameBackward, GetPositionMs and
// IsEnd on the playout thread, sharing only the ring (locked) and atomics.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_DATA_PROVIDER_BY_DECODE_H_
#define AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_DATA_PROVIDER_BY_DECODE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/engine2/bgm_service/audio_bgm_data_provider.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder.h"
#include "audio/engine2/bgm_service/pcm_ring_buffer.h"
#include "audio/engine2/bgm_service/pcm_ring_frames.h"
#include "platform/base/location.h"
#include "platform/base/synchronization/lock.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/frequency_limiter.h"

namespace tamrel::audio {

class AudioBgmDataProviderByDecode final : public AudioBgmDataProvider,
                                           public MusicResourceDecodeCallback {
 public:
  // MusicResourceDecoderFactory::Create's shape.
  using DecoderFactory =
      std::function<std::unique_ptr<MusicResourceDecoder>(const std::string& path,
                                                          int32_t* error_code,
                                                          int32_t option)>;

  static constexpr int64_t kBytesPerMs = kPcmBytesPerMs;
  static constexpr int32_t kFactoryOption = 10000000;
  static constexpr int64_t kInitialMaxChunkBytes = 46080;
  static constexpr int64_t kPreciseMaxBytes = 115392000;  // 601 s
  static constexpr int64_t kDefaultCacheSeconds = 31;
  static constexpr int64_t kMaxKeepBehindBytes = 960000;  // 5 s
  static constexpr int64_t kProgressWindowMs = 300;
  static constexpr uint32_t kWorkerBizId = 103;

  // A null factory means MusicResourceDecoderFactory::Create; a null worker
  // the shared "tamrel_bgm" queue, fetched on first use.
  static std::shared_ptr<AudioBgmDataProviderByDecode> Create(
      int64_t bgm_id,
      DecoderFactory factory = nullptr,
      std::shared_ptr<DispatchQueue> worker = nullptr);
  ~AudioBgmDataProviderByDecode() override;

  bool Init(const SharedBuffer& buffer) override;
  SharedBuffer GetPcmBuffer() override;
  void Preload(const std::string& path,
               int64_t start_ms,
               int64_t end_ms,
               bool enable_seek_precisely,
               PreloadCompletion completion) override;
  void SetObserver(std::weak_ptr<AudioBgmDataProviderObserver> observer) override;
  void Start(int32_t decode_interval_ms) override;
  void Stop() override;
  void Seek(int64_t position_ms, int64_t request_time_ms) override;
  std::shared_ptr<AudioFrame> ReadFrame(int64_t duration_ms) override;
  std::shared_ptr<AudioFrame> ReadFrameBackward(int64_t duration_ms) override;
  int64_t GetPositionMs() override;
  bool IsEnd() override;
  std::string GetTrackInfo() override;
  int64_t GetDurationMs() override { return duration_ms_.load(); }
  int64_t GetRangeStartMs() override { return range_start_ms_.load(); }
  int64_t GetRangeEndMs() override { return range_end_ms_.load(); }
  int32_t GetRetryCount() override { return retry_count_.load(); }
  bool IsFullyBuffered() override;
  std::pair<int64_t, int64_t> GetDecodeStats() override;
  void SetMusicTrack(int32_t index) override;
  int32_t GetMusicTrack() override { return music_track_.load(); }
  void Release() override;

  // The decoder's callbacks, on the worker.
  void OnAudioData(AudioFrame* chunk) override;
  void OnError(int32_t code, const std::string& message) override;
  void OnComplete() override;

  // For tests: the ring's size and what it keeps behind the read position.
  int64_t buffer_capacity_for_testing() { return ring_.capacity(); }
  int64_t keep_behind_for_testing() { return ring_.keep_behind(); }

 private:
  enum State : int32_t { kNone = 0, kOpened = 1, kDecoding = 2 };
  struct OpenResult {
    int32_t code = 0;
    std::string text;
  };

  AudioBgmDataProviderByDecode(int64_t bgm_id,
                               DecoderFactory factory,
                               std::shared_ptr<DispatchQueue> worker);

  // Any thread.
  std::shared_ptr<AudioBgmDataProviderByDecode> StrongSelf();
  std::shared_ptr<DispatchQueue> Worker();

  // On the worker.
  void DoPreload(const std::string& path,
                 int64_t start_ms,
                 int64_t end_ms,
                 bool precise,
                 PreloadCompletion completion);
  OpenResult Open(const std::string& path, int64_t start_ms, int64_t end_ms);
  void SizeBuffers(bool precise);
  void DoSetObserver(std::weak_ptr<AudioBgmDataProviderObserver> observer);
  void DoStart(int32_t decode_interval_ms);
  std::unique_ptr<FrequencyLimiter<int64_t>> MakeProgressLimiter();
  void DoStop();
  void DoRelease();
  void InternalSeek(int64_t position_ms, int64_t request_time_ms);
  void DoSetMusicTrack(int32_t index);
  // Reseeks the decoder and restarts the ring empty at `target_ms`.
  void RestartDecodingAt(int64_t target_ms);
  void ScheduleDecodeStep();
  void CancelDecodeStep();
  void DoDecodeStep(uint64_t generation);
  // Writes the chunk kept back for want of room; false while it still does
  // not fit.
  bool WriteHeldChunk();
  void AfterWrite();
  void FillSeekGap();
  void EndSeekCompensation();
  void CompleteDecoding();
  void PostRetry(int32_t count, int32_t code, const std::string& message);
  void DoRetry(int32_t code, const std::string& message);
  void ReportLoadProgress(const int64_t& current_ms);
  void ReportError(int32_t code, const std::string& message);
  void RefreshTrackInfo();

  std::weak_ptr<AudioBgmDataProviderByDecode> weak_self_;
  const int64_t bgm_id_;
  const DecoderFactory factory_;
  const std::shared_ptr<DispatchQueue> injected_worker_;

  base::Lock worker_lock_;
  std::shared_ptr<DispatchQueue> worker_;  // under worker_lock_

  // Shared with the playout thread.
  std::atomic<int64_t> range_start_ms_{0};
  std::atomic<int64_t> range_end_ms_{0};
  std::atomic<int64_t> duration_ms_{0};
  std::atomic<bool> decode_complete_{false};
  std::atomic<bool> seeking_{false};
  std::atomic<int32_t> retry_count_{0};
  std::atomic<int32_t> music_track_{-1};
  std::atomic<int64_t> decode_stats_first_{0};
  std::atomic<int64_t> decode_stats_second_{0};
  PcmRingBuffer ring_;
  base::Lock track_info_lock_;
  std::string track_info_;  // under track_info_lock_

  // Worker only.
  std::string path_;
  bool precise_ = false;
  std::weak_ptr<AudioBgmDataProviderObserver> observer_;
  int64_t max_chunk_bytes_ = kInitialMaxChunkBytes;
  int32_t decode_interval_ms_ = 10;
  std::unique_ptr<FrequencyLimiter<int64_t>> progress_limiter_;
  int64_t last_retry_time_ms_ = 0;
  bool retry_pending_ = false;
  int64_t seek_time_ms_ = 0;
  int64_t seek_target_ms_ = 0;
  int64_t skipped_ms_ = 0;
  std::unique_ptr<MusicResourceDecoder> decoder_;
  int32_t music_track_index_ = 0;
  // A decode step runs only while its generation is current: moving it on
  // cancels the step already posted.
  uint64_t step_generation_ = 0;
  bool step_scheduled_ = false;
  State state_ = kNone;
  // A decoded chunk that did not fit the ring yet, written before the next
  // decode so that no audio goes missing.
  std::vector<uint8_t> held_chunk_;
  bool complete_after_held_chunk_ = false;
  std::vector<uint8_t> scratch_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_DATA_PROVIDER_BY_DECODE_H_
