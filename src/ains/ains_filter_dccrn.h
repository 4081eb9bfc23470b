// The DCCRN noise suppressor: per frame it takes the power spectrum the
// echo-cancel and noise-suppress core hands it (257 bins of a 512-point
// transform) and gives a gain per bin. It reduces the spectrum to 72
// triangular band magnitudes, runs the recurrent network (DccrnModel) on
// them, spreads the 72 band gains back over the bins, sharpens them towards
// high frequencies (or floors them in weak-suppression mode), optionally
// attenuates far-field speech, and keeps a five-frame window from which it
// reports speech and noise levels.
//
// Made by AinsFilterDccrn::Create, the filter's creator; inert until
// SetEnabled(1) and a successful SetModelFilePath. Owned by a DCCRN
// processor record and used on the thread that runs the library handle;
// no locking. Results: 0, -13 (no model wrapper, a NULL argument or fewer
// than 257 bins), -21 (model not loaded), -22 (inference failed).
#ifndef SRC_AINS_AINS_FILTER_DCCRN_H_
#define SRC_AINS_AINS_FILTER_DCCRN_H_

#include <stddef.h>

#include <memory>

#include "src/ains/dccrn_model.h"
#include "src/ains/ruvo_ains_dccrn_filter.h"
#include "src/common/ruvo_ai_filter.h"
#include "src/common/ruvo_ai_model_path.h"
#include "src/common/ruvo_noise_generator.h"
#include "src/common/ruvo_real_fft.h"

// The levels of one processed frame.
struct DccrnFrameLevels {
  bool speech_confirmed = false;
  bool noise_frame = false;
  float speech_ratio = 0.0f;
  float speech_level_db = 0.0f;
  float noise_level_db = 0.0f;
};

class AinsFilterDccrn : public RuvoAinsDccrnFilter {
 public:
  static constexpr int kFftSize = 512;
  static constexpr int kBinCount = 257;
  static constexpr int kBandCount = DccrnModel::kBandCount;
  static constexpr int kLevelWindowSize = 5;

  // The creator (a RuvoAiFilterCreator): a new filter as its
  // RuvoAinsDccrnFilter* converted to void*, or NULL when memory can't be
  // had. The model wrapper takes a new engine from `engine_factory`.
  static void* Create(RuvoNnEngineFactory engine_factory);

  // Memory from the signal processing library's allocator.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  ~AinsFilterDccrn() override;
  AinsFilterDccrn(const AinsFilterDccrn&) = delete;
  AinsFilterDccrn& operator=(const AinsFilterDccrn&) = delete;

  // Clears the network's tensors and the far-field smoothing; the level
  // window, the paths and the settings stay.
  void Reset() override;
  // `bin_count` gains (257 or more) from 257 bins of power. Disabled, not
  // loaded or failing: every gain 1.0.
  int Process(const float* power_spectrum, float* gains, int bin_count) override;
  int SetEnabled(int enabled) override;
  int IsEnabled() override;
  int SetModelFilePath(const char* model_path, const char* proto_path) override;
  // A threshold in [0.01, 1.0] turns far-field attenuation on (and makes
  // the matching noise floor); any other turns it off and reads back -1.0.
  int SetFarFieldThreshold(float threshold) override;
  int GetFarFieldThreshold(float* out) override;
  int SetWeakSuppress(int weak) override;
  int GetWeakSuppress(int* out) override;
  // The oldest frame's levels once the window holds five frames, when that
  // frame was marked as noise or as confirmed speech; 0.0 otherwise.
  float GetNoiseLevelDb() override;
  float GetSpeechLevelDb() override;

 private:
  explicit AinsFilterDccrn(RuvoNnEngineFactory engine_factory);

  // Fills `power` into `magnitudes` and their band sums into `features`.
  void ComputeFeatures(const float* power, float* magnitudes, float* features) const;
  void UpdateLevelWindow(const float* power, const float* gains);
  // Returns the factor of the far-field step on the gains.
  float FarFieldFactor(const float* magnitudes, const float* gains);

  const int fft_size_ = kFftSize;
  const int bin_count_ = kBinCount;
  const int band_count_ = kBandCount;
  int enabled_ = 0;
  bool model_loaded_ = false;
  std::unique_ptr<DccrnModel> model_;
  char model_path_[kRuvoAiModelPathSize] = {};
  char proto_path_[kRuvoAiModelPathSize] = {};
  int far_field_enabled_ = 0;
  float far_field_threshold_ = -1.0f;
  float noise_floor_power_[kBinCount] = {};
  RuvoNoiseGenerator* noise_generator_ = nullptr;
  RuvoRealFft* fft_ = nullptr;
  float speech_odds_ = 0.0f;
  float far_field_level_ = 0.0f;
  int weak_suppress_ = 0;
  RuvoFloatVector noise_buffer_ = {};
  RuvoSplitComplex noise_spectrum_ = {};
  // Oldest first.
  DccrnFrameLevels level_window_[kLevelWindowSize];
  int level_count_ = 0;
};

#endif  // SRC_AINS_AINS_FILTER_DCCRN_H_
