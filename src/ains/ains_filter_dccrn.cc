/*
 * Turns one frame's 257-bin power spectrum into per-bin gains. Process checks its arguments and
 * state first. ComputeFeatures then reduces the spectrum to 72 triangular band magnitudes, adding
 * the noise floor made by SetFarFieldThreshold when far field is on. The model turns these into 72
 * band gains, which are interpolated back over the bins. UpdateLevelWindow sees those unshaped
 * gains; after it, the exponent or weak floor shapes them, then the far-field factor, and any bins
 * past 257 receive a mean fill. The far-field smoothing and the five-frame level window carry
 * across frames, and Reset clears only the smoothing and the network's tensors.
 */
#include "src/ains/ains_filter_dccrn.h"

#include <math.h>
#include <array>

#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"

namespace {

constexpr int kBins = AinsFilterDccrn::kBinCount;
constexpr int kBands = AinsFilterDccrn::kBandCount;

// Band b is centred on bin kBandEdges[b]; the last edge closes band 70's
// span at the top bin.
constexpr int kBandEdges[kBands] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,
    18,  19,  20,  21,  22,  24,  26,  28,  30,  32,  34,  36,  38,  40,  42,  44,  46,  49,
    52,  55,  58,  61,  64,  67,  70,  73,  76,  79,  82,  86,  90,  94,  98,  102, 106, 110,
    114, 118, 122, 126, 130, 134, 138, 142, 146, 152, 160, 170, 182, 195, 209, 224, 240, 257,
};

// Exponent per bin: 1.2 up to bin 128, rising by 0.05 a bin to 2.0 at 144.
constexpr std::array<float, kBins> MakeGainExponents() {
  std::array<float, kBins> exponents = {};
  for (int k = 0; k < kBins; ++k) {
    // Bins 129-143 ramp: bin 136 takes 1.6, so a gain of 0.5 becomes 0.5^1.6 ≈ 0.33, and bin 143
    // reaches 1.95 before the 2.0 from bin 144 on.
    if (k <= 128)
      exponents[k] = 1.2f;
    else if (k < 144)
      exponents[k] = 1.2f + 0.05f * static_cast<float>(k - 128);
    else
      exponents[k] = 2.0f;
  }
  return exponents;
}
// Built at compile time, so Process only reads a fixed table.
constexpr std::array<float, kBins> kGainExponents = MakeGainExponents();

// -17 dB.
constexpr float kWeakGainFloor = 0.14125374f;
// Scales each bin's root power in ComputeFeatures; the tests apply the same 512/32768.
constexpr float kMagnitudeScale = 512.0f / 32768.0f;
// Added to every bin's power before the root, so a silent bin still has a positive magnitude.
constexpr float kPowerFloor = 1e-10f;
// Window of the far-field noise floor's transform.
constexpr int kNoiseWindowOffset = 320;
// Bins 3-128 decide a frame's speech ratio.
constexpr int kRatioFirstBin = 3;
constexpr int kRatioLastBin = 128;
// The fill of bins above 256 is the mean of these.
constexpr int kFillFirstBin = 192;
constexpr int kFillEndBin = 256;
// The far-field step looks at the lowest bins.
constexpr int kFarFieldBins = 16;

// Unity gains leave the spectrum as it is; every path that does not run the model ends with them.
void FillUnity(float* gains, int count) {
  for (int k = 0; k < count; ++k)
    gains[k] = 1.0f;
}

}  // namespace

void* AinsFilterDccrn::Create(RuvoNnEngineFactory engine_factory) {
  // operator new is noexcept and calloc-based, so a failed allocation yields nullptr without
  // running the constructor, which is why the result is checked.
  AinsFilterDccrn* filter = new AinsFilterDccrn(engine_factory);
  // Converted to the base class first, so the void* points at the RuvoAinsDccrnFilter subobject
  // that callers cast back to.
  return filter ? static_cast<void*>(static_cast<RuvoAinsDccrnFilter*>(filter)) : nullptr;
}

// Calloc zero-fills the object before the member initialisers run.
void* AinsFilterDccrn::operator new(size_t size) noexcept { return RuvoMemory_Calloc(1, size); }

void AinsFilterDccrn::operator delete(void* block) noexcept { RuvoMemory_Free(block); }

