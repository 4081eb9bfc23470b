/*
 * Holds one owned RuvoAiFilter in a heap record and drives it through the shared record helpers.
 * Process runs the filter on one PCM frame only when the filter reports IsEnabled() == 1, and
 * otherwise logs the voice-activity failure line. Enabled state and model paths are forwarded to a
 * held filter unchanged.
 */
#include "src/aivad/ruvo_aivad_processor.h"

#include "src/common/ruvo_ai_processor_record.h"

struct RuvoAivadProcessor {
  RuvoAiFilter* filter;
};

RuvoAivadProcessor* RuvoAivadProcessor_Create(void) {
  return RuvoAiProcessorRecord_Create<RuvoAivadProcessor>();
}

void RuvoAivadProcessor_Free(RuvoAivadProcessor* processor) {
  RuvoAiProcessorRecord_Free(processor);
}

void RuvoAivadProcessor_Reset(RuvoAivadProcessor* processor) {
  RuvoAiProcessorRecord_Reset(processor);
}

void RuvoAivadProcessor_SetFilter(RuvoAivadProcessor* processor, RuvoAiFilter* filter) {
  RuvoAiProcessorRecord_SetFilter(processor, filter);
}

void RuvoAivadProcessor_Process(RuvoAivadProcessor* processor, const int16_t* pcm, int sample_rate,
                                int channels, int samples_per_channel, float* result) {
  // When this returns null, the failure line is already logged and *result is not written, so the
  // caller keeps whatever value it held before.
  RuvoAiFilter* filter = RuvoAiProcessorRecord_EnabledFilter(
      processor, "aivad inference failed, check ai filter settings.");
  if (filter)
    filter->Process(pcm, sample_rate, channels, samples_per_channel, result);
}

void RuvoAivadProcessor_SetEnabled(RuvoAivadProcessor* processor, int enabled) {
  if (RuvoAiFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetEnabled(enabled);
}

void RuvoAivadProcessor_SetModelFilePath(RuvoAivadProcessor* processor, const char* model_path,
                                         const char* proto_path) {
  if (RuvoAiFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetModelFilePath(model_path, proto_path);
}
