/*
 * Per-period aggregates for status items: Add folds a value in, Get reports it and Reset starts
 * the next period. An empty mean reports 0 without dividing.
 */
#include "audio/engine2/statistics/audio_status_item.h"

namespace tamrel::audio {

void MeanProcessor::Add(uint32_t value) {
  sum_ += value;
  ++count_;
}

uint32_t MeanProcessor::Get() const {
  return count_ >= 1 ? sum_ / count_ : 0;
}

void MeanProcessor::Reset() {
  sum_ = 0;
  count_ = 0;
}

void MaxProcessor::Add(uint32_t value) {
  // The first value after construction or Reset replaces any stale max_.
  max_ = has_value_ && max_ > value ? max_ : value;
  has_value_ = true;
}

void SignedMeanProcessor::Add(int32_t value) {
  // Wraps like the unsigned mean rather than overflowing.
  sum_ = static_cast<int32_t>(static_cast<uint32_t>(sum_) + static_cast<uint32_t>(value));
  ++count_;
}

int32_t SignedMeanProcessor::Get() const {
  // Division truncates toward zero, so a sum of -31 over 3 values gives -10.
  return count_ >= 1 ? sum_ / count_ : 0;
}

void SignedMeanProcessor::Reset() {
  sum_ = 0;
  count_ = 0;
}

}  // namespace tamrel::audio
