// The ASR-friendly DF2 noise suppressor: 16 kHz audio in 10 ms hops, each
// transformed with a 320-point real FFT, reduced to 24 band levels and 64
// unit-normalised complex bins, run through a recurrent network
// (Df2AsrModel) that gives a gain per band, and resynthesised from the
// spectrum two hops back times those gains, then high-passed. The
// post-processing (Df2AsrPostProcess) then lets speech through as the
// unprocessed input and scales only quiet hops, so a recogniser hears no
// spectral change. At 32 and 48 kHz only the 0-8 kHz band goes through the
// network; the upper bands are delayed to match and scaled by the mean gain
// of bins 120-159.
//
// Everything leaves 480 samples (three hops) late; the first three hops
// after a reset are silent. Without a loaded model, or on a hop whose
// inference fails (one level-12 line per hop), the gains are 1.0.
//
// Made by AinsFilterDf2AsrFriendly::Create, the filter's creator; inert
// until SetEnabled(1). Owned by an AINS processor record and used on the
// thread that runs the library handle; no locking. A filter whose transform,
// delay lines, band splitter, high-pass filter or buffers could not be made
// leaves every frame untouched (logged once).
#ifndef SRC_AINS_AINS_FILTER_DF2_ASR_FRIENDLY_H_
#define SRC_AINS_AINS_FILTER_DF2_ASR_FRIENDLY_H_

#include <stddef.h>
#include <stdint.h>

#include "src/ains/df2_asr_model.h"
#include "src/ains/df2_asr_post_process.h"
#include "src/ains/ruvo_ains_filter.h"
#include "src/common/ruvo_ai_filter.h"
#include "src/common/ruvo_ai_model_path.h"
#include "src/common/ruvo_band_splitter.h"
#include "src/common/ruvo_high_pass_filter.h"
#include "src/common/ruvo_real_fft.h"
#include "src/common/ruvo_ring_buffer.h"

class AinsFilterDf2AsrFriendly : public RuvoAinsFilter {
 public:
  static constexpr int kHopSize = 160;
  static constexpr int kFrameSize = 320;
  static constexpr int kBinCount = 161;
  static constexpr int kErbBandCount = Df2AsrModel::kBandCount;
  static constexpr int kComplexBinCount = Df2AsrModel::kComplexBinCount;
  // The only band length the low band is processed at: two hops.
  static constexpr int kBandLength = 2 * kHopSize;
  // Samples every path is late by.
  static constexpr int kDelaySamples = 3 * kHopSize;

  // The creator (a RuvoAiFilterCreator): a new filter as its RuvoAinsFilter*
  // converted to void*, or NULL when memory can't be had. The model wrapper
  // takes a new engine from `engine_factory`.
  static void* Create(RuvoNnEngineFactory engine_factory);

  // Memory from the signal processing library's allocator.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  ~AinsFilterDf2AsrFriendly() override;
  AinsFilterDf2AsrFriendly(const AinsFilterDf2AsrFriendly&) = delete;
  AinsFilterDf2AsrFriendly& operator=(const AinsFilterDf2AsrFriendly&) = delete;

  // Delay lines back to 480 zero samples, running states, spectra and
  // buffers to their start, the network's tensors zeroed; the paths,
  // `enabled` and the load state stay.
  void Reset() override;
  // `samples` / `band_length` bands of `band_length` samples, band 0 (0-8
  // kHz) first, in place. Only band length 320 is processed; with `enabled`
  // 0 the frame is untouched and the delay lines see nothing.
  void lowband_process(int16_t* frame, int samples, int band_length) override;
  // A frame of up to 960 samples (32 or 48 kHz) through the band splitter,
  // the low band and back; untouched while disabled.
  void Process32khz(int16_t* frame, int samples) override;
  void SetEnabled(int enabled) override;
  int IsEnabled() override;
  // Weights first, graph second. 0 when loaded, -21 when not (the same
  // paths again: no new attempt), -13 without a model wrapper.
  int SetModelFilePath(const char* model_path, const char* proto_path) override;

 private:
  explicit AinsFilterDf2AsrFriendly(RuvoNnEngineFactory engine_factory);

  // Makes every part but the model wrapper; false (with nothing of them
  // left) when one can't be had.
  bool MakeParts();
  void ReleaseParts();
  // One hop of the low band: analysis, features and inference, masking of
  // the spectrum two hops back, synthesis and high-pass, written over `hop`.
  void ProcessHop(int16_t* hop);
  void ComputeBinGains();
  // Hop `h` of bands 1 and 2 through their delay lines, scaled by the mean
  // gain of bins 120-159.
  void ProcessUpperBands(int16_t* frame, int bands, int h);

  int enabled_ = 0;
  bool model_loaded_ = false;
  const int hop_size_ = kHopSize;
  const int frame_size_ = kFrameSize;
  const int bin_count_ = kBinCount;
  const int erb_band_count_ = kErbBandCount;
  char model_path_[kRuvoAiModelPathSize] = {};
  char proto_path_[kRuvoAiModelPathSize] = {};
  RuvoFloatVector overlap_buffer_ = {};
  RuvoFloatVector bin_gains_ = {};
  RuvoFloatVector erb_norm_state_ = {};
  RuvoFloatVector unit_norm_state_ = {};
  // erb_band_count_ rows of bin_count_.
  RuvoFloatVector erb_matrix_ = {};
  Df2AsrModel* model_ = nullptr;
  RuvoRealFft* fft_ = nullptr;
  RuvoBandSplitter* band_splitter_ = nullptr;
  RuvoHighPassFilter* high_pass_filter_ = nullptr;
  RuvoRingBuffer* band_delay_[2] = {};
  // The unprocessed low band, 480 samples late, for the post-processing.
  RuvoRingBuffer* history_ring_ = nullptr;
  RuvoFloatVector analysis_buffer_ = {};
  RuvoFloatVector fft_output_ = {};
  RuvoSplitComplex spectrum_ = {};
  RuvoSplitComplex scaled_spectrum_ = {};
  RuvoSplitComplex spec_features_ = {};
  RuvoSplitComplex noisy_delay2_ = {};
  RuvoSplitComplex noisy_delay1_ = {};
  RuvoSplitComplex noisy_current_ = {};
  Df2AsrPostProcess post_process_;
  // False when a part could not be made: frames then pass untouched.
  bool complete_ = false;
  bool incomplete_logged_ = false;
};

#endif  // SRC_AINS_AINS_FILTER_DF2_ASR_FRIENDLY_H_
