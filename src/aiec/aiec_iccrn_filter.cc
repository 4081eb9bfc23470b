/*
 * Implements a filter with a 1024-point transform and 513 bins, whose layout fixes how many
 * carried states and outputs it has and which blobs they use. Two split-complex buffers are
 * allocated at construction, and Constructed reports whether both were obtained. After a load,
 * MakeTensors creates 513-value inputs, the states in their layout shapes and empty outputs.
 * Process writes unit gains and a score of 1, checks Ready, then hands the frame to ProcessFrame.
 * RunSession copies the inputs in, feeds inputs and then states in blob order, and extracts the
 * outputs and the refreshed states in the order the layout sets.
 */
#include "src/aiec/aiec_iccrn_filter.h"

#include <string.h>

#include <algorithm>

#include "src/common/ruvo_real_fft.h"

namespace {

// State i is fed as blob kAiecIccrnInputs + i, just after the input blobs.
constexpr int kFirstStateBlob = kAiecIccrnInputs;

}  // namespace

AiecIccrnFilter::AiecIccrnFilter(const char* load_name, RuvoNnEngineFactory engine_factory,
                                 const AiecIccrnLayout& layout)
    : AiecFilterBase(1024, 513, load_name, engine_factory),
      layout_(layout),
      states_(static_cast<size_t>(layout.state_count)),
      outputs_(static_cast<size_t>(layout.output_count)) {
  // The second buffer is tried only if the first was allocated; Constructed catches a failure of
  // either.
  if (RuvoSplitComplex_Alloc(&first_buffer_, kAiecIccrnBins))
    RuvoSplitComplex_Alloc(&second_buffer_, kAiecIccrnBins);
}

AiecIccrnFilter::~AiecIccrnFilter() {
  RuvoSplitComplex_Release(&first_buffer_);
  RuvoSplitComplex_Release(&second_buffer_);
}

bool AiecIccrnFilter::Constructed() const {
  return first_buffer_.re != nullptr && second_buffer_.re != nullptr;
}

void AiecIccrnFilter::ReleaseSessions() {
  session_.reset();
}

bool AiecIccrnFilter::MakeTensors(tamrel::InferenceImpl* engine) {
  bool made = true;
  for (AiecTensor& input : inputs_) {
    input.reset(engine->CreateTensor(1, kAiecIccrnBins));
    made = made && AiecHasData(input);
  }
  for (int i = 0; i < layout_.state_count; ++i) {
    const AiecTensorShape& shape = layout_.states[i].shape;
    states_[i].reset(shape.c > 0 ? engine->CreateTensor(shape.w, shape.h, shape.c)
                                 : engine->CreateTensor(shape.w, shape.h));
    made = made && AiecHasData(states_[i]);
  }
  for (AiecTensor& output : outputs_) {
    output.reset(engine->CreateTensor());
    made = made && output != nullptr;
  }
  return made;
}

void AiecIccrnFilter::ResetTensors() {
  for (const AiecTensor& input : inputs_)
    AiecFillZero(input);
  for (const AiecTensor& state : states_)
    AiecFillZero(state);
  for (const AiecTensor& output : outputs_)
    AiecFillZero(output);
}

int AiecIccrnFilter::Process(const RuvoSplitComplex* /*near_end*/,
                             const RuvoSplitComplex* /*far_end*/,
                             const RuvoSplitComplex* linear_out,
                             const RuvoSplitComplex* echo_estimate, int bins, float* gains,
                             float* score) {
  // The clamp keeps writes inside bin_count: a negative bins writes nothing, and bins of 512 sets
  // 512 gains.
  std::fill(gains, gains + std::clamp(bins, 0, static_cast<int>(bin_count())), 1.0f);
  *score = 1.0f;
  int result = kAiecFilterDone;
  if (!Ready(&result))
    return result;
  return ProcessFrame(linear_out, echo_estimate, bins, gains);
}

bool AiecIccrnFilter::RunSession(const float* const inputs[kAiecIccrnInputs]) {
  // The inputs exist with data here, because loaded_ was set only after MakeTensors succeeded and
  // Ready checked it.
  for (int i = 0; i < kAiecIccrnInputs; ++i)
    memcpy(inputs_[i]->Data(), inputs[i], kAiecIccrnBins * sizeof(float));
  AiecSessionRun run(engine(), &session_);
  for (int i = 0; i < kAiecIccrnInputs; ++i)
    run.Input(i, inputs_[i].get());
  for (int i = 0; i < layout_.state_count; ++i)
    run.Input(kFirstStateBlob + i, states_[i].get());
  const auto extract_outputs = [&] {
    for (int i = 0; i < layout_.output_count; ++i)
      run.Extract(layout_.output_blobs[i], outputs_[i].get(), kAiecIccrnBins);
  };
  if (layout_.outputs_first)
    extract_outputs();
  for (int i = 0; i < layout_.state_count; ++i)
    run.Extract(layout_.states[i].refresh_blob, states_[i].get());
  if (!layout_.outputs_first)
    extract_outputs();
  return run.ok();
}

const float* AiecIccrnFilter::output(int i) const {
  return static_cast<const float*>(outputs_[i]->Data());
}
