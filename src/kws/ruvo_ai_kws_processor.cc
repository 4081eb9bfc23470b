/*
 * Implements the keyword-spotting processor as a record holding one filter pointer, with every
 * operation delegated to the shared RuvoAiProcessorRecord helpers. Process is the only call that
 * asks for an enabled filter, so a disabled filter never touches *result.
 */
#include "src/kws/ruvo_ai_kws_processor.h"

#include "src/common/ruvo_ai_processor_record.h"

struct RuvoAiKwsProcessor {
  RuvoAiFilter* filter;
};

RuvoAiKwsProcessor* RuvoAiKwsProcessor_Create(void) {
  return RuvoAiProcessorRecord_Create<RuvoAiKwsProcessor>();
}

void RuvoAiKwsProcessor_Free(RuvoAiKwsProcessor* processor) {
  RuvoAiProcessorRecord_Free(processor);
}

void RuvoAiKwsProcessor_Reset(RuvoAiKwsProcessor* processor) {
  RuvoAiProcessorRecord_Reset(processor);
}

void RuvoAiKwsProcessor_SetFilter(RuvoAiKwsProcessor* processor, RuvoAiFilter* filter) {
  RuvoAiProcessorRecord_SetFilter(processor, filter);
}

void RuvoAiKwsProcessor_Process(RuvoAiKwsProcessor* processor, const int16_t* pcm, int sample_rate,
                                int channels, int samples_per_channel, float* result) {
  // EnabledFilter yields the filter only when it is enabled and otherwise logs this text. Filter,
  // used by the two setters below, yields it whatever its enabled state, so a disabled filter can
  // still be re-enabled or given a model.
  RuvoAiFilter* filter = RuvoAiProcessorRecord_EnabledFilter(
      processor, "kws inference failed, check kws filter settings.");
  if (filter)
    filter->Process(pcm, sample_rate, channels, samples_per_channel, result);
}

void RuvoAiKwsProcessor_SetEnabled(RuvoAiKwsProcessor* processor, int enabled) {
  if (RuvoAiFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetEnabled(enabled != 0 ? 1 : 0);
}

void RuvoAiKwsProcessor_SetModelFilePath(RuvoAiKwsProcessor* processor, const char* model_path,
                                         const char* proto_path) {
  if (RuvoAiFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetModelFilePath(model_path, proto_path);
}
