/*
 * Feed runs two clocks. The decay clock starts at the first call and, every 10 s after that,
 * scales each bin to a fifth, truncating. The read clock only records the first call; each later
 * call files the gap since the previous request and recomputes the level.
 */
#include "audio/engine2/io_service/playout_jitter_estimator.h"

#include <algorithm>

namespace tamrel::audio {

void PlayoutJitterEstimator::Feed(int64_t now_us) {
  if (last_decay_us_ == 0) {
    last_decay_us_ = now_us;
  } else if (now_us - last_decay_us_ >= kDecayIntervalUs) {
    for (int32_t& bin : bins_)
      bin = static_cast<int32_t>(bin * 0.2);
    last_decay_us_ = now_us;
  }
  if (last_read_us_ == 0) {
    last_read_us_ = now_us;
    return;
  }
  const int64_t gap_ms = (now_us - last_read_us_) / 1000;
  // The bin counts whole request durations. With a 20 ms interval, a 45 ms gap lands in bin 2 and
  // a 400 ms gap clamps to bin 15. A non-positive interval sends every gap to the last bin.
  const int64_t bin = interval_ms_ > 0 ? gap_ms / interval_ms_ : kBinCount - 1;
  ++bins_[static_cast<size_t>(std::clamp<int64_t>(bin, 0, kBinCount - 1))];
  last_read_us_ = now_us;
  UpdateLevel();
}

void PlayoutJitterEstimator::UpdateLevel() {
  int64_t total = 0;
  for (int32_t bin : bins_)
    total += bin;
  if (int64_t{interval_ms_} * total < kMinHistoryMs)
    return;
  const int64_t threshold = static_cast<int64_t>(static_cast<double>(total) * 0.99);
  int64_t cumulative = 0;
  for (int index = 0; index < kBinCount; ++index) {
    cumulative += bins_[static_cast<size_t>(index)];
    if (cumulative >= threshold) {
      // The level is the first bin at which 99 % of the gaps are reached, plus one. Steady 20 ms
      // gaps fill bin 1 only, giving level 2.
      level_ = index + 1;
      return;
    }
  }
  level_ = kBinCount;
}

}  // namespace tamrel::audio
