/*
 * Runs a speech-denoising network on each 160-sample hop of a 16 kHz low band and applies its
 * output as per-bin spectral gains. ProcessHop shifts the hop into a 736-sample analysis buffer.
 * AnalyzeHop transforms it, estimates pitch, builds a comb-filtered copy and fills features_ and
 * band_energy_. PercepnetModel::Run maps the features to band gains and strengths, and
 * ComputeGains turns those into bin_gains_, which ProcessHop applies before the inverse transform
 * and overlap-add. The analysis and overlap buffers, pitch history, smoothed ratio and upper-band
 * rings carry state from hop to hop, and AnalyzeHop must precede ComputeGains because the latter
 * reads the spectra and band energies it leaves.
 */
#include "src/ains/ains_filter_percepnet.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "src/ains/ains_percepnet_pitch.h"
#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"
#include "zorvel/zorvel_inference_engine.h"
#include "zorvel/zorvel_tensor.h"

// Band widths grow from 1 bin at the bottom to 17 bins for the band from 143 to 160; the last edge
// is bin 160, the top of the 161 bins.
const int kPercepnetBandEdges[kPercepnetBands] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  18,  20,  22,  24,
    26, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91, 102, 114, 128, 143, 160};

namespace {

constexpr int kPercepnetHop = 160;
constexpr int kPercepnetFrame = 320;
constexpr int kPercepnetAnalysisSize = 736;
constexpr int kPercepnetPitchBufferSize = 576;
constexpr int kPercepnetPitchMinPeriod = 20;
constexpr int kPercepnetPitchFrameSize = 320;
// The pitch buffer ends one hop (the lookahead) before the newest sample;
// the analysed frame ends there too.
constexpr int kPercepnetFrameStart = kPercepnetPitchBufferSize - kPercepnetFrame;  // 256
constexpr int kPercepnetLookaheadStart = kPercepnetAnalysisSize - kPercepnetFrame;  // 416
// The comb reads the last 640 samples, of which the frame is 160 … 479.
constexpr int kPercepnetCombStart = kPercepnetAnalysisSize - 640;  // 96
constexpr int kPercepnetCombSpan = 640;
constexpr int kPercepnetMaxBands = 3;
// Capacity in samples; each ring holds the 320 primed zeros plus at most one 160-sample hop
// between a write and its read.
constexpr int kPercepnetRingSize = 1600;
// Bounds the index into kPercepnetBoostWeights, so it must match the table length and the
// boost_bins_ member that drives the boost loop.
constexpr int kPercepnetBoostBins = 10;
// Upper bands take the mean gain of bins 120 … 159 (6–8 kHz).
constexpr int kPercepnetUpperGainFirstBin = 120;
constexpr int kPercepnetUpperGainBins = 40;

// The weight of the comb spectrum in the boost bins while the estimated
// speech-to-noise ratio is positive.
constexpr float kPercepnetBoostWeights[kPercepnetBoostBins] = {3.0f, 3.0f, 3.0f, 3.0f, 2.5f,
                                                                2.0f, 1.8f, 1.6f, 1.4f, 1.2f};

// Priming with one frame of zeros makes every later read trail its write by 320 samples, since
// each hop writes and then reads 160.
void PercepnetPrimeRing(RuvoRingBuffer* ring) {
  static const int16_t kZeros[kPercepnetFrame] = {};
  RuvoRingBuffer_Init(ring);
  RuvoRingBuffer_WriteAudioData(ring, kZeros, kPercepnetFrame);
}

}  // namespace

// Example: band 8 spans bins 8 and 9, so bin 8 (f = 0) goes wholly to band 8 and bin 9 (f = 0.5)
// is split evenly between bands 8 and 9.
void PercepnetBinsToBands(const float* bins, float* bands) {
  for (int b = 0; b < kPercepnetBands; ++b)
    bands[b] = 0.0f;
  for (int b = 0; b + 1 < kPercepnetBands; ++b) {
    const int width = kPercepnetBandEdges[b + 1] - kPercepnetBandEdges[b];
    for (int j = 0; j < width; ++j) {
      const float f = static_cast<float>(j) / width;
      const float v = bins[kPercepnetBandEdges[b] + j];
      bands[b] += (1.0f - f) * v;
      bands[b + 1] += f * v;
    }
  }
  // The end bands receive contributions from one side only, so doubling brings them to the weight
  // of the inner bands.
  bands[0] *= 2.0f;
  bands[kPercepnetBands - 1] *= 2.0f;
}

