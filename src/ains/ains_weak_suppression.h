// The weak-suppression decision of the DF2 meeting noise suppressor: per
// frame, whether the model's output spectrum leaves with a -17 dB floor per
// bin or the unprocessed spectrum leaves instead. Speech is kept untouched
// while a voice is present and the speech-to-noise ratio is high; the model
// works when no voice is present or the conditions are noisy.
//
// The statistics live in fixed storage, so a frame allocates nothing. One
// object belongs to the filter that owns it and its thread.
#ifndef SRC_AINS_AINS_WEAK_SUPPRESSION_H_
#define SRC_AINS_AINS_WEAK_SUPPRESSION_H_

#include <stdint.h>

#include "src/common/ruvo_vector_math.h"

struct FrameStat {
  float energy;
  float ratio;
  uint32_t frame_index;
};

// A first-in, first-out list of at most kCapacity entries.
template <int kCapacity>
class FrameStatList {
 public:
  int size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Entry i, 0 the oldest.
  const FrameStat& at(int i) const { return entries_[(head_ + i) % kCapacity]; }
  const FrameStat& front() const { return at(0); }
  // Drops the oldest entry first when the list is full.
  void push_back(const FrameStat& stat) {
    if (size_ == kCapacity)
      pop_front();
    entries_[(head_ + size_) % kCapacity] = stat;
    ++size_;
  }
  void pop_front() {
    head_ = (head_ + 1) % kCapacity;
    --size_;
  }
  void clear() { head_ = size_ = 0; }

 private:
  FrameStat entries_[kCapacity] = {};
  int head_ = 0;
  int size_ = 0;
};

class AinsWeakSuppression {
 public:
  static constexpr int kRecentFrames = 10;
  static constexpr int kStatFrames = 100;
  // Speech and noise entries this many frames old or older are dropped.
  static constexpr uint32_t kStatMaxAge = 1501;

  AinsWeakSuppression();

  // The voice state (active, counts 0) and the history reset.
  void Reset();
  // Statistics emptied, SNR estimate -90.3 dB, low-SNR state and its
  // counters cleared; the voice state stays.
  void ResetHistory();

  // One frame: `processed` (the model's output spectrum) is replaced by the
  // floored output or by `noisy` (the same frame unprocessed). Both hold
  // `bin_count` bins. `frame_index` is the caller's frame counter; a
  // `music_probability` above 0.7 empties the statistics, and from 0.7 up
  // the frame leaves unprocessed.
  void Process(RuvoSplitComplex* processed, const RuvoSplitComplex* noisy, int bin_count,
               uint32_t frame_index, float music_probability);

  bool voice_active() const { return voice_active_; }
  bool low_snr() const { return low_snr_; }
  float snr_db() const { return snr_db_; }
  int speech_frame_count() const { return speech_frames_.size(); }
  int noise_frame_count() const { return noise_frames_.size(); }
  int low_snr_count() const { return low_snr_count_; }
  int high_snr_count() const { return high_snr_count_; }

 private:
  // sqrt(sum |Y|^2 / sum |X|^2) over bins 5 and up; 0 without input power.
  static float OutputRatio(const RuvoSplitComplex* processed, const RuvoSplitComplex* noisy,
                           int bin_count);
  void UpdateVoiceState(float ratio);
  void UpdateStatistics(const RuvoSplitComplex* noisy, int bin_count, float ratio,
                        uint32_t frame_index);
  void UpdateSnrState();

  FrameStatList<kRecentFrames> recent_frames_;
  FrameStatList<kStatFrames> speech_frames_;
  FrameStatList<kStatFrames> noise_frames_;
  int32_t low_snr_count_ = 0;
  int32_t high_snr_count_ = 0;
  bool low_snr_ = false;
  float snr_db_;
  bool voice_active_ = true;
  int32_t voice_high_count_ = 0;
  int32_t voice_low_count_ = 0;
};

#endif  // SRC_AINS_AINS_WEAK_SUPPRESSION_H_