AinsFilterDccrn::AinsFilterDccrn(RuvoNnEngineFactory engine_factory) {
  // Without its buffers, generator or transform the filter still runs; it
  // then has no far-field noise floor.
  RuvoFloatVector_Alloc(&noise_buffer_, fft_size_);
  RuvoSplitComplex_Alloc(&noise_spectrum_, fft_size_);
  // With no factory, or one that returns nothing, the wrapper is still made, but its later Load
  // fails and SetModelFilePath returns -21, as the engineless test shows.
  model_.reset(DccrnModel::Create(engine_factory ? engine_factory() : nullptr));
  noise_generator_ = RuvoNoiseGenerator_Create();
  fft_ = RuvoRealFft_Create(fft_size_, kNoiseWindowOffset, 1);
  if (noise_generator_ && fft_)
    Reset();
}

AinsFilterDccrn::~AinsFilterDccrn() {
  RuvoNoiseGenerator_Free(noise_generator_);
  RuvoRealFft_Free(fft_);
  RuvoFloatVector_Release(&noise_buffer_);
  RuvoSplitComplex_Release(&noise_spectrum_);
}

void AinsFilterDccrn::Reset() {
  if (model_)
    model_->ResetTensors();
  speech_odds_ = 0.0f;
  far_field_level_ = 0.0f;
}

int AinsFilterDccrn::Process(const float* power_spectrum, float* gains, int bin_count) {
  // The steps below write all 257 bins, so a shorter array is refused.
  if (!power_spectrum || !gains || bin_count < bin_count_) {
    // A usable gains array still receives bin_count unity gains; a bin_count of zero or below
    // writes nothing.
    if (gains)
      FillUnity(gains, bin_count);
    return -13;
  }
  // The enabled check comes before the model check, so a disabled filter returns 0 even when no
  // model is loaded.
  if (enabled_ == 0) {
    FillUnity(gains, bin_count);
    return 0;
  }
  if (!model_loaded_) {
    FillUnity(gains, bin_count);
    return -21;
  }

  // Stack arrays only: Process allocates nothing per frame, and the tests count zero allocations.
  float magnitudes[kBins];
  float features[kBands];
  float band_gains[kBands];
  ComputeFeatures(power_spectrum, magnitudes, features);
  // After a failed run band_gains cannot be relied on, so every gain falls back to unity.
  if (!model_->Run(features, band_gains)) {
    RUVO_LOG(RUVO_LOG_INFERENCE_FAILED, "ains model inference error");
    FillUnity(gains, bin_count);
    return -22;
  }

  // Band gains back to the bins, linear between neighbouring centres.
  for (int b = 0; b + 1 < band_count_; ++b) {
    // Example: bands 50 and 51 are centred on bins 98 and 102 (width 4), and bin 100 gets the mean
    // of their two gains. The edges run from 0 to 257, so each of bins 0-256 is written once, and
    // band 71's gain only sets the slope of the last span.
    const int width = kBandEdges[b + 1] - kBandEdges[b];
    const float step = band_gains[b + 1] - band_gains[b];
    for (int j = 0; j < width && kBandEdges[b] + j < bin_count_; ++j)
      gains[kBandEdges[b] + j] = band_gains[b] + step * static_cast<float>(j) / width;
  }

  // Runs before the shaping steps, so the window's speech ratio uses the interpolated model gains:
  // a constant band gain g gives a ratio of g.
  UpdateLevelWindow(power_spectrum, gains);

  if (weak_suppress_) {
    // Weak mode uses no exponents: gains below −17 dB are raised to that floor, and the others
    // pass unchanged.
    for (int k = 0; k < bin_count_; ++k)
      gains[k] = fmaxf(gains[k], kWeakGainFloor);
  } else {
    // Exponents above 1 lower every gain below 1, more so in the top bins: 0.5 becomes about 0.435
    // up to bin 128 and 0.25 from bin 144.
    for (int k = 0; k < bin_count_; ++k)
      gains[k] = powf(gains[k], kGainExponents[k]);
  }

  if (far_field_enabled_ == 1) {
    // The factor is computed from the shaped gains and applied alike to all 257 bins.
    const float factor = FarFieldFactor(magnitudes, gains);
    for (int k = 0; k < bin_count_; ++k)
      gains[k] *= factor;
  }

  if (bin_count > bin_count_) {
    // Taken after shaping and the far-field factor, over bins 192-255; for 513 bins, bins 257-512
    // all receive this mean.
    float sum = 0.0f;
    for (int k = kFillFirstBin; k < kFillEndBin; ++k)
      sum += gains[k];
    const float mean = sum / (kFillEndBin - kFillFirstBin);
    for (int k = bin_count_; k < bin_count; ++k)
      gains[k] = mean;
  }
  return 0;
}