void PercepnetBandsToBins(const float* bands, float* bins) {
  for (int b = 0; b + 1 < kPercepnetBands; ++b) {
    const int width = kPercepnetBandEdges[b + 1] - kPercepnetBandEdges[b];
    for (int j = 0; j < width; ++j) {
      const float f = static_cast<float>(j) / width;
      // At j = 0 the bin takes exactly bands[b], so every band-start bin equals its band value.
      bins[kPercepnetBandEdges[b] + j] = bands[b] + (bands[b + 1] - bands[b]) * f;
    }
  }
  bins[kPercepnetBins - 1] = bands[kPercepnetBands - 1];
}

int PercepnetBoostFirstBin(int period) {
  // Example: period 150 gives 150·161·0.000125 − 1 = 2.019, truncated to bin 2; periods up to 99
  // give less than 1 and so bin 0.
  return std::max(0, static_cast<int>(period * 161 * 0.000125 - 1.0));
}

void PercepnetLimitGains(float* bin_gains, const float* norm, int first) {
  for (int k = first; k < kPercepnetBins; ++k) {
    // Example: norm 2 caps the gain at 0.5, so a gain of 0.8 becomes 0.5 and a gain of 0.3 stays.
    const double limit = 1.0 / std::max(static_cast<double>(norm[k]), 0.0001);
    const float gain = bin_gains[k];
    if (limit < gain)
      bin_gains[k] = static_cast<float>(limit);
    else
      bin_gains[k] = gain > 0.0f ? gain : 0.0f;
  }
}

// --- PercepnetModel ---

PercepnetModel* PercepnetModel::Create() {
  PercepnetModel* model = new (std::nothrow) PercepnetModel();
  if (!model)
    return nullptr;
  // If this allocation fails, deleting the model runs the destructor on a null engine_, which
  // delete ignores.
  model->engine_ = new (std::nothrow) tamrel::zorvel::ZorvelInferenceEngine();
  if (!model->engine_) {
    delete model;
    return nullptr;
  }
  return model;
}

void PercepnetModel::Destroy(PercepnetModel* model) {
  delete model;
}

PercepnetModel::~PercepnetModel() {
  delete engine_;
}

bool PercepnetModel::LoadModel(const char* path) {
  return engine_->LoadModel(path);
}

bool PercepnetModel::Run(const float features[kPercepnetFeatures], float gains[kPercepnetBands],
                         float strengths[kPercepnetBands]) {
  // A single frame of 70 features shaped 1 × 1 × 70; the engine's outputs are read as plain float
  // arrays.
  tamrel::zorvel::ZorvelTensor input(1, 1, kPercepnetFeatures);
  memcpy(input.data(), features, sizeof(float) * kPercepnetFeatures);
  std::vector<std::unique_ptr<tamrel::zorvel::ZorvelTensor>> outputs;
  if (!engine_->Inference(input, &outputs))
    return false;
  // A model whose outputs are shorter than the filter reads has failed too.
  if (outputs.size() < 2 || !outputs[0] || !outputs[1] ||
      outputs[0]->size() < static_cast<size_t>(kPercepnetBands) ||
      outputs[1]->size() < static_cast<size_t>(kPercepnetBands))
    return false;
  memcpy(gains, outputs[0]->data(), sizeof(float) * kPercepnetBands);
  memcpy(strengths, outputs[1]->data(), sizeof(float) * kPercepnetBands);
  return true;
}

// --- AinsFilterPercepnet ---

void* AinsFilterPercepnet::Create(RuvoNnEngineFactory /*engine_factory*/) {
  AinsFilterPercepnet* filter = new (std::nothrow) AinsFilterPercepnet();
  // Casting to the interface before void* lets the receiver cast the void* back to
  // RuvoAinsFilter*; converting the derived pointer directly could skip a base-class adjustment.
  return filter ? static_cast<void*>(static_cast<RuvoAinsFilter*>(filter)) : nullptr;
}

