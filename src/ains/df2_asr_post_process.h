// The ASR-friendly decision of the DF2 suppressor, one 10 ms hop at a time:
// speech and the 20 hops after it leave as the unprocessed input, unchanged,
// so that a recogniser hears no spectral change; quieter hops leave as the
// unprocessed input scaled by the network's broadband gain (the processed
// hop's RMS over the unprocessed hop's, never above 1).
//
// A hop counts as speech when its processed RMS reaches a tenth of the
// leaky mean RMS of the processed hops above −50 dBFS seen so far.
//
// Held by one filter; no allocation, no lock.
#ifndef SRC_AINS_DF2_ASR_POST_PROCESS_H_
#define SRC_AINS_DF2_ASR_POST_PROCESS_H_

#include <stdint.h>

#include "src/common/ruvo_ring_buffer.h"

class Df2AsrPostProcess {
 public:
  static constexpr int kHopSize = 160;
  // Hops the unprocessed input keeps passing after the last speech hop.
  static constexpr int kPassHoldHops = 20;

  // No speech seen, no hold.
  void Reset();
  // `hop` holds the processed hop and receives the hop that leaves; the
  // matching unprocessed hop is read from `history`. When fewer than 160
  // samples come back the line "read post process history buffer failed" is
  // logged and the processed hop stays.
  void ProcessHop(RuvoRingBuffer* history, int16_t* hop);

  int speech_count() const { return speech_count_; }
  float speech_level_mean() const { return speech_level_mean_; }
  int pass_hold() const { return pass_hold_; }

 private:
  // Hops above −50 dBFS counted for the speech level, at most 200.
  int speech_count_ = 0;
  float speech_level_sum_ = 0.0f;
  float speech_weight_sum_ = 0.0f;
  float speech_level_mean_ = 0.0f;
  int pass_hold_ = 0;
};

#endif  // SRC_AINS_DF2_ASR_POST_PROCESS_H_
