// Decides, once for the life of the handle, that echo is present in
// soundcard mode: from the delay aligner's per-frame delay state and
// confidence, it detects when at least 30 of the last 150 frames (3 s) had a
// confident, stable delay. Detection is never cleared; there is no reset.
// One thread per detector.
#ifndef SRC_AECNS_SOUNDCARD_MODE_ECHO_DETECTOR_H_
#define SRC_AECNS_SOUNDCARD_MODE_ECHO_DETECTOR_H_

#include <stdint.h>

typedef struct RuvoSoundcardModeEchoDetector RuvoSoundcardModeEchoDetector;

// NULL when memory can't be had (nothing is left allocated).
RuvoSoundcardModeEchoDetector* RuvoSoundcardModeEchoDetector_Create(void);

// NULL is ignored.
void RuvoSoundcardModeEchoDetector_Free(RuvoSoundcardModeEchoDetector* detector);

// One call per 20 ms frame: a frame counts when delay_state is 1 (stable)
// and confidence is at least 0.15. Logs "detected echo in soundcard mode"
// once, when detection happens.
void RuvoSoundcardModeEchoDetector_PushDelayInfo(RuvoSoundcardModeEchoDetector* detector,
                                                 int delay_state, float confidence);

// *out = 1 once echo has been detected, else 0; nothing for NULL.
void RuvoSoundcardModeEchoDetector_GetDetected(const RuvoSoundcardModeEchoDetector* detector,
                                               uint8_t* out);

#endif  // SRC_AECNS_SOUNDCARD_MODE_ECHO_DETECTOR_H_
