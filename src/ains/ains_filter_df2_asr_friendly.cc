/*
 * Removes noise from the low band of 16-bit audio, two hops per band: each hop becomes a spectrum,
 * band and complex features feed a neural model, and the model's band mask becomes per-bin gains.
 * Those gains scale the spectrum from two hops earlier, which is then overlap-added and high-pass
 * filtered. Upper bands are only delayed and scaled by the mean gain of the top bins. Process32khz
 * splits a frame into bands, runs lowband_process and joins them back. If any part fails to build,
 * complete_ stays false and frames pass unchanged; until SetModelFilePath loads a model, all gains
 * are 1.
 */
#include "src/ains/ains_filter_df2_asr_friendly.h"

#include <string.h>

#include "src/ains/ains_df_features.h"
#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"

namespace {

constexpr int kHop = AinsFilterDf2AsrFriendly::kHopSize;
constexpr int kBins = AinsFilterDf2AsrFriendly::kBinCount;
constexpr int kBands = AinsFilterDf2AsrFriendly::kErbBandCount;
constexpr int kComplexBins = AinsFilterDf2AsrFriendly::kComplexBinCount;

// Band widths in bins, band 0 first; they add up to the 161 bins.
constexpr int kDf2AsrBandWidths[kBands] = {2, 2, 2,  2,  2,  2,  2,  2,  2,  2,  2,  2,
                                           3, 5, 6,  7,  8,  10, 10, 13, 15, 17, 19, 24};

// Every AinsDf_ call gets this layout, so the features, the ERB matrix and the norm states all use
// the same band widths and bin counts.
const AinsDfFeatureLayout kDf2AsrLayout = {
    kBins,
    kBands,
    kDf2AsrBandWidths,
    // The float of √320.
    17.888544f,
    0.99f,
    0.00999999f,
    kComplexBins,
    0.996f,
    0.004f,
    0,
};

// Room in each upper band's delay line, and in the history of the
// unprocessed low band (its 480 samples plus one frame).
constexpr size_t kBandDelayElements = 1600;
constexpr size_t kHistoryElements = AinsFilterDf2AsrFriendly::kDelaySamples +
                                    AinsFilterDf2AsrFriendly::kBandLength;
// Bands 1 and 2 of at most three split bands each have their own delay line.
constexpr int kUpperBandLines = 2;
// The largest frame Process32khz splits: three bands.
constexpr int kMaxSplitSamples = 3 * RUVO_BAND_SPLITTER_BAND_STRIDE;
// The upper bands follow the mean gain of these bins.
constexpr int kHighGainFirstBin = 120;
// Bins 120 through 159 are averaged, so the last of the 161 bins is left out.
constexpr int kHighGainBins = 40;

void Df2AsrFill(float* x, int n, float value) {
  for (int i = 0; i < n; ++i)
    x[i] = value;
}

void Df2AsrZero(const RuvoSplitComplex* spectrum, int bins) {
  memset(spectrum->re, 0, sizeof(float) * bins);
  memset(spectrum->im, 0, sizeof(float) * bins);
}

void Df2AsrCopy(RuvoSplitComplex* to, const RuvoSplitComplex* from, int bins) {
  memcpy(to->re, from->re, sizeof(float) * bins);
  memcpy(to->im, from->im, sizeof(float) * bins);
}

// Empties a delay line and fills it with the 480 samples of latency.
void Df2AsrPrefill(RuvoRingBuffer* ring) {
  // Being static, the zero block is built once and shared by every call.
  static const int16_t kZeros[AinsFilterDf2AsrFriendly::kDelaySamples] = {};
  RuvoRingBuffer_Init(ring);
  RuvoRingBuffer_WriteAudioData(ring, kZeros, AinsFilterDf2AsrFriendly::kDelaySamples);
}

}  // namespace

// The pointer handed back is the RuvoAinsFilter base cast to void*, so callers must cast it back
// to that base type. The null check has effect because the class's operator new is noexcept and
// may return null.
void* AinsFilterDf2AsrFriendly::Create(RuvoNnEngineFactory engine_factory) {
  AinsFilterDf2AsrFriendly* filter = new AinsFilterDf2AsrFriendly(engine_factory);
  return filter ? static_cast<void*>(static_cast<RuvoAinsFilter*>(filter)) : nullptr;
}

// The storage comes back zeroed before the constructor runs; a noexcept allocator that returns
// null makes new yield null without running the constructor.
void* AinsFilterDf2AsrFriendly::operator new(size_t size) noexcept {
  return RuvoMemory_Calloc(1, size);
}

