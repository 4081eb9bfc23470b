// The percepnet AI noise suppressor (noise-suppression level 6). It works
// on the 0–8 kHz band at 16 kHz in hops of 160 samples: each hop is
// transformed, analysed for pitch and band structure, handed to a small
// network on the Zorvel engine (70 features in; 34 band gains and 34 pitch
// filter strengths out), and resynthesised with per-bin gains. Upper bands
// of a band-split frame are only delayed like the low band and scaled by
// the mean gain of 6–8 kHz. Output leaves 320 samples (20 ms) late.
//
// Made by AinsFilterPercepnet::Create and owned through RuvoAinsFilter. No
// lock and no thread of its own: calls on one object must not overlap.
// Frames are processed in place and never allocate except the model's
// input and output tensors. A filter whose transform, rings or band
// splitter could not be made leaves frames untouched and logs that once.
#ifndef SRC_AINS_AINS_FILTER_PERCEPNET_H_
#define SRC_AINS_AINS_FILTER_PERCEPNET_H_

#include <stdint.h>

#include "src/ains/ruvo_ains_filter.h"
#include "src/common/ruvo_ai_filter.h"
#include "src/common/ruvo_ai_model_path.h"
#include "src/common/ruvo_band_splitter.h"
#include "src/common/ruvo_real_fft.h"
#include "src/common/ruvo_ring_buffer.h"

namespace tamrel::zorvel {
class ZorvelInferenceEngine;
}

// The filter's band layout: band b spans bins kPercepnetBandEdges[b] to
// kPercepnetBandEdges[b + 1] (50 Hz per bin).
constexpr int kPercepnetBands = 34;
constexpr int kPercepnetBins = 161;
constexpr int kPercepnetFeatures = 70;
extern const int kPercepnetBandEdges[kPercepnetBands];

// Interpolation between bins and bands. Bins to bands: each bin adds to its
// band and the next with weights 1 − f and f (f its position in the band),
// bands 0 and 33 counted twice, bin 160 not at all. Bands to bins: the
// linear interpolation between the band values at the band starts, bin 160
// taking band 33.
void PercepnetBinsToBands(const float* bins, float* bands);
void PercepnetBandsToBins(const float* bands, float* bins);

// The first bin of the pitch boost for a period of `period` samples:
// trunc(period·161/8000 − 1), 0 below 100, 4 at 256.
int PercepnetBoostFirstBin(int period);

// The gain limits: from bin `first` on, a gain above 1/norm (norm at least
// 0.0001) becomes 1/norm and any other gain at least 0 (NaN gives 0); bins
// below `first` keep theirs.
void PercepnetLimitGains(float* bin_gains, const float* norm, int first);

// The network runner: one Zorvel engine, 70 features in, 34 gains from
// output 0 and 34 strengths from output 1.
class PercepnetModel {
 public:
  // A runner with a new engine, or NULL when memory can't be had.
  static PercepnetModel* Create();
  // NULL is ignored.
  static void Destroy(PercepnetModel* model);

  bool LoadModel(const char* path);
  // False when the engine is not loaded, fails, or gives fewer than two
  // outputs of 34 values; gains and strengths are then untouched.
  bool Run(const float features[kPercepnetFeatures], float gains[kPercepnetBands],
           float strengths[kPercepnetBands]);

 private:
  PercepnetModel() = default;
  ~PercepnetModel();

  tamrel::zorvel::ZorvelInferenceEngine* engine_ = nullptr;
};

class AinsFilterPercepnet : public RuvoAinsFilter {
 public:
  // The creator (RuvoAiFilterCreator): a new filter as its RuvoAinsFilter
  // interface pointer, or NULL. The engine factory is not used: the filter
  // runs on its own Zorvel engine.
  static void* Create(RuvoNnEngineFactory engine_factory);

  ~AinsFilterPercepnet() override;

  void Reset() override;
  // A 16 kHz frame of 320 samples, or samples / 320 bands of a split frame
  // (band b at b·320, at most three bands). Other band lengths are left
  // untouched.
  void lowband_process(int16_t* bands, int samples, int band_length) override;
  // A 32 kHz (or 48 kHz) frame of at most 960 samples through the band
  // splitter.
  void Process32khz(int16_t* frame, int samples) override;
  void SetEnabled(int enabled) override;
  int IsEnabled() override;
  // Only model_path is used: 0 when loaded, −21 when not, −13 without a
  // runner. A path other than the stored one replaces the runner (its
  // engine starts from zero state) and loads it; the stored path again
  // neither loads nor logs, whether that load worked or not.
  int SetModelFilePath(const char* model_path, const char* proto_path) override;

  // State read by tests.
  const float* analysis_buffer() const { return analysis_buffer_; }
  const float* bin_gains() const { return bin_gains_; }
  float smoothed_ratio() const { return smoothed_ratio_; }
  int last_period() const { return last_period_; }
  float last_gain() const { return last_gain_; }
  // The features of the last hop.
  const float* last_features() const { return features_; }

 private:
  AinsFilterPercepnet();
  void ResetState();
  void ProcessHop(int16_t* bands, int band_count, int hop);
  // The hop's transform, pitch and band analysis into features_.
  void AnalyzeHop();
  // The gains of the network's band gains g and strengths s into bin_gains_.
  void ComputeGains(const float g[kPercepnetBands], const float s[kPercepnetBands]);
  bool Ready();

  // The model's fixed sizes, listed whole: the code reads only some of them.
  const int32_t hop_size_ = 160;
  const int32_t frame_size_ = 320;
  [[maybe_unused]] const int32_t bin_count_ = kPercepnetBins;
  [[maybe_unused]] const int32_t band_count_ = kPercepnetBands;
  [[maybe_unused]] const int32_t pitch_min_period_ = 20;
  [[maybe_unused]] const int32_t pitch_max_period_ = 256;
  [[maybe_unused]] const int32_t pitch_frame_size_ = 320;
  [[maybe_unused]] const int32_t pitch_buffer_size_ = 576;
  [[maybe_unused]] const int32_t lookahead_hops_ = 1;
  const int32_t boost_bins_ = 10;
  [[maybe_unused]] const int32_t comb_taps_ = 1;
  [[maybe_unused]] const int32_t comb_span_ = 640;
  [[maybe_unused]] const int32_t analysis_size_ = 736;

  int32_t enabled_ = 0;
  bool model_loaded_ = false;
  char model_path_[kRuvoAiModelPathSize] = {};

  PercepnetModel* model_ = nullptr;
  RuvoRealFft* fft_ = nullptr;
  RuvoRingBuffer* upper_band_rings_[2] = {};
  RuvoBandSplitter* band_splitter_ = nullptr;

  alignas(32) float analysis_buffer_[736];
  alignas(32) float overlap_buffer_[320];
  int32_t last_period_ = 0;
  float last_gain_ = 0.0f;
  float smoothed_ratio_ = 0.0f;
  alignas(32) float bin_gains_[kPercepnetBins];

  RuvoFloatVector comb_buffer_ = {};
  RuvoFloatVector fft_output_ = {};
  RuvoSplitComplex lookahead_spectrum_ = {};
  RuvoSplitComplex comb_spectrum_ = {};
  RuvoSplitComplex spectrum_ = {};
  RuvoSplitComplex pitch_spectrum_ = {};

  // The hop's values between AnalyzeHop and ComputeGains.
  float features_[kPercepnetFeatures] = {};
  float band_energy_[kPercepnetBands] = {};
  bool buffers_ready_ = false;
  bool unready_logged_ = false;
};

#endif  // SRC_AINS_AINS_FILTER_PERCEPNET_H_