AinsFilterPercepnet::AinsFilterPercepnet() {
  // The && chain stops at the first failed allocation, so buffers_ready_ is false and the later
  // vectors stay empty; their releases in the destructor still run.
  buffers_ready_ = RuvoFloatVector_Alloc(&comb_buffer_, frame_size_) &&
                   RuvoFloatVector_Alloc(&fft_output_, frame_size_) &&
                   RuvoSplitComplex_Alloc(&lookahead_spectrum_, frame_size_) &&
                   RuvoSplitComplex_Alloc(&comb_spectrum_, frame_size_) &&
                   RuvoSplitComplex_Alloc(&spectrum_, frame_size_) &&
                   RuvoSplitComplex_Alloc(&pitch_spectrum_, frame_size_);
  model_ = PercepnetModel::Create();
  fft_ = RuvoRealFft_Create(frame_size_, hop_size_, 1);
  for (RuvoRingBuffer*& ring : upper_band_rings_)
    ring = RuvoRingBuffer_Create(kPercepnetRingSize, sizeof(int16_t));
  band_splitter_ = RuvoBandSplitter_Create(frame_size_);
  // Any missing transform, ring or splitter frees all of them, so Ready() fails as a whole. A
  // missing model is not checked here; ProcessHop falls back to unity gains instead.
  if (!fft_ || !upper_band_rings_[0] || !upper_band_rings_[1] || !band_splitter_) {
    RuvoRealFft_Free(fft_);
    fft_ = nullptr;
    for (RuvoRingBuffer*& ring : upper_band_rings_) {
      RuvoRingBuffer_Free(ring);
      ring = nullptr;
    }
    RuvoBandSplitter_Free(band_splitter_);
    band_splitter_ = nullptr;
  }
  ResetState();
}

AinsFilterPercepnet::~AinsFilterPercepnet() {
  PercepnetModel::Destroy(model_);
  RuvoRealFft_Free(fft_);
  for (RuvoRingBuffer* ring : upper_band_rings_)
    RuvoRingBuffer_Free(ring);
  RuvoBandSplitter_Free(band_splitter_);
  RuvoFloatVector_Release(&comb_buffer_);
  RuvoFloatVector_Release(&fft_output_);
  RuvoSplitComplex_Release(&lookahead_spectrum_);
  RuvoSplitComplex_Release(&comb_spectrum_);
  RuvoSplitComplex_Release(&spectrum_);
  RuvoSplitComplex_Release(&pitch_spectrum_);
}

// Clears only signal state; the enabled flag, runner, stored model path and load result survive a
// Reset.
void AinsFilterPercepnet::ResetState() {
  for (RuvoRingBuffer* ring : upper_band_rings_) {
    if (ring)
      PercepnetPrimeRing(ring);
  }
  memset(analysis_buffer_, 0, sizeof(analysis_buffer_));
  memset(overlap_buffer_, 0, sizeof(overlap_buffer_));
  last_period_ = 0;
  last_gain_ = 0.0f;
  smoothed_ratio_ = 0.0f;
  std::fill(bin_gains_, bin_gains_ + kPercepnetBins, 1.0f);
}

void AinsFilterPercepnet::Reset() {
  ResetState();
}

void AinsFilterPercepnet::SetEnabled(int enabled) {
  enabled_ = enabled;
}

int AinsFilterPercepnet::IsEnabled() {
  return enabled_;
}

int AinsFilterPercepnet::SetModelFilePath(const char* model_path, const char* /*proto_path*/) {
  if (!model_)
    return -13;
  // If Create fails here, model_ stays null and the path is still stored, so a later call with any
  // path returns −13 and the same path is never retried.
  if (!RuvoAiModelPath_Matches(model_path_, model_path)) {
    PercepnetModel::Destroy(model_);
    model_ = PercepnetModel::Create();
    model_loaded_ = model_ && model_->LoadModel(model_path);
    if (model_loaded_)
      RuvoLog_Print(__FILE__, __LINE__, "SetModelFilePath", RUVO_LOG_ORDINARY,
                    "ains percepnet load model successful");
    else
      RuvoLog_Print(__FILE__, __LINE__, "SetModelFilePath", RUVO_LOG_MODEL_LOAD_FAILED,
                    "ains percepnet load model failed");
    RuvoAiModelPath_Store(model_path_, model_path);
  }
  return model_loaded_ ? 0 : -21;
}

bool AinsFilterPercepnet::Ready() {
  if (fft_ && band_splitter_ && buffers_ready_)
    return true;
  // unready_logged_ is never cleared, not even by Reset, so the message appears at most once per
  // object.
  if (!unready_logged_) {
    unready_logged_ = true;
    RUVO_LOG(RUVO_LOG_INFERENCE_FAILED,
             "ains percepnet filter incomplete, frames left unprocessed");
  }
  return false;
}