void AinsFilterDccrn::ComputeFeatures(const float* power, float* magnitudes,
                                      float* features) const {
  // The stored floor counts only while far field is on; a threshold outside the range leaves the
  // array as it is but drops it here.
  const float* floor = far_field_enabled_ ? noise_floor_power_ : nullptr;
  for (int k = 0; k < bin_count_; ++k) {
    // Frame power, then the 1e-10 floor, then the reference noise power, before the square root.
    const float p = power[k] + kPowerFloor + (floor ? floor[k] : 0.0f);
    magnitudes[k] = sqrtf(p) * kMagnitudeScale;
  }
  // Triangles: a bin splits between the two band centres around it.
  for (int b = 0; b < band_count_; ++b)
    features[b] = 0.0f;
  // Bin kBandEdges[b]+j in a span of width w gives (1 − j/w) to band b and j/w to band b+1, so a
  // centre bin (j = 0) goes wholly to its own band; bin 100 between centres 98 and 102 gives half
  // to each. Band 71 only receives upper shares.
  for (int b = 0; b + 1 < band_count_; ++b) {
    const int width = kBandEdges[b + 1] - kBandEdges[b];
    for (int j = 0; j < width; ++j) {
      const float x = magnitudes[kBandEdges[b] + j];
      const float upper = static_cast<float>(j) / width;
      features[b] += (1.0f - upper) * x;
      features[b + 1] += upper * x;
    }
  }
}

void AinsFilterDccrn::UpdateLevelWindow(const float* power, const float* gains) {
  float speech = 0.0f;
  float noise = 0.0f;
  float ratio_speech = 0.0f;
  float ratio_total = 0.0f;
  // Speech and noise power sum over all bins, but the ratio only uses bins 3-128.
  for (int k = 0; k < bin_count_; ++k) {
    speech += power[k] * gains[k];
    noise += power[k] * (1.0f - gains[k]);
    if (k >= kRatioFirstBin && k <= kRatioLastBin) {
      ratio_speech += power[k] * gains[k];
      ratio_total += power[k];
    }
  }
  DccrnFrameLevels levels;
  // A frame with no power in bins 3-128 reads a ratio of 0, and so can be marked as noise.
  levels.speech_ratio = ratio_total > 0.0f ? ratio_speech / ratio_total : 0.0f;
  // The summed power weighted by the gain and by its complement is taken to an amplitude and then
  // converted to dB.
  levels.speech_level_db = RuvoMath_S16AmplitudeToDb(sqrtf(6.4f * speech));
  levels.noise_level_db = RuvoMath_S16AmplitudeToDb(sqrtf(6.4f * noise));

  // Once the window is full, the oldest entry is dropped by shifting, so level_count_ stays at
  // five and index 0 is always the oldest frame; marks move with their entries.
  if (level_count_ == kLevelWindowSize) {
    for (int i = 0; i + 1 < kLevelWindowSize; ++i)
      level_window_[i] = level_window_[i + 1];
    --level_count_;
  }
  level_window_[level_count_++] = levels;
  // Marks need a full window, so during the first four frames nothing is marked and the getters
  // return 0.0.
  if (level_count_ < kLevelWindowSize)
    return;

  bool all_speech = true;
  for (DccrnFrameLevels& entry : level_window_) {
    // Noise marks are set on each full-window pass and never cleared, so a frame marked once stays
    // marked until it leaves the window.
    if (entry.speech_ratio < 0.2f)
      entry.noise_frame = true;
    all_speech = all_speech && entry.speech_ratio >= 0.5f && entry.speech_level_db >= -40.0f;
  }
  // Confirmation needs all five frames at a ratio of at least 0.5 and at −40 dB or above; one
  // failing frame confirms none, though confirmations from earlier passes stay.
  if (all_speech) {
    for (DccrnFrameLevels& entry : level_window_)
      entry.speech_confirmed = true;
  }
}

float AinsFilterDccrn::FarFieldFactor(const float* magnitudes, const float* gains) {
  float level_sum = 0.0f;
  float gain_sum = 0.0f;
  // Only bins 0-15 feed the far-field estimate.
  for (int k = 0; k < kFarFieldBins; ++k) {
    level_sum += gains[k] * magnitudes[k];
    gain_sum += gains[k];
  }
  const float mean = gain_sum / kFarFieldBins;
  // Odds of the mean low-band gain, averaged half and half with their previous value: a mean of
  // 0.9 from zero odds gives 0.5 × 0.9/0.1 = 4.5, and the 0.00001 floor keeps a mean of 1 finite.
  speech_odds_ = 0.5f * mean / fmaxf(1.0f - mean, 0.00001f) + 0.5f * speech_odds_;
  // Capped at 1, the top of the allowed threshold range.
  const float level = fminf(level_sum * 66.66667f * speech_odds_ / 4096.0f, 1.0f);
  // Rises with weight 0.99 and falls with 0.04, so the level jumps up almost at once and decays
  // over tens of frames.
  far_field_level_ += (level - far_field_level_) * (level > far_field_level_ ? 0.99f : 0.04f);
  if (far_field_level_ > far_field_threshold_)
    return 1.0f;
  // far_field_threshold_ is at least 0.01 whenever this runs, so the division is defined; a level
  // at half the threshold gives 0.5³ = 0.125.
  const float ratio = far_field_level_ / far_field_threshold_;
  return ratio * ratio * ratio;
}

