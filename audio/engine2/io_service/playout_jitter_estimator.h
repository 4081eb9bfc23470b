// The spread of the playout device's request times, as a histogram of the
// gaps between requests in units of one request's duration: the level is the
// number of request durations that covers 99 % of the gaps. The remote audio
// mixer sizes its read-ahead queue by it. Bins fade to a fifth every 10 s, so
// the level follows a changing device. One thread (the mixer's lock).
#ifndef AUDIO_ENGINE2_IO_SERVICE_PLAYOUT_JITTER_ESTIMATOR_H_
#define AUDIO_ENGINE2_IO_SERVICE_PLAYOUT_JITTER_ESTIMATOR_H_

#include <array>
#include <cstdint>

namespace tamrel::audio {

class PlayoutJitterEstimator {
 public:
  static constexpr int kBinCount = 16;
  static constexpr int32_t kInitialLevel = 3;
  static constexpr int64_t kDecayIntervalUs = 10000000;
  // The histogram decides only once it holds this much time of requests.
  static constexpr int64_t kMinHistoryMs = 2000;

  explicit PlayoutJitterEstimator(int32_t interval_ms) : interval_ms_(interval_ms) {}

  // One request at monotonic time `now_us` (> 0).
  void Feed(int64_t now_us);
  // 1-16.
  int32_t level() const { return level_; }
  const std::array<int32_t, kBinCount>& bins() const { return bins_; }

 private:
  void UpdateLevel();

  std::array<int32_t, kBinCount> bins_{};
  const int32_t interval_ms_;
  int64_t last_read_us_ = 0;
  int64_t last_decay_us_ = 0;
  int32_t level_ = kInitialLevel;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_IO_SERVICE_PLAYOUT_JITTER_ESTIMATOR_H_