void AinsFilterDf2AsrFriendly::operator delete(void* block) noexcept { RuvoMemory_Free(block); }

AinsFilterDf2AsrFriendly::AinsFilterDf2AsrFriendly(RuvoNnEngineFactory engine_factory) {
  // A null factory still gets a Create call, with a null engine.
  model_ = Df2AsrModel::Create(engine_factory ? engine_factory() : nullptr);
  // Whatever was made goes again when one part is missing, the model
  // wrapper with it.
  complete_ = model_ && MakeParts();
  // Reset is skipped here, and with complete_ false, Reset and the processing calls return early,
  // so no part is touched.
  if (!complete_) {
    delete model_;
    model_ = nullptr;
    return;
  }
  AinsDf_FillErbMatrix(&kDf2AsrLayout, erb_matrix_.data);
  Reset();
}

AinsFilterDf2AsrFriendly::~AinsFilterDf2AsrFriendly() {
  delete model_;
  ReleaseParts();
}

// The && chain stops at the first failure, so nothing more is created after it, and ReleaseParts
// then clears what was already made.
bool AinsFilterDf2AsrFriendly::MakeParts() {
  fft_ = RuvoRealFft_Create(frame_size_, hop_size_, 1);
  bool made = fft_ != nullptr;
  // Each delay line is created only while every earlier part succeeded.
  for (RuvoRingBuffer*& line : band_delay_)
    made = made && (line = RuvoRingBuffer_Create(kBandDelayElements, sizeof(int16_t)));
  made = made && (history_ring_ = RuvoRingBuffer_Create(kHistoryElements, sizeof(int16_t)));
  made = made && (band_splitter_ = RuvoBandSplitter_Create(kBandLength));
  made = made && RuvoFloatVector_Alloc(&overlap_buffer_, frame_size_) &&
         RuvoFloatVector_Alloc(&bin_gains_, bin_count_) &&
         RuvoFloatVector_Alloc(&erb_norm_state_, erb_band_count_) &&
         RuvoFloatVector_Alloc(&unit_norm_state_, kComplexBins) &&
         RuvoFloatVector_Alloc(&erb_matrix_, erb_band_count_ * bin_count_) &&
         RuvoFloatVector_Alloc(&analysis_buffer_, frame_size_) &&
         RuvoFloatVector_Alloc(&fft_output_, frame_size_) &&
         RuvoSplitComplex_Alloc(&spectrum_, bin_count_) &&
         RuvoSplitComplex_Alloc(&scaled_spectrum_, bin_count_) &&
         RuvoSplitComplex_Alloc(&spec_features_, kComplexBins) &&
         RuvoSplitComplex_Alloc(&noisy_delay2_, bin_count_) &&
         RuvoSplitComplex_Alloc(&noisy_delay1_, bin_count_) &&
         RuvoSplitComplex_Alloc(&noisy_current_, bin_count_);
  made = made && (high_pass_filter_ = RuvoHighPassFilter_Create(16000));
  if (!made)
    ReleaseParts();
  return made;
}

void AinsFilterDf2AsrFriendly::ReleaseParts() {
  RuvoRealFft_Free(fft_);
  fft_ = nullptr;
  for (RuvoRingBuffer*& line : band_delay_) {
    RuvoRingBuffer_Free(line);
    line = nullptr;
  }
  RuvoRingBuffer_Free(history_ring_);
  history_ring_ = nullptr;
  RuvoBandSplitter_Free(band_splitter_);
  band_splitter_ = nullptr;
  RuvoHighPassFilter_Free(high_pass_filter_);
  high_pass_filter_ = nullptr;
  for (RuvoFloatVector* vector : {&overlap_buffer_, &bin_gains_, &erb_norm_state_,
                                  &unit_norm_state_, &erb_matrix_, &analysis_buffer_,
                                  &fft_output_})
    RuvoFloatVector_Release(vector);
  for (RuvoSplitComplex* spectrum : {&spectrum_, &scaled_spectrum_, &spec_features_,
                                     &noisy_delay2_, &noisy_delay1_, &noisy_current_})
    RuvoSplitComplex_Release(spectrum);
}

