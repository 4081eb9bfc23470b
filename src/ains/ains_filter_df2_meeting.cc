/*
 * Runs noise suppression on 640-sample frames, in place. Each frame is shifted into a 1280-sample
 * analysis buffer and transformed. When a model is loaded and runs, the spectrum is replaced by a
 * mask-scaled, deep-filtered spectrum. The result is inverse-transformed and overlap-added back
 * into the same frame. Noisy spectra rotate through noisy_current_, noisy_delay1_ and
 * noisy_delay2_, and masked spectra through masked_hist_; the rotations swap the structs, so only
 * array pointers move. In weak mode every input frame is also written to a four-frame int16 ring,
 * which Bypass reads until the start latch is set. Processing needs ready_, which the constructor
 * sets only after every allocation succeeded.
 */
#include "src/ains/ains_filter_df2_meeting.h"

#include <string.h>

#include <new>

#include "src/ains/ains_df_features.h"
#include "src/ains/meeting_ns_model.h"
#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_real_fft.h"
#include "src/common/ruvo_ring_buffer.h"

namespace {

// The five sizes mirror hop_size_, bin_count_ and the model's counts; buffers are sized from the
// members and loops use these constants, so the two sets must agree.
constexpr int kHop = 640;
// 641 = 1280 / 2 + 1 bins of a 1280-point real transform.
constexpr int kBins = 641;
constexpr int kBands = MeetingNsModel::kBandCount;
constexpr int kDfBins = MeetingNsModel::kDfBins;
constexpr int kDfOrder = MeetingNsModel::kDfOrder;

// Four frames: the three a processed frame is held back, and the one being
// written.
constexpr int kRingFrames = 4;
// 4 * 640 = 2560 int16 samples.
constexpr size_t kRingSamples = kRingFrames * kHop;

// The start latch: 25 frames in a row with a level strictly between -40 and
// 0 dB.
constexpr int32_t kStartFrames = 25;
// Both bounds are exclusive, since the latch tests with > and <: a frame at exactly -40 or 0 dB
// resets the count.
constexpr float kStartLevelLowDb = -40.0f;
constexpr float kStartLevelHighDb = 0.0f;

// The 32 widths sum to 641 (2 * 7 + 3 + ... + 82), so the bands cover each bin exactly once, from
// 2-bin bands at the bottom to an 82-bin band at the top.
constexpr int kBandWidths[kBands] = {2,  2,  2,  2,  2,  2,  2,  3,  4,  5,  4,
                                     6,  7,  7,  8,  10, 11, 12, 15, 16, 19, 21,
                                     25, 28, 31, 37, 41, 48, 54, 62, 71, 82};

// A positional initialiser: the values must stay in the field order of AinsDfFeatureLayout.
const AinsDfFeatureLayout kMeetingLayout = {
    kBins,
    kBands,
    kBandWidths,
    35.77709f,  // the float of sqrt(1280)
    0.99f,
    0.00999999f,  // the float of 1 - 0.99
    kDfBins,
    0.98f,
    static_cast<float>(1.0 - static_cast<double>(0.98f)),
    1,
};

// The caller treats a null return as a failed allocation.
float* AllocFloats(int count) {
  return static_cast<float*>(RuvoMemory_AlignedCalloc(count, sizeof(float)));
}

void ZeroFloats(float* data, int count) {
  memset(data, 0, sizeof(float) * count);
}

// Uses the spectrum's own length, so spec_features_ is cleared over its 200 entries and the others
// over 641.
void ZeroSpectrum(RuvoSplitComplex* spectrum) {
  ZeroFloats(spectrum->re, static_cast<int>(spectrum->length));
  ZeroFloats(spectrum->im, static_cast<int>(spectrum->length));
}

// Copies only `bins` entries; both spectra must hold at least that many.
void CopySpectrum(RuvoSplitComplex* out, const RuvoSplitComplex* in, int bins) {
  memcpy(out->re, in->re, sizeof(float) * bins);
  memcpy(out->im, in->im, sizeof(float) * bins);
}

}  // namespace

// Returns the pointer converted to the base class first, so callers must turn the void* back into
// RuvoAinsFilter* before casting to this class, as the tests do. A failed nothrow new gives null.
void* AinsFilterDf2Meeting::Create(RuvoNnEngineFactory engine_factory) {
  AinsFilterDf2Meeting* filter = new (std::nothrow) AinsFilterDf2Meeting(engine_factory);
  return static_cast<RuvoAinsFilter*>(filter);
}

