// The interface of the DCCRN noise suppressor, which turns a power spectrum
// into a gain per bin and reports speech and noise levels. It runs only while
// IsEnabled returns exactly 1. Same ownership and thread rules as
// src/common/ruvo_ai_filter.h.
#ifndef SRC_AINS_RUVO_AINS_DCCRN_FILTER_H_
#define SRC_AINS_RUVO_AINS_DCCRN_FILTER_H_

class RuvoAinsDccrnFilter {
 public:
  virtual ~RuvoAinsDccrnFilter() = default;

  virtual void Reset() = 0;
  // `bin_count` gains from the frame's power spectrum. 0 (done, or
  // disabled), -13, -21 (no model) or -22.
  virtual int Process(const float* power_spectrum, float* gains, int bin_count) = 0;
  // Stores the value; returns 0.
  virtual int SetEnabled(int enabled) = 0;
  virtual int IsEnabled() = 0;
  // Weights first, graph second. 0 when loaded, -21 when not, -13 without
  // model state.
  virtual int SetModelFilePath(const char* model_path, const char* proto_path) = 0;
  virtual int SetFarFieldThreshold(float threshold) = 0;
  virtual int GetFarFieldThreshold(float* out) = 0;
  virtual int SetWeakSuppress(int weak) = 0;
  virtual int GetWeakSuppress(int* out) = 0;
  // Levels in dB from the recent frames, 0.0 until known.
  virtual float GetNoiseLevelDb() = 0;
  virtual float GetSpeechLevelDb() = 0;
};

#endif  // SRC_AINS_RUVO_AINS_DCCRN_FILTER_H_