// Puts the delay lines back to exactly the 480-sample latency. Setting the gains to 1 lets the
// upper bands pass unscaled until the first model gains arrive.
void AinsFilterDf2AsrFriendly::Reset() {
  if (!complete_)
    return;
  for (RuvoRingBuffer* line : band_delay_)
    Df2AsrPrefill(line);
  Df2AsrPrefill(history_ring_);
  AinsDf_ResetNormStates(&kDf2AsrLayout, erb_norm_state_.data, unit_norm_state_.data);
  Df2AsrFill(bin_gains_.data, bin_count_, 1.0f);
  RuvoHighPassFilter_Reset(high_pass_filter_);
  for (const RuvoSplitComplex* spectrum :
       {&spectrum_, &scaled_spectrum_, &noisy_delay2_, &noisy_delay1_, &noisy_current_})
    Df2AsrZero(spectrum, bin_count_);
  Df2AsrZero(&spec_features_, kComplexBins);
  for (const RuvoFloatVector* buffer : {&analysis_buffer_, &fft_output_, &overlap_buffer_})
    Df2AsrFill(buffer->data, frame_size_, 0.0f);
  post_process_.Reset();
  model_->ResetTensors();
}

// Needs band_length equal to kBandLength and at least one full band. Only band 0 goes into the
// history ring and through the hop denoiser; the other bands follow ProcessUpperBands.
void AinsFilterDf2AsrFriendly::lowband_process(int16_t* frame, int samples, int band_length) {
  if (enabled_ == 0 || !frame)
    return;
  if (!complete_) {
    if (!incomplete_logged_) {
      RuvoLog_Print(__FILE__, __LINE__, "lowband_process", RUVO_LOG_ORDINARY,
                    "ains df2 filter incomplete, frames pass untouched");
      incomplete_logged_ = true;
    }
    return;
  }
  // Hops and delay lines are laid out for two hops per band.
  if (band_length != kBandLength || samples < band_length)
    return;
  // For example, samples = 3 * kBandLength gives bands = 3, so both upper delay lines run.
  const int bands = samples / band_length;
  RuvoRingBuffer_WriteAudioData(history_ring_, frame, band_length);
  for (int h = 0; h < 2; ++h) {
    int16_t* hop = frame + h * hop_size_;
    ProcessHop(hop);
    post_process_.ProcessHop(history_ring_, hop);
    // Upper bands run after the low hop, so they use gains computed for that same hop.
    if (bands >= 2)
      ProcessUpperBands(frame, bands, h);
  }
}

// The analysis buffer slides by one hop: its first half keeps the previous hop and the new hop is
// written into the second half, scaled to about [-1, 1).
void AinsFilterDf2AsrFriendly::ProcessHop(int16_t* hop) {
  float* analysis = analysis_buffer_.data;
  memmove(analysis, analysis + hop_size_, sizeof(float) * hop_size_);
  RuvoMath_S16ToFloat(analysis + hop_size_, hop, hop_size_, 1.0f / 32768.0f);
  RuvoRealFft_ForwardSplit(fft_, &analysis_buffer_, &spectrum_);
  // The oldest record takes the newest spectrum.
  const RuvoSplitComplex oldest = noisy_delay2_;
  noisy_delay2_ = noisy_delay1_;
  noisy_delay1_ = noisy_current_;
  noisy_current_ = oldest;
  Df2AsrCopy(&noisy_current_, &spectrum_, bin_count_);

  // spectrum_ still holds the newest spectrum here; the loop below overwrites it, so the gains
  // must be computed first. Those gains are then applied to the record from two hops earlier.
  ComputeBinGains();

  const float* gains = bin_gains_.data;
  for (int k = 0; k < bin_count_; ++k) {
    spectrum_.re[k] = noisy_delay2_.re[k] * gains[k];
    spectrum_.im[k] = noisy_delay2_.im[k] * gains[k];
  }
  RuvoRealFft_InverseSplit(fft_, &spectrum_, &fft_output_);
  float* overlap = overlap_buffer_.data;
  // Overlap-add: the first hop of the sum is emitted, then the buffer shifts left and its tail is
  // cleared for the next frame.
  for (int i = 0; i < frame_size_; ++i)
    overlap[i] += fft_output_.data[i];
  float out[kHop];
  for (int i = 0; i < hop_size_; ++i)
    out[i] = overlap[i] * 32768.0f;
  memmove(overlap, overlap + hop_size_, sizeof(float) * hop_size_);
  memset(overlap + hop_size_, 0, sizeof(float) * hop_size_);
  RuvoHighPassFilter_Process(high_pass_filter_, out, hop_size_, out);
  RuvoMath_FloatToS16(hop, out, hop_size_, 1.0f);
}