AinsFilterDf2Meeting::AinsFilterDf2Meeting(RuvoNnEngineFactory engine_factory) {
  // A null factory still builds the model object, but with a null engine; SetModelFilePath then
  // returns -21 rather than -13.
  model_ = new (std::nothrow) MeetingNsModel(engine_factory ? engine_factory() : nullptr);
  // frame_size_ and hop_size_ come from member initialisers, which are in place before this body
  // runs.
  fft_ = RuvoRealFft_Create(frame_size_, hop_size_, 1);
  // The || short-circuits: buffers are allocated only once the model and transform exist.
  if (!model_ || !fft_ || !AllocateBuffers()) {
    // Without its transform or buffers the filter can't run: it keeps
    // nothing and only passes frames.
    Release();
    return;
  }
  // The band-to-bin matrix is built once here. Reset never clears it.
  AinsDf_FillErbMatrix(&kMeetingLayout, erb_matrix_);
  ready_ = true;
  // Runs after ready_ is set, so the buffer part of Reset takes effect: unit gains and zeroed
  // spectra.
  Reset();
}

// Every allocation is attempted even after one fails, because each call sits before `&& made`.
// Every pointer ends valid or null, which is what Release walks.
bool AinsFilterDf2Meeting::AllocateBuffers() {
  bool made = true;
  for (auto [buffer, count] : FloatBuffers())
    made = (*buffer = AllocFloats(count)) != nullptr && made;
  made = RuvoFloatVector_Alloc(&fft_input_, frame_size_) && made;
  made = RuvoFloatVector_Alloc(&fft_output_, frame_size_) && made;
  for (RuvoSplitComplex* spectrum : Spectra())
    made = RuvoSplitComplex_Alloc(spectrum, spectrum == &spec_features_ ? kDfBins : bin_count_) &&
           made;
  return made;
}

// Every pointer is nulled and ready_ cleared. After a failed constructor, the destructor's second
// call therefore sees only nulls, and the filter falls back to leaving frames untouched.
void AinsFilterDf2Meeting::Release() {
  delete model_;
  model_ = nullptr;
  RuvoRealFft_Free(fft_);
  fft_ = nullptr;
  for (auto [buffer, count] : FloatBuffers()) {
    RuvoMemory_Free(*buffer);
    *buffer = nullptr;
  }
  RuvoFloatVector_Release(&fft_input_);
  RuvoFloatVector_Release(&fft_output_);
  for (RuvoSplitComplex* spectrum : Spectra())
    RuvoSplitComplex_Release(spectrum);
  // The ring is made lazily by Process32khz, not by AllocateBuffers, so it is freed separately.
  RuvoRingBuffer_Free(delay_ring_);
  delay_ring_ = nullptr;
  ready_ = false;
}

AinsFilterDf2Meeting::~AinsFilterDf2Meeting() {
  Release();
}

// The single list that both AllocateBuffers and Release walk: a new float buffer must be added
// here, with the array size raised.
std::array<std::pair<float**, int>, 11> AinsFilterDf2Meeting::FloatBuffers() {
  return {{{&erb_matrix_, erb_band_count_ * bin_count_},
           {&analysis_buffer_, frame_size_},
           {&overlap_buffer_, frame_size_},
           {&erb_norm_state_, erb_band_count_},
           {&unit_norm_state_, kDfBins},
           {&model_state_, MeetingNsModel::kStateCount},
           {&prev_df_coefs_, MeetingNsModel::kCoefCount},
           {&bin_gains_, bin_count_},
           {&band_features_, erb_band_count_},
           {&band_mask_, erb_band_count_},
           {&df_coefs_, MeetingNsModel::kCoefCount}}};
}

// Also walked by Reset, so every spectrum listed here is zeroed on reset.
std::array<RuvoSplitComplex*, 9> AinsFilterDf2Meeting::Spectra() {
  return {&spectrum_,      &noisy_delay1_,   &noisy_delay2_,   &scaled_spectrum_, &spec_features_,
          &noisy_current_, &masked_hist_[0], &masked_hist_[1], &masked_hist_[2]};
}