int AinsFilterDccrn::SetEnabled(int enabled) {
  enabled_ = enabled;
  return 0;
}

int AinsFilterDccrn::IsEnabled() { return enabled_; }

int AinsFilterDccrn::SetModelFilePath(const char* model_path, const char* proto_path) {
  if (!model_)
    return -13;
  // When both paths match the stored ones, the load is skipped and the earlier outcome returned;
  // the stored paths start empty, so "" and NULL on a new filter return -21 without loading.
  if (RuvoAiModelPath_Matches(model_path_, model_path) &&
      RuvoAiModelPath_Matches(proto_path_, proto_path))
    return model_loaded_ ? 0 : -21;
  // A new load starts the network's states over; the tests see them at 0 again.
  model_loaded_ = model_->Load(model_path, proto_path);
  if (model_loaded_)
    RUVO_LOG(RUVO_LOG_ORDINARY, "ains dccrn load model successful");
  else
    RUVO_LOG(RUVO_LOG_MODEL_LOAD_FAILED, "ains dccrn load model failed");
  // The paths are stored even when the load fails, so repeating a failing pair neither loads nor
  // logs again.
  RuvoAiModelPath_Store(model_path_, model_path);
  RuvoAiModelPath_Store(proto_path_, proto_path);
  return model_loaded_ ? 0 : -21;
}

int AinsFilterDccrn::SetFarFieldThreshold(float threshold) {
  // Both bounds are inclusive: 0.01 and 1.0 turn far field on, 0.009 does not.
  far_field_enabled_ = threshold >= 0.01f && threshold <= 1.0f ? 1 : 0;
  if (!far_field_enabled_) {
    far_field_threshold_ = -1.0f;
    return 0;
  }
  // The generator moves on with every block, so making the floor again for an unchanged threshold
  // would give different noise. Turning far field off stores −1.0, so a later valid threshold
  // always makes a new floor.
  if (threshold == far_field_threshold_)
    return 0;
  far_field_threshold_ = threshold;
  // Without these parts the threshold is kept and far field stays on, but the floor keeps its
  // earlier values, which are zeros if it was never made.
  if (!noise_generator_ || !fft_ || !noise_buffer_.data || !noise_spectrum_.re)
    return 0;
  // The reference noise at the threshold's level: its power joins every
  // frame's magnitudes, so quiet frames read as that noise.
  RuvoNoiseGenerator_SetAmplitude(noise_generator_, threshold * 1024.0f);
  RuvoNoiseGenerator_Generate(noise_generator_, noise_buffer_.data, fft_size_);
  RuvoRealFft_Forward(fft_, noise_buffer_.data, noise_spectrum_.re, noise_spectrum_.im, fft_size_);
  // Only the first 257 bins of the transform are kept, as power.
  for (int k = 0; k < bin_count_; ++k) {
    noise_floor_power_[k] =
        noise_spectrum_.re[k] * noise_spectrum_.re[k] + noise_spectrum_.im[k] * noise_spectrum_.im[k];
  }
  return 0;
}

int AinsFilterDccrn::GetFarFieldThreshold(float* out) {
  if (out)
    *out = far_field_threshold_;
  return 0;
}

int AinsFilterDccrn::SetWeakSuppress(int weak) {
  weak_suppress_ = weak;
  return 0;
}

int AinsFilterDccrn::GetWeakSuppress(int* out) {
  if (out)
    *out = weak_suppress_;
  return 0;
}

float AinsFilterDccrn::GetNoiseLevelDb() {
  // Both getters read entry 0, the oldest frame, and only once marks can have been set.
  if (level_count_ < kLevelWindowSize || !level_window_[0].noise_frame)
    return 0.0f;
  return level_window_[0].noise_level_db;
}

float AinsFilterDccrn::GetSpeechLevelDb() {
  if (level_count_ < kLevelWindowSize || !level_window_[0].speech_confirmed)
    return 0.0f;
  return level_window_[0].speech_level_db;
}