void AinsFilterPercepnet::Process32khz(int16_t* frame, int samples) {
  if (enabled_ == 0 || !Ready())
    return;
  // Analysis and synthesis below still run for 1 to 319 samples, but lowband_process then returns
  // at once because samples < band_length.
  if (!frame || samples < 1 || samples > kPercepnetMaxBands * kPercepnetFrame)
    return;
  int16_t bands[kPercepnetMaxBands * kPercepnetFrame] = {};
  RuvoBandSplitter_Analysis(band_splitter_, frame, samples, bands);
  lowband_process(bands, samples, kPercepnetFrame);
  RuvoBandSplitter_Synthesis(band_splitter_, bands, samples, frame);
}

void AinsFilterPercepnet::lowband_process(int16_t* bands, int samples, int band_length) {
  if (enabled_ == 0 || !Ready())
    return;
  // The hops assume bands of 320 samples 320 apart; there are rings for two
  // upper bands.
  if (!bands || band_length != frame_size_ || samples < band_length)
    return;
  // Example: 640 samples give 2 bands and 480 give 1. Two hops of 160 cover each 320-sample band.
  const int band_count = std::min(samples / band_length, kPercepnetMaxBands);
  for (int hop = 0; hop < frame_size_ / hop_size_; ++hop)
    ProcessHop(bands, band_count, hop);
}

void AinsFilterPercepnet::ProcessHop(int16_t* bands, int band_count, int hop) {
  int16_t* low = bands + hop * kPercepnetHop;
  // Drops the oldest hop; the 576 remaining samples move to the front and the new hop fills
  // indices 576 to 735.
  memmove(analysis_buffer_, analysis_buffer_ + kPercepnetHop,
          sizeof(float) * (kPercepnetAnalysisSize - kPercepnetHop));
  RuvoMath_S16ToFloat(analysis_buffer_ + kPercepnetAnalysisSize - kPercepnetHop, low,
                      kPercepnetHop, 1.0f);

  AnalyzeHop();
  float g[kPercepnetBands], s[kPercepnetBands];
  if (model_ && model_->Run(features_, g, s)) {
    ComputeGains(g, s);
  } else {
    RuvoLog_Print(__FILE__, __LINE__, "lowband_process", RUVO_LOG_INFERENCE_FAILED,
                  "ains model inference error");
    // Unity gains pass spectrum_ through unchanged, so a failed inference only delays the frame.
    // The ratio restarts from zero for the next good hop.
    std::fill(bin_gains_, bin_gains_ + kPercepnetBins, 1.0f);
    smoothed_ratio_ = 0.0f;
  }

  float* re = spectrum_.re;
  float* im = spectrum_.im;
  for (int k = 0; k < kPercepnetBins; ++k) {
    re[k] *= bin_gains_[k];
    im[k] *= bin_gains_[k];
  }
  RuvoRealFft_InverseSplit(fft_, &spectrum_, &fft_output_);
  const float* out = fft_output_.data;
  for (int i = 0; i < kPercepnetFrame; ++i)
    overlap_buffer_[i] += out[i];
  RuvoMath_FloatToS16(low, overlap_buffer_, kPercepnetHop, 1.0f);
  memcpy(overlap_buffer_, overlap_buffer_ + kPercepnetHop, sizeof(float) * kPercepnetHop);
  memset(overlap_buffer_ + kPercepnetHop, 0, sizeof(float) * kPercepnetHop);

  // The upper bands carry the low band's delay through their rings.
  const float upper_gain =
      RuvoMath_Mean(bin_gains_ + kPercepnetUpperGainFirstBin, kPercepnetUpperGainBins);
  // Every upper band uses one gain for the whole hop: the mean of bins 120 to 159 just computed.
  // The write-then-read keeps each ring's fill at 320.
  for (int b = 1; b < band_count; ++b) {
    int16_t* upper = bands + b * kPercepnetFrame + hop * kPercepnetHop;
    RuvoRingBuffer_WriteAudioData(upper_band_rings_[b - 1], upper, kPercepnetHop);
    RuvoRingBuffer_ReadAudioData(upper_band_rings_[b - 1], upper, kPercepnetHop);
    float scaled[kPercepnetHop];
    RuvoMath_S16ToFloat(scaled, upper, kPercepnetHop, 1.0f);
    // The delayed samples go to float and back, with upper_gain as the scale factor of the second
    // conversion.
    RuvoMath_FloatToS16(upper, scaled, kPercepnetHop, upper_gain);
  }
}

