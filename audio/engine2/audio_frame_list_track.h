// The one audio track implementation: a list of 20 ms frames behind one
// lock, fed through a frame slicer and read directly, through a slicing
// buffer for shorter reads, or converted by a resampler outside the lock.
#ifndef AUDIO_ENGINE2_AUDIO_FRAME_LIST_TRACK_H_
#define AUDIO_ENGINE2_AUDIO_FRAME_LIST_TRACK_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "audio/engine2/audio_frame_slicer.h"
#include "audio/engine2/audio_level_meter.h"
#include "audio/engine2/audio_resample_interface.h"
#include "audio/engine2/audio_slicing_buffer.h"
#include "audio/engine2/audio_track.h"
#include "audio/engine2/audio_track_health_monitor.h"
#include "audio/engine2/volume_adjuster.h"
#include "platform/base/synchronization/lock.h"

namespace tamrel::audio {

class AudioFrameListTrack final : public AudioTrack,
                                  public std::enable_shared_from_this<AudioFrameListTrack> {
 public:
  AudioFrameListTrack(int32_t type, std::string id);
  ~AudioFrameListTrack() override;
  AudioFrameListTrack(const AudioFrameListTrack&) = delete;
  AudioFrameListTrack& operator=(const AudioFrameListTrack&) = delete;

  // AudioTrack:
  int32_t GetType() const override { return type_; }
  std::string GetId() const override { return id_; }
  int32_t GetCachedDurationMs() override;
  std::shared_ptr<AudioTrack> AsAudioTrack() override;
  std::shared_ptr<AudioTrackWriter> AsTrackWriter() override;
  void SetSink(std::weak_ptr<AudioTrackSink> sink) override;
  void SetVolume(int32_t volume) override;
  int32_t GetVolume() override;
  void SetMaxCacheMs(int32_t ms) override;
  void SetMinCacheMs(int32_t ms) override;
  void SetForceLoadingMs(int32_t ms) override;
  bool HasNotifiedSink() override;
  int GetPeakLevel() override;
  std::shared_ptr<AudioFrame> ReadFrame(int32_t ms) override;
  std::shared_ptr<AudioFrame> ReadFrame(const AudioFormat& format, int32_t ms) override;

  // AudioTrackWriter:
  void SetListener(std::weak_ptr<AudioTrackWriterListener> listener) override;
  void Clear() override;
  int32_t WriteFrame(const std::shared_ptr<AudioFrame>& frame) override;
  int32_t Query() override { return 0; }

 private:
  int32_t ListedMsLocked() const { return static_cast<int32_t>(frames_.size()) * kFrameMs; }
  void ResetLocked();
  // The oldest listed frame, unless that would eat into the min cache; the
  // health monitor hears of the read either way.
  std::shared_ptr<AudioFrame> PopFrontLocked();
  std::shared_ptr<AudioFrame> ReadLocked(int32_t ms);

  const int32_t type_;
  const std::string id_;
  const std::unique_ptr<VolumeAdjuster> volume_;

  base::Lock lock_;
  AudioFormat format_;
  AudioLevelMeter meter_;
  AudioTrackHealthMonitor health_;
  std::atomic<int32_t> max_cache_ms_{kMaxCacheLimitMs};
  int32_t min_cache_ms_ = 0;
  int32_t force_loading_ms_ = 0;
  bool loading_ = false;
  std::atomic<bool> sink_notified_{false};
  std::weak_ptr<AudioTrackSink> sink_;
  std::weak_ptr<AudioTrackWriterListener> listener_;
  std::shared_ptr<AudioFrameSlicer> slicer_;
  std::deque<std::shared_ptr<AudioFrame>> frames_;
  AudioSlicingBuffer slicing_buffer_;

  // The consumer's alone, used outside the lock.
  std::unique_ptr<AudioResampleInterface> resampler_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_FRAME_LIST_TRACK_H_