// Enabled state, weak mode, model state and stored paths survive a reset; only the running state
// restarts.
void AinsFilterDf2Meeting::Reset() {
  weak_.Reset();
  music_probability_ = 0.0f;
  frame_level_db_ = 0.0f;
  started_ = false;
  start_count_ = 0;
  frame_counter_ = 0;
  // An unready filter's buffers may be null, so only the flags above are reset.
  if (!ready_)
    return;
  model_->ResetTensors();
  AinsDf_ResetNormStates(&kMeetingLayout, erb_norm_state_, unit_norm_state_);
  // Unit gains, so bins a mask never reached pass unchanged.
  for (int k = 0; k < bin_count_; ++k)
    bin_gains_[k] = 1.0f;
  for (RuvoSplitComplex* spectrum : Spectra())
    ZeroSpectrum(spectrum);
  // The norm states are reset by AinsDf_ResetNormStates, and erb_matrix_ is a fixed table, so
  // neither appears here.
  for (auto [buffer, count] :
       {std::pair<float*, int>{band_features_, erb_band_count_},
        {band_mask_, erb_band_count_},
        {df_coefs_, MeetingNsModel::kCoefCount},
        {analysis_buffer_, frame_size_},
        {overlap_buffer_, frame_size_},
        {model_state_, MeetingNsModel::kStateCount},
        {prev_df_coefs_, MeetingNsModel::kCoefCount},
        {fft_input_.data, frame_size_},
        {fft_output_.data, frame_size_}}) {
    ZeroFloats(buffer, count);
  }
  // The ring is emptied but kept. A weak-mode filter therefore again gives three silent frames
  // before the delayed input returns.
  if (delay_ring_)
    RuvoRingBuffer_Init(delay_ring_);
}

void AinsFilterDf2Meeting::lowband_process(int16_t* /*frame*/, int /*samples*/,
                                           int /*band_length*/) {}

// Any non-zero value enables.
void AinsFilterDf2Meeting::SetEnabled(int enabled) {
  enabled_ = enabled;
}

int AinsFilterDf2Meeting::IsEnabled() {
  return enabled_;
}

int AinsFilterDf2Meeting::SetModelFilePath(const char* model_path, const char* proto_path) {
  // Also returned after a failed construction, since Release deleted the model.
  if (!model_)
    return -13;
  // The same pair gives the cached result without a reload, so a failed pair isn't retried until a
  // different path is given.
  if (RuvoAiModelPath_Matches(model_path_, model_path) &&
      RuvoAiModelPath_Matches(proto_path_, proto_path)) {
    return model_loaded_ ? 0 : -21;
  }
  // A failed load with new paths clears model_loaded_, so a previously loaded model stops being
  // used.
  model_loaded_ = model_->Load(model_path, proto_path);
  if (model_loaded_)
    RUVO_LOG(RUVO_LOG_ORDINARY, "ains MeetingNS load model successful");
  else
    RUVO_LOG(RUVO_LOG_MODEL_LOAD_FAILED, "ains MeetingNS load model failed");
  // The paths are stored even on failure; that is what makes repeating a failing pair skip the
  // load.
  RuvoAiModelPath_Store(model_path_, model_path);
  RuvoAiModelPath_Store(proto_path_, proto_path);
  return model_loaded_ ? 0 : -21;
}

void AinsFilterDf2Meeting::SetMusicProbability(float probability) {
  music_probability_ = probability;
}

void AinsFilterDf2Meeting::SetFrameLevelDb(float level_db) {
  frame_level_db_ = level_db;
}

// Stored as given; any non-zero value turns weak mode on.
int AinsFilterDf2Meeting::SetWeakSuppress(int weak) {
  weak_suppress_ = weak;
  return 0;
}

int AinsFilterDf2Meeting::GetWeakSuppress(int* out) {
  if (!out)
    return -13;
  *out = weak_suppress_;
  return 0;
}

int AinsFilterDf2Meeting::GetPendingFrameCount() {
  if (!delay_ring_)
    return 0;
  // Whole frames only, by integer division.
  return static_cast<int>(RuvoRingBuffer_AvailableRead(delay_ring_) / hop_size_);
}