void AinsFilterPercepnet::AnalyzeHop() {
  // X: the frame before the lookahead hop.
  RuvoRealFft_Forward(fft_, analysis_buffer_ + kPercepnetFrameStart, spectrum_.re, spectrum_.im,
                      kPercepnetFrame);

  // Pitch on the half-rate signal of the 576 samples before the lookahead.
  float x_lp[kPercepnetPitchBufferSize / 2];
  PercepnetPitch_Downsample(analysis_buffer_, kPercepnetPitchBufferSize, x_lp);
  float correlation = 0.0f;
  // Lag is searched over kPercepnetPitchMaxPeriod − 60 candidates, and a lag of 0 yields the
  // longest period.
  const int lag = PercepnetPitch_Search(x_lp + kPercepnetPitchMaxPeriod / 2, x_lp,
                                        kPercepnetPitchFrameSize,
                                        kPercepnetPitchMaxPeriod - 3 * kPercepnetPitchMinPeriod,
                                        &correlation);
  int period = kPercepnetPitchMaxPeriod - lag;
  // Refines period in place using the previous hop's period and gain and returns the new pitch
  // gain; both are kept for the next hop, and last_period_ also feeds ComputeGains.
  last_gain_ = PercepnetPitch_RemoveDoubling(x_lp, kPercepnetPitchMaxPeriod,
                                             kPercepnetPitchMinPeriod, kPercepnetPitchFrameSize,
                                             &period, last_period_, last_gain_);
  last_period_ = period;

  // The comb: the frame plus its copies one period earlier and later, read
  // from the last 640 samples (clamped at their ends).
  const float* recent = analysis_buffer_ + kPercepnetCombStart;
  // recent[160] is analysis_buffer_[256], the first sample of X, so the middle tap reads X itself.
  const int centre = kPercepnetCombSpan / 4;  // where x(0) lies in `recent`
  float* comb = comb_buffer_.data;
  for (int i = 0; i < kPercepnetFrame; ++i) {
    // Example: i = 300 with period 256 gives 716, clamped to 639; i = 0 with period 200 gives −40
    // for the behind tap, clamped to 0.
    const int ahead = std::min(i + period + centre, kPercepnetCombSpan - 1);
    const int behind = std::max(i - period + centre, 0);
    comb[i] = recent[ahead] + recent[i + centre] + recent[behind];
  }
  RuvoRealFft_ForwardSplit(fft_, &comb_buffer_, &pitch_spectrum_);

  // Band energies of X and P, their cross energy and the band correlation.
  float ex[kPercepnetBins], ep[kPercepnetBins], cross[kPercepnetBins];
  const float* xr = spectrum_.re;
  const float* xi = spectrum_.im;
  const float* pr = pitch_spectrum_.re;
  const float* pi = pitch_spectrum_.im;
  for (int k = 0; k < kPercepnetBins; ++k) {
    ex[k] = xr[k] * xr[k] + xi[k] * xi[k];
    ep[k] = pr[k] * pr[k] + pi[k] * pi[k];
    cross[k] = xr[k] * pr[k] + xi[k] * pi[k];
  }
  float band_pitch_energy[kPercepnetBands], band_cross[kPercepnetBands];
  PercepnetBinsToBands(ex, band_energy_);
  PercepnetBinsToBands(ep, band_pitch_energy);
  PercepnetBinsToBands(cross, band_cross);
  for (int b = 0; b < kPercepnetBands; ++b) {
    // The 1e-15 keeps silent bands from dividing by zero. Clamping drops negative correlation, and
    // features 34 to 67 range from 0 to 10.
    const double r = band_cross[b] / sqrt(static_cast<double>(band_energy_[b]) *
                                              band_pitch_energy[b] +
                                          1e-15);
    features_[kPercepnetBands + b] = 10.0f * static_cast<float>(std::clamp(r, 0.0, 1.0));
  }

  // Y: the newest 320 samples; its band magnitudes are features 0 … 33.
  RuvoRealFft_Forward(fft_, analysis_buffer_ + kPercepnetLookaheadStart, lookahead_spectrum_.re,
                      lookahead_spectrum_.im, kPercepnetFrame);
  float magnitude[kPercepnetBins];
  for (int k = 0; k < kPercepnetBins; ++k)
    magnitude[k] = sqrtf(lookahead_spectrum_.re[k] * lookahead_spectrum_.re[k] +
                         lookahead_spectrum_.im[k] * lookahead_spectrum_.im[k]);
  PercepnetBinsToBands(magnitude, features_);
  // Feature 68 is the refined period scaled by 10/196; feature 69 is the search correlation times
  // 10.
  features_[2 * kPercepnetBands] = 10.0f * period / 196.0f;
  features_[2 * kPercepnetBands + 1] = 10.0f * correlation;
}

