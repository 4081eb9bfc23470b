// Tells whether a signal (the echo canceller's far end) is present: it
// follows a fast peak envelope, a slow envelope and a slowly rising level
// floor over blocks of float samples on the 16-bit scale, and latches once
// six blocks in a row have had a peak envelope well above the floor. Once
// latched it answers 1 until reset.
//
// Until a block with a sample of at least 1000 and a mean absolute level of
// at least 200 opens the gate, blocks change nothing but `block_maximum`.
// Each call moves the envelopes, so two calls on one block differ from one.
// One thread per detector; NULL detectors are ignored.
#ifndef SRC_COMMON_RUVO_PRESENCE_DETECTOR_H_
#define SRC_COMMON_RUVO_PRESENCE_DETECTOR_H_

#include <stdint.h>

typedef struct RuvoPresenceDetector {
  // Per-sample release and rise factors and the hysteresis thresholds:
  // present above on_factor·floor + offset, absent below
  // off_factor·floor + offset.
  float peak_release;
  float slow_release;
  float floor_rise;
  float on_factor;
  float off_factor;
  float offset;
  float peak_envelope;
  float slow_envelope;
  float floor;
  // The largest peak envelope of the last call.
  float block_maximum;
  // The per-sample hysteresis decision; reset keeps it.
  int32_t state;
  // 1 when the last block counted as signal.
  int32_t block_decision;
  int32_t gate;
  int32_t latched;
  // Active blocks, cleared by the third quiet block in a row.
  int32_t active_run;
  int32_t quiet_run;
} RuvoPresenceDetector;

// A detector in its start state; NULL when it cannot be allocated.
RuvoPresenceDetector* RuvoPresenceDetector_Create(void);

// Back to the start state (not latched, gate closed), except `state` and
// `block_maximum`.
void RuvoPresenceDetector_Reset(RuvoPresenceDetector* detector);

void RuvoPresenceDetector_Free(RuvoPresenceDetector* detector);

// Judges one block of n samples; 1 when presence is latched, else 0.
int RuvoPresenceDetector_Process(RuvoPresenceDetector* detector, const float* block, int n);

#endif  // SRC_COMMON_RUVO_PRESENCE_DETECTOR_H_