void AinsFilterDf2Meeting::Process32khz(int16_t* frame, int samples) {
  // Only the first hop_size_ samples are read and written; samples past 640 are left as they are.
  if (!frame || samples < hop_size_)
    return;
  if (!ready_) {
    if (!unready_logged_) {
      RUVO_LOG(RUVO_LOG_ORDINARY, "ains MeetingNS has no transform, frames pass untouched");
      unready_logged_ = true;
    }
    return;
  }

  // The latch counts whenever the filter is enabled, in either mode, and once set stays set until
  // Reset. Example: 24 frames at -20 dB, then one at 0 dB, resets the count to 0; counting
  // restarts on the next frame, so the latch sets on frame 50.
  if (enabled_ != 0 && !started_) {
    if (frame_level_db_ > kStartLevelLowDb && frame_level_db_ < kStartLevelHighDb) {
      if (++start_count_ >= kStartFrames)
        started_ = true;
    } else {
      start_count_ = 0;
    }
  }

  bool ring_written = false;
  // The ring is created on the first weak frame. If creation fails, it is tried again on the next
  // frame and this frame skips the ring.
  if (weak_suppress_ != 0) {
    if (!delay_ring_)
      delay_ring_ = RuvoRingBuffer_Create(kRingSamples, sizeof(int16_t));
    if (delay_ring_) {
      // A full ring drops its oldest frame before the write. While processing, nothing reads the
      // ring, so it stays at four frames.
      if (RuvoRingBuffer_AvailableWrite(delay_ring_) < static_cast<size_t>(hop_size_))
        RuvoRingBuffer_MoveReadPtr(delay_ring_, hop_size_);
      RuvoRingBuffer_WriteAudioData(delay_ring_, frame, hop_size_);
      ring_written = true;
    }
  }
  // Counts every frame of a ready filter, processed or bypassed.
  ++frame_counter_;

  // Without weak mode, an enabled filter processes from the first frame. With it, processing waits
  // for the latch.
  const bool process = enabled_ != 0 && (weak_suppress_ == 0 || started_);
  if (!process) {
    // Bypassed frames never reach Analyse, so the analysis and overlap buffers keep whatever they
    // held before. The first processed frames after a switch start from that history.
    Bypass(frame, ring_written);
    return;
  }

  Analyse(frame);
  // Without a model, only Analyse and Synthesise run: the spectrum of this frame is resynthesised,
  // giving one hop (640 samples) of delay.
  if (model_loaded_) {
    // On failure, the mask, deep filter and weak steps are skipped, and masked_hist_ and
    // prev_df_coefs_ do not advance.
    if (RunModel()) {
      ApplyMaskAndDeepFilter();
      if (weak_suppress_ != 0)
        weak_.Process(&spectrum_, &noisy_delay2_, bin_count_, frame_counter_, music_probability_);
    } else {
      RUVO_LOG(RUVO_LOG_INFERENCE_FAILED, "ains model MeetingNS inference error");
    }
  }
  Synthesise(frame);
}

void AinsFilterDf2Meeting::Bypass(int16_t* frame, bool ring_written) {
  // A ring still being written gives its oldest frame once it holds all
  // four, which delays the input exactly as processing does. A ring no
  // longer written hands out what it holds frame by frame: waiting for four
  // would silence every frame from now on, while the caller keeps calling
  // for the frames still pending.
  const size_t needed = ring_written ? kRingSamples : static_cast<size_t>(hop_size_);
  if (delay_ring_ && RuvoRingBuffer_AvailableRead(delay_ring_) >= needed) {
    RuvoRingBuffer_ReadAudioData(delay_ring_, frame, hop_size_);
    return;
  }
  // Silence when there is no ring, or when the ring holds fewer samples than needed.
  memset(frame, 0, sizeof(int16_t) * hop_size_);
}

void AinsFilterDf2Meeting::Analyse(const int16_t* frame) {
  // Moves the newest hop to the front; the incoming frame fills the second half, scaled so 32768
  // maps to 1.0.
  memmove(analysis_buffer_, analysis_buffer_ + hop_size_, sizeof(float) * hop_size_);
  RuvoMath_S16ToFloat(analysis_buffer_ + hop_size_, frame, hop_size_, 1.0f / 32768.0f);
  memcpy(fft_input_.data, analysis_buffer_, sizeof(float) * frame_size_);
  RuvoRealFft_ForwardSplit(fft_, &fft_input_, &spectrum_);
  // A snapshot of the noisy spectrum, taken before the model steps overwrite spectrum_.
  CopySpectrum(&noisy_current_, &spectrum_, bin_count_);
}

