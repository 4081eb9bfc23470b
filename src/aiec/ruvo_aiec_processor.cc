/*
 * Implements the C entry points of the echo-cancellation processor as thin wrappers over the
 * shared processor-record helpers, which hold the single filter. Process asks the record for an
 * enabled filter and passes it the line to log when there is none. The setters forward only when a
 * filter is held.
 */
#include "src/aiec/ruvo_aiec_processor.h"

#include "src/common/ruvo_ai_processor_record.h"

struct RuvoAiecProcessor {
  RuvoAiecFilter* filter;
};

RuvoAiecProcessor* RuvoAiecProcessor_Create(void) {
  return RuvoAiProcessorRecord_Create<RuvoAiecProcessor>();
}

void RuvoAiecProcessor_Free(RuvoAiecProcessor* processor) {
  RuvoAiProcessorRecord_Free(processor);
}

void RuvoAiecProcessor_Reset(RuvoAiecProcessor* processor) {
  RuvoAiProcessorRecord_Reset(processor);
}

void RuvoAiecProcessor_SetFilter(RuvoAiecProcessor* processor, RuvoAiecFilter* filter) {
  RuvoAiProcessorRecord_SetFilter(processor, filter);
}

void RuvoAiecProcessor_Process(RuvoAiecProcessor* processor, const RuvoSplitComplex* near_end,
                               const RuvoSplitComplex* far_end, const RuvoSplitComplex* linear_out,
                               const RuvoSplitComplex* echo_estimate, int bins, float* gains,
                               float* score) {
  // The helper returns null unless a filter is held and enabled, and it does the logging in that
  // case. The filter's own return code is dropped.
  RuvoAiecFilter* filter = RuvoAiProcessorRecord_EnabledFilter(
      processor, "aiec inference failed, check ai filter settings.");
  if (filter)
    filter->Process(near_end, far_end, linear_out, echo_estimate, bins, gains, score);
}

void RuvoAiecProcessor_SetEnabled(RuvoAiecProcessor* processor, int enabled) {
  // This uses the plain getter, not the enabled one, so a disabled filter can still be enabled
  // again.
  if (RuvoAiecFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetEnabled(enabled);
}

void RuvoAiecProcessor_SetModelFilePath(RuvoAiecProcessor* processor, const char* model_path,
                                        const char* proto_path) {
  if (RuvoAiecFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetModelFilePath(model_path, proto_path);
}

void RuvoAiecProcessor_SetModelVariant(RuvoAiecProcessor* processor, int variant) {
  if (RuvoAiecFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetModelVariant(variant);
}
