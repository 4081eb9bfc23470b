// The data provider that plays PCM already held in the BgmPcmCache: the
// cached buffer becomes its ring's storage (shared, not copied). It never
// decodes, reports progress or errors; everything runs on the caller's
// thread, and the reads may run on another (the ring is locked).
#ifndef AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_DATA_PROVIDER_BY_LRU_CACHE_H_
#define AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_DATA_PROVIDER_BY_LRU_CACHE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "audio/engine2/bgm_service/audio_bgm_data_provider.h"
#include "audio/engine2/bgm_service/pcm_ring_buffer.h"

namespace tamrel::audio {

class AudioBgmDataProviderByLruCache final : public AudioBgmDataProvider {
 public:
  explicit AudioBgmDataProviderByLruCache(int64_t bgm_id);
  ~AudioBgmDataProviderByLruCache() override;

  bool Init(const SharedBuffer& buffer) override;
  // Empty: a cache-backed source is never cached again.
  SharedBuffer GetPcmBuffer() override { return SharedBuffer(); }
  // The completion runs through RunOrPostOnMainQueue (inline on the main
  // queue); the precise flag is not used.
  void Preload(const std::string& path,
               int64_t start_ms,
               int64_t end_ms,
               bool enable_seek_precisely,
               PreloadCompletion completion) override;
  void SetObserver(std::weak_ptr<AudioBgmDataProviderObserver> /*observer*/) override {}
  void Start(int32_t /*decode_interval_ms*/) override {}
  void Stop() override {}
  void Seek(int64_t position_ms, int64_t request_time_ms) override;
  std::shared_ptr<AudioFrame> ReadFrame(int64_t duration_ms) override;
  std::shared_ptr<AudioFrame> ReadFrameBackward(int64_t duration_ms) override;
  int64_t GetPositionMs() override;
  bool IsEnd() override;
  std::string GetTrackInfo() override { return std::string(); }
  int64_t GetDurationMs() override { return duration_ms_.load(); }
  int64_t GetRangeStartMs() override { return range_start_ms_.load(); }
  int64_t GetRangeEndMs() override { return range_end_ms_.load(); }
  int32_t GetRetryCount() override { return 0; }
  bool IsFullyBuffered() override { return false; }
  std::pair<int64_t, int64_t> GetDecodeStats() override { return {0, 0}; }
  void SetMusicTrack(int32_t index) override;
  int32_t GetMusicTrack() override { return -1; }
  void Release() override {}

  // For tests: the ring's storage.
  SharedBuffer buffer_for_testing() { return ring_.GetBuffer(); }

 private:
  const int64_t bgm_id_;
  std::string path_;
  PcmRingBuffer ring_;
  std::atomic<int64_t> duration_ms_{0};
  std::atomic<int64_t> range_start_ms_{0};
  std::atomic<int64_t> range_end_ms_{0};
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_DATA_PROVIDER_BY_LRU_CACHE_H_
