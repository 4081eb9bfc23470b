/*
 * Counts, over a sliding window of frames, how many carried a stable delay with enough confidence,
 * and latches a detected flag once that count reaches the threshold. Create builds the handle and
 * a ring buffer that holds one 0/1 hit flag per frame. PushDelayInfo writes one flag per call,
 * drops the oldest flag once the window overflows, and keeps a running hit count in step with the
 * buffer. GetDetected only reads the latched flag.
 */
#include "src/aecns/soundcard_mode_echo_detector.h"

#include "src/common/ruvo_log.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_ring_buffer.h"

namespace {

// Frames judged (3 s of 20 ms frames); the history holds one more while the
// oldest is dropped.
constexpr size_t kRuvoSoundcardWindow = 150;
constexpr int32_t kRuvoSoundcardHits = 30;
constexpr double kRuvoSoundcardConfidence = 0.15;
constexpr int kRuvoSoundcardStableDelay = 1;

}  // namespace

struct RuvoSoundcardModeEchoDetector {
  uint8_t detected;
  // Number of 1 flags now in history: it rises on each hit written and falls when a 1 is read out,
  // so the window is never rescanned.
  int32_t hit_count;
  RuvoRingBuffer* history;
};

RuvoSoundcardModeEchoDetector* RuvoSoundcardModeEchoDetector_Create(void) {
  RuvoSoundcardModeEchoDetector* detector = static_cast<RuvoSoundcardModeEchoDetector*>(
      RuvoMemory_Calloc(1, sizeof(RuvoSoundcardModeEchoDetector)));
  if (!detector)
    return NULL;
  detector->history = RuvoRingBuffer_Create(kRuvoSoundcardWindow + 1, 1);
  if (!detector->history) {
    RuvoMemory_Free(detector);
    return NULL;
  }
  return detector;
}

void RuvoSoundcardModeEchoDetector_Free(RuvoSoundcardModeEchoDetector* detector) {
  if (!detector)
    return;
  RuvoRingBuffer_Free(detector->history);
  RuvoMemory_Free(detector);
}

void RuvoSoundcardModeEchoDetector_PushDelayInfo(RuvoSoundcardModeEchoDetector* detector,
                                                 int delay_state, float confidence) {
  if (!detector)
    return;
  uint8_t hit = 0;
  if (delay_state == kRuvoSoundcardStableDelay &&
      static_cast<double>(confidence) >= kRuvoSoundcardConfidence) {
    hit = 1;
    ++detector->hit_count;
  }
  RuvoRingBuffer_WriteAudioData(detector->history, &hit, 1);
  const size_t held = RuvoRingBuffer_AvailableRead(detector->history);
  // No decision is made before the window is full, so with 150 confident frames detection first
  // reads 1 after the 150th push.
  if (held < kRuvoSoundcardWindow)
    return;
  // Only the 151st flag can push the count past the window, so one read brings it back to 150
  // frames, and a hit leaving with the oldest flag leaves hit_count too.
  if (held > kRuvoSoundcardWindow) {
    uint8_t oldest = 0;
    RuvoRingBuffer_Read(detector->history, NULL, &oldest, 1);
    if (oldest)
      --detector->hit_count;
  }
  // The detected check keeps the log line to one; nothing clears detected, so later low counts
  // change nothing.
  if (detector->hit_count >= kRuvoSoundcardHits && !detector->detected) {
    RUVO_LOG(RUVO_LOG_ORDINARY, "detected echo in soundcard mode");
    detector->detected = 1;
  }
}

void RuvoSoundcardModeEchoDetector_GetDetected(const RuvoSoundcardModeEchoDetector* detector,
                                               uint8_t* out) {
  if (detector && out)
    *out = detector->detected;
}