bool AinsFilterDf2Meeting::RunModel() {
  AinsDf_BandFeatures(&kMeetingLayout, &spectrum_, &scaled_spectrum_, erb_norm_state_,
                      band_features_);
  AinsDf_ComplexFeatures(&kMeetingLayout, &scaled_spectrum_, unit_norm_state_, &spec_features_);
  // model_state_ is both input and output, so the network's state carries from frame to frame
  // until Reset zeroes it.
  return model_->Run(band_features_, &spec_features_, model_state_, band_mask_, df_coefs_,
                     model_state_);
}

void AinsFilterDf2Meeting::ApplyMaskAndDeepFilter() {
  // The oldest masked spectrum's arrays take the newest.
  const RuvoSplitComplex oldest = masked_hist_[0];
  masked_hist_[0] = masked_hist_[1];
  masked_hist_[1] = masked_hist_[2];
  masked_hist_[2] = oldest;
  // This frame's mask, spread from 32 bands to 641 bin gains, scales noisy_delay1_, the spectrum
  // analysed on the previous call.
  AinsDf_SpreadMask(&kMeetingLayout, erb_matrix_, band_mask_, bin_gains_);
  RuvoSplitComplex* newest = &masked_hist_[2];
  for (int k = 0; k < bin_count_; ++k) {
    newest->re[k] = noisy_delay1_.re[k] * bin_gains_[k];
    newest->im[k] = noisy_delay1_.im[k] * bin_gains_[k];
  }

  // The frame in the middle of the history leaves, filtered over the
  // frames on either side with the previous run's coefficients.
  CopySpectrum(&spectrum_, &masked_hist_[1], bin_count_);
  // Bins from kDfBins upward keep the masked middle frame copied above. The loop indexes
  // masked_hist_ by j, so kDfOrder can't exceed 3.
  for (int k = 0; k < kDfBins; ++k) {
    // Each bin's coefficients are kDfOrder (re, im) pairs, one per history entry, oldest first.
    const float* c = prev_df_coefs_ + k * kDfOrder * 2;
    float re = 0.0f;
    float im = 0.0f;
    for (int j = 0; j < kDfOrder; ++j) {
      const float hr = masked_hist_[j].re[k];
      const float hi = masked_hist_[j].im[k];
      // A complex multiply per tap. Example: a middle tap of (1, 0) with the others 0 returns
      // masked_hist_[1] unchanged; a middle tap of (0, 1) gives re = -hi and im = hr, a quarter
      // turn with the same amplitude.
      re += c[2 * j] * hr - c[2 * j + 1] * hi;
      im += c[2 * j] * hi + c[2 * j + 1] * hr;
    }
    spectrum_.re[k] = re;
    spectrum_.im[k] = im;
  }
  // Saved for the next call, so the filter always uses coefficients one frame older than this
  // run's.
  memcpy(prev_df_coefs_, df_coefs_, sizeof(float) * MeetingNsModel::kCoefCount);
}

void AinsFilterDf2Meeting::Synthesise(int16_t* frame) {
  // The current frame's arrays become the previous frame's; the oldest
  // arrays are overwritten by the next analysis.
  const RuvoSplitComplex oldest = noisy_delay2_;
  // The rotation runs for every processed frame, with or without a model, so the noisy delay line
  // stays aligned with the analysis.
  noisy_delay2_ = noisy_delay1_;
  noisy_delay1_ = noisy_current_;
  noisy_current_ = oldest;

  RuvoRealFft_InverseSplit(fft_, &spectrum_, &fft_output_);
  // Overlap-add over the whole 1280 samples; only the first hop is complete after this sum.
  for (int i = 0; i < frame_size_; ++i)
    overlap_buffer_[i] += fft_output_.data[i];
  // The completed first hop becomes the output frame, scaled back to the int16 range.
  RuvoMath_FloatToS16(frame, overlap_buffer_, hop_size_, 32768.0f);
  memmove(overlap_buffer_, overlap_buffer_ + hop_size_, sizeof(float) * hop_size_);
  // The second half is cleared so the next call's inverse transform is added onto the tail alone.
  ZeroFloats(overlap_buffer_ + hop_size_, hop_size_);
}
