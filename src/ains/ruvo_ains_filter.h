// The interface of the AI noise suppressors that work on PCM in place (the
// DF2 and percepnet filters). lowband_process runs only while IsEnabled
// returns exactly 1; Process32khz checks the enabled state itself. Same
// ownership and thread rules as src/common/ruvo_ai_filter.h.
#ifndef SRC_AINS_RUVO_AINS_FILTER_H_
#define SRC_AINS_RUVO_AINS_FILTER_H_

#include <stdint.h>

class RuvoAinsFilter {
 public:
  virtual ~RuvoAinsFilter() = default;

  virtual void Reset() = 0;
  // A 16 kHz frame, or samples / band_length bands of band_length samples
  // with the low band first, processed in place.
  virtual void lowband_process(int16_t* frame, int samples, int band_length) = 0;
  // A 32 kHz mono frame in place; untouched while disabled.
  virtual void Process32khz(int16_t* frame, int samples) = 0;
  virtual void SetEnabled(int enabled) = 0;
  virtual int IsEnabled() = 0;
  // Weights first, graph second. 0 when loaded, -21 when not, -13 without
  // model state.
  virtual int SetModelFilePath(const char* model_path, const char* proto_path) = 0;

  // What a filter that has no use for these hints does with them.
  virtual void SetMusicProbability(float /*probability*/) {}
  virtual void SetFrameLevelDb(float /*level_db*/) {}
  virtual int SetWeakSuppress(int /*weak*/) {
    return -1;
  }
  virtual int GetWeakSuppress(int* /*out*/) {
    return -1;
  }
  // Frames taken in but not yet given back; 0 for a filter without delay.
  virtual int GetPendingFrameCount() {
    return 0;
  }
};

#endif  // SRC_AINS_RUVO_AINS_FILTER_H_
