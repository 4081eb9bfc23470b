// What every AI echo-cancellation filter shares: its fields (transform size,
// bin count, enabled and loaded flags, engine, the two stored model paths),
// model loading with its messages, enabling, reset, the input features and
// the result codes. A member adds its tensors, its network and its gain rule.
//
// A filter has a model state while it has an engine: the engine factory
// given to its creator must return one. Without it the filter answers -13.
// The filter takes no lock; its owner serialises every call.
#ifndef SRC_AIEC_AIEC_FILTER_BASE_H_
#define SRC_AIEC_AIEC_FILTER_BASE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "sdk/common/ncnn_inference/inference_impl.h"
#include "src/aiec/ruvo_aiec_filter.h"
#include "src/common/ruvo_ai_filter.h"
#include "src/common/ruvo_ai_model_path.h"
#include "src/common/ruvo_vector_math.h"

enum AiecFilterResult {
  kAiecFilterDone = 0,
  kAiecFilterNoModelState = -13,
  kAiecFilterNotLoaded = -21,
  kAiecFilterInferenceFailed = -22,
};

class AiecFilterBase : public RuvoAiecFilter {
 public:
  AiecFilterBase(const AiecFilterBase&) = delete;
  AiecFilterBase& operator=(const AiecFilterBase&) = delete;
  ~AiecFilterBase() override;

  // Zeroes the member's state and output tensors (those that exist).
  void Reset() override;
  int SetEnabled(int enabled) override;
  int IsEnabled() override;
  // Loads unless both paths equal the stored ones, so a pair that failed is
  // not tried again; logs "Load AIEC <name> Model Successful" (-1) or
  // "... Failed" (11) for each attempt.
  int SetModelFilePath(const char* model_path, const char* proto_path) override;
  void SetModelVariant(int variant) override;
  // Whatever the member allocates beyond the object was had (its creator
  // gives NULL otherwise).
  virtual bool Constructed() const;

  uint32_t transform_size() const { return transform_size_; }
  uint32_t bin_count() const { return bin_count_; }

 protected:
  // `load_name` names the member in its load messages; the engine comes
  // from `engine_factory` (none when it is NULL or returns NULL).
  AiecFilterBase(uint32_t transform_size, uint32_t bin_count, const char* load_name,
                 RuvoNnEngineFactory engine_factory);

  // The member's part of the model state. Sessions go before their network
  // is reloaded; tensors are made anew after each successful load (false
  // when memory ran out) and zeroed by Reset.
  virtual void ReleaseSessions() = 0;
  virtual bool MakeTensors(tamrel::InferenceImpl* engine) = 0;
  virtual void ResetTensors() = 0;

  // The checks of every Process, in order: no model state (-13), disabled
  // (0), not loaded (-21). True when the member goes on to compute; else
  // false with the code in *result.
  bool Ready(int* result) const;
  // The start of the three-stage and 257-bin members' Process: gains 0 to
  // bin_count - 1 to 1.0 and the score to 0, then Ready. Without a stop,
  // the features of the four spectra (AiecFilterFeatureRows) and true;
  // else false with the code in *result.
  bool StartProcess(const RuvoSplitComplex* near_end, const RuvoSplitComplex* far_end,
                    const RuvoSplitComplex* linear_out, const RuvoSplitComplex* echo_estimate,
                    int feature_bins, int stride, float* features, const float* rows[4],
                    float* gains, float* score, int* result) const;
  // Logs "aiec model inference error" at level 12; returns -22.
  static int InferenceFailed();

  tamrel::InferenceImpl* engine() const { return engine_.get(); }

 private:
  const uint32_t transform_size_;
  const uint32_t bin_count_;
  int32_t enabled_ = 0;
  bool loaded_ = false;
  const char* const load_name_;
  std::unique_ptr<tamrel::InferenceImpl> engine_;
  char model_path_[kRuvoAiModelPathSize] = {};
  char param_path_[kRuvoAiModelPathSize] = {};
};

// One feature per bin for k < count: p = (re² + im²) / 4096 in single
// precision, then pow(p + 1e-12, 0.3) in double, stored as a float.
void AiecFilterFeatures(const RuvoSplitComplex* spectrum, int count, float* features);

// The features of the four spectra in order (near end, far end, linear
// output, echo estimate), each into a row of `stride` floats of `features`
// for the bins below `count`; rows[i] points at row i.
void AiecFilterFeatureRows(const RuvoSplitComplex* const spectra[4], int count, int stride,
                           float* features, const float* rows[4]);

// A new filter of the member's class made with `engine_factory`, as the
// interface pointer in a void* (a RuvoAiFilterCreator); NULL without memory.
template <typename Filter>
void* CreateAiecFilter(RuvoNnEngineFactory engine_factory) {
  Filter* filter = new (std::nothrow) Filter(engine_factory);
  if (filter != nullptr && !filter->Constructed()) {
    delete filter;
    return nullptr;
  }
  if (filter != nullptr)
    filter->Reset();
  return static_cast<RuvoAiecFilter*>(filter);
}

// One inference session in a slot: Open replaces the slot's session with a
// new one, then each Input or Extract must return 0; after the first that
// does not, the run has failed and every later call does nothing.
class AiecSessionRun {
 public:
  AiecSessionRun(tamrel::InferenceImpl* engine, std::unique_ptr<tamrel::InferenceSession>* slot);

  AiecSessionRun& Input(int blob, const tamrel::InferenceTensor* tensor);
  // Extracts into `tensor`, which must then hold at least `min_values`
  // values (a state that is only carried to the next frame needs none).
  AiecSessionRun& Extract(int blob, tamrel::InferenceTensor* tensor, size_t min_values = 0);
  bool ok() const { return ok_; }

 private:
  tamrel::InferenceSession* session_;
  bool ok_;
};

// A tensor made by the engine, owned.
using AiecTensor = std::unique_ptr<tamrel::InferenceTensor>;

// Zeroes the tensor when it exists.
void AiecFillZero(const AiecTensor& tensor);
// Whether the tensor exists with its data: a tensor whose data could not be
// had is as missing as no tensor.
bool AiecHasData(const AiecTensor& tensor);

#endif  // SRC_AIEC_AIEC_FILTER_BASE_H_