void AinsFilterPercepnet::ComputeGains(const float g[kPercepnetBands],
                                       const float s[kPercepnetBands]) {
  // The speech-to-noise estimate from the mean gain.
  const double m = RuvoMath_Mean(g, kPercepnetBands);
  // Example: mean gain 0.75 gives q = 3, and from a zero start the smoothed ratio becomes 1.5. A
  // mean of 1 or more divides by 0.0001 instead of zero.
  const double q = m / std::max(1.0 - m, 0.0001);
  smoothed_ratio_ = static_cast<float>((q + smoothed_ratio_) * 0.5);
  const float snr = std::clamp(RuvoMath_AmplitudeToDb(smoothed_ratio_), -30.0f, 30.0f);

  // The pitch boost: how much the comb would raise the lowest bins.
  const int first = PercepnetBoostFirstBin(last_period_);
  float band_keep[kPercepnetBands];
  for (int b = 0; b < kPercepnetBands; ++b)
    band_keep[b] = 1.0f - s[b];
  float keep[kPercepnetBins], strength[kPercepnetBins], norm[kPercepnetBins];
  PercepnetBandsToBins(band_keep, keep);
  PercepnetBandsToBins(s, strength);
  std::fill(norm, norm + kPercepnetBins, 1.0f);
  const float* xr = spectrum_.re;
  const float* xi = spectrum_.im;
  const float* pr = pitch_spectrum_.re;
  const float* pi = pitch_spectrum_.im;
  // Only bins from first up to 9 get a norm; others keep 1, which still caps their gains at 1 from
  // first onward. With snr ≤ 0 the comb weight is 1 in every bin.
  for (int k = first; k < boost_bins_; ++k) {
    const float w = snr <= 0.0f ? 1.0f : kPercepnetBoostWeights[k];
    const float zr = keep[k] * xr[k] + strength[k] * w * pr[k];
    const float zi = keep[k] * xi[k] + strength[k] * w * pi[k];
    // norm is |Z| / |X| with |X|² floored at 0.01. It serves only to cap bin gains; spectrum_ is
    // not mixed with P here.
    norm[k] = sqrtf((zr * zr + zi * zi) / std::max(xr[k] * xr[k] + xi[k] * xi[k], 0.01f));
  }

  // The postfilter: g·sin(πg/2), rescaled to keep the energy.
  float shaped[kPercepnetBands];
  double kept = 0.0, shaped_kept = 0.0;
  for (int b = 0; b < kPercepnetBands; ++b) {
    // Example: g = 1 stays 1 and g = 0.5 becomes 0.5·sin(π/4) ≈ 0.354, so weak bands shrink more.
    shaped[b] = g[b] * sinf(static_cast<float>(M_PI_2) * g[b]);
    kept += static_cast<double>(band_energy_[b]) * g[b];
    shaped_kept += static_cast<double>(band_energy_[b]) * shaped[b];
  }
  const double ratio = kept / (shaped_kept + 1e-6);
  // Example: ratio 1 gives scale 1, and ratio 2 gives √(2.04/1.08) ≈ 1.374. The 0.02·ratio² term
  // keeps large ratios from being restored fully.
  const double scale = sqrt(1.02 * ratio / (1.0 + 0.02 * ratio * ratio));
  for (int b = 0; b < kPercepnetBands; ++b)
    shaped[b] = static_cast<float>(scale * shaped[b]);

  PercepnetBandsToBins(shaped, bin_gains_);
  // Bins below first are neither capped nor floored at 0; they keep the interpolated shaped gain.
  PercepnetLimitGains(bin_gains_, norm, first);
}