// Unit gains on a missing model or failed inference leave the audio with only the spectral delay
// and the high-pass filter.
void AinsFilterDf2AsrFriendly::ComputeBinGains() {
  if (!model_loaded_) {
    Df2AsrFill(bin_gains_.data, bin_count_, 1.0f);
    return;
  }
  float band_features[kBands];
  float mask[kBands];
  // BandFeatures also fills scaled_spectrum_, which ComplexFeatures reads next, so this order must
  // hold.
  AinsDf_BandFeatures(&kDf2AsrLayout, &spectrum_, &scaled_spectrum_, erb_norm_state_.data,
                      band_features);
  AinsDf_ComplexFeatures(&kDf2AsrLayout, &scaled_spectrum_, unit_norm_state_.data,
                         &spec_features_);
  if (!model_->Run(band_features, &spec_features_, mask)) {
    RuvoLog_Print(__FILE__, __LINE__, "lowband_process", RUVO_LOG_INFERENCE_FAILED,
                  "ains model asr friendly inference error");
    Df2AsrFill(bin_gains_.data, bin_count_, 1.0f);
    return;
  }
  // The ERB matrix spreads each band's mask value over the bins of that band, giving one gain per
  // bin.
  AinsDf_SpreadMask(&kDf2AsrLayout, erb_matrix_.data, mask, bin_gains_.data);
}

void AinsFilterDf2AsrFriendly::ProcessUpperBands(int16_t* frame, int bands, int h) {
  // Each upper band follows the mean gain of the top low-band bins, not its own analysis.
  const float gain = RuvoMath_Mean(bin_gains_.data + kHighGainFirstBin, kHighGainBins);
  for (int i = 1; i < bands && i <= kUpperBandLines; ++i) {
    int16_t* hop = frame + i * kBandLength + h * hop_size_;
    RuvoRingBuffer* line = band_delay_[i - 1];
    // Writing and then reading the same amount keeps the 480 prefilled samples in the line, so
    // each upper band lags by 480 samples, matching the low band's delay.
    RuvoRingBuffer_WriteAudioData(line, hop, hop_size_);
    RuvoRingBuffer_ReadAudioData(line, hop, hop_size_);
    float delayed[kHop];
    RuvoMath_S16ToFloat(delayed, hop, hop_size_, 1.0f);
    // The samples pass through float at scale 1 and come back scaled by gain.
    RuvoMath_FloatToS16(hop, delayed, hop_size_, gain);
  }
}

// The stack buffer holds at most three band strides, which is why longer frames are rejected.
void AinsFilterDf2AsrFriendly::Process32khz(int16_t* frame, int samples) {
  if (enabled_ == 0 || !frame || samples < 1 || samples > kMaxSplitSamples)
    return;
  if (!complete_) {
    // lowband_process logs it once.
    lowband_process(frame, samples, kBandLength);
    return;
  }
  int16_t bands[kMaxSplitSamples] = {};
  RuvoBandSplitter_Analysis(band_splitter_, frame, samples, bands);
  lowband_process(bands, samples, kBandLength);
  RuvoBandSplitter_Synthesis(band_splitter_, bands, samples, frame);
}

void AinsFilterDf2AsrFriendly::SetEnabled(int enabled) { enabled_ = enabled; }

int AinsFilterDf2AsrFriendly::IsEnabled() { return enabled_; }

// Returns -13 without a model, -21 on a failed load and 0 on success. When both paths match the
// stored ones, nothing is reloaded and the last result is reported again.
int AinsFilterDf2AsrFriendly::SetModelFilePath(const char* model_path, const char* proto_path) {
  if (!model_)
    return -13;
  if (RuvoAiModelPath_Matches(model_path_, model_path) &&
      RuvoAiModelPath_Matches(proto_path_, proto_path))
    return model_loaded_ ? 0 : -21;
  model_loaded_ = model_->Load(model_path, proto_path);
  if (model_loaded_)
    RuvoLog_Print(__FILE__, __LINE__, "SetModelFilePath", RUVO_LOG_ORDINARY,
                  "ains df2 load model successful");
  else
    RuvoLog_Print(__FILE__, __LINE__, "SetModelFilePath", RUVO_LOG_MODEL_LOAD_FAILED,
                  "ains df2 load model failed");
  // The paths are stored even after a failed load, so a retry with the same paths returns -21
  // without loading again.
  RuvoAiModelPath_Store(model_path_, model_path);
  RuvoAiModelPath_Store(proto_path_, proto_path);
  return model_loaded_ ? 0 : -21;
}
