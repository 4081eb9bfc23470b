/*
 * Wraps an owned RuvoAinsFilter in a heap record and sends create, free, reset and filter
 * replacement through the shared processor-record helpers, so these behave as in the other AI
 * families. Processing takes one of two paths. Process asks the helper for a filter that is both
 * held and enabled, and the helper logs the failure text otherwise. Process32khz only checks that
 * a filter is held and lets the filter decide about its enabled state. Setters forward to a held
 * filter and do nothing without one, and the pending-frame getter falls back to 0.
 */
#include "src/ains/ruvo_ains_processor.h"

#include "src/common/ruvo_ai_processor_record.h"

// The layout the record helpers rely on: a single `filter` member, which Create zero-fills, so a
// new processor holds no filter.
struct RuvoAinsProcessor {
  RuvoAinsFilter* filter;
};

namespace {

// Both processing paths log this same line, so a missing filter reads the same at either sample
// rate.
constexpr char kRuvoAinsFailureText[] = "ains inference failed, check ai filter settings.";

}  // namespace

RuvoAinsProcessor* RuvoAinsProcessor_Create(void) {
  return RuvoAiProcessorRecord_Create<RuvoAinsProcessor>();
}

void RuvoAinsProcessor_Free(RuvoAinsProcessor* processor) {
  RuvoAiProcessorRecord_Free(processor);
}

void RuvoAinsProcessor_Reset(RuvoAinsProcessor* processor) {
  RuvoAiProcessorRecord_Reset(processor);
}

void RuvoAinsProcessor_SetFilter(RuvoAinsProcessor* processor, RuvoAinsFilter* filter) {
  RuvoAiProcessorRecord_SetFilter(processor, filter);
}

void RuvoAinsProcessor_Process(RuvoAinsProcessor* processor, int16_t* frame, int samples,
                               int band_length) {
  // EnabledFilter has already logged when the filter is missing or IsEnabled() is not exactly 1,
  // so a null here only means skip, and the frame stays as it was.
  RuvoAinsFilter* filter = RuvoAiProcessorRecord_EnabledFilter(processor, kRuvoAinsFailureText);
  if (filter)
    filter->lowband_process(frame, samples, band_length);
}

void RuvoAinsProcessor_Process32khz(RuvoAinsProcessor* processor, int16_t* frame, int samples) {
  // This uses the plain lookup rather than EnabledFilter, so a held but disabled filter is still
  // called here.
  RuvoAinsFilter* filter = RuvoAiProcessorRecord_Filter(processor);
  if (!filter) {
    RUVO_LOG(RUVO_LOG_INFERENCE_FAILED, "%s", kRuvoAinsFailureText);
    return;
  }
  filter->Process32khz(frame, samples);
}

void RuvoAinsProcessor_SetEnabled(RuvoAinsProcessor* processor, int enabled) {
  if (RuvoAinsFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetEnabled(enabled);
}

void RuvoAinsProcessor_SetModelFilePath(RuvoAinsProcessor* processor, const char* model_path,
                                        const char* proto_path) {
  if (RuvoAinsFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetModelFilePath(model_path, proto_path);
}

void RuvoAinsProcessor_SetMusicProbability(RuvoAinsProcessor* processor, float probability) {
  if (RuvoAinsFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetMusicProbability(probability);
}

void RuvoAinsProcessor_SetFrameLevelDb(RuvoAinsProcessor* processor, float level_db) {
  if (RuvoAinsFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetFrameLevelDb(level_db);
}

void RuvoAinsProcessor_SetWeakSuppress(RuvoAinsProcessor* processor, int weak) {
  if (RuvoAinsFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetWeakSuppress(weak);
}

int RuvoAinsProcessor_GetPendingFrameCount(RuvoAinsProcessor* processor) {
  RuvoAinsFilter* filter = RuvoAiProcessorRecord_Filter(processor);
  // Without a filter, 0 reads the same as a filter that holds nothing back.
  return filter ? filter->GetPendingFrameCount() : 0;
}
