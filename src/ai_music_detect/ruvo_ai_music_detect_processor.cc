/*
 * Implements the music detection processor's C interface as thin wrappers over the shared
 * processor-record helpers, which manage the single filter pointer in the struct. Process asks the
 * helpers for an enabled filter, passing the failure line to log when there is none, and runs that
 * filter on the frame. SetEnabled and SetModelFilePath forward to the filter only when one is
 * held.
 */
#include "src/ai_music_detect/ruvo_ai_music_detect_processor.h"

#include "src/common/ruvo_ai_processor_record.h"

struct RuvoAiMusicDetectProcessor {
  // The held filter, managed entirely by the RuvoAiProcessorRecord helpers; Create leaves it empty
  // until SetFilter supplies one.
  RuvoAiFilter* filter;
};

RuvoAiMusicDetectProcessor* RuvoAiMusicDetectProcessor_Create(void) {
  return RuvoAiProcessorRecord_Create<RuvoAiMusicDetectProcessor>();
}

void RuvoAiMusicDetectProcessor_Free(RuvoAiMusicDetectProcessor* processor) {
  RuvoAiProcessorRecord_Free(processor);
}

void RuvoAiMusicDetectProcessor_Reset(RuvoAiMusicDetectProcessor* processor) {
  RuvoAiProcessorRecord_Reset(processor);
}

void RuvoAiMusicDetectProcessor_SetFilter(RuvoAiMusicDetectProcessor* processor,
                                          RuvoAiFilter* filter) {
  RuvoAiProcessorRecord_SetFilter(processor, filter);
}

void RuvoAiMusicDetectProcessor_Process(RuvoAiMusicDetectProcessor* processor, const int16_t* pcm,
                                        int sample_rate, int channels, int samples_per_channel,
                                        float* result) {
  // Returns the filter only when it is held and enabled; otherwise the helper logs the given line
  // and returns null, so *result is not written.
  RuvoAiFilter* filter = RuvoAiProcessorRecord_EnabledFilter(
      processor, "music detect inference failed, check ai filter settings.");
  if (filter)
    filter->Process(pcm, sample_rate, channels, samples_per_channel, result);
}

void RuvoAiMusicDetectProcessor_SetEnabled(RuvoAiMusicDetectProcessor* processor, int enabled) {
  // Any non-zero value is passed on as 1, so the filter only ever sees 0 or 1.
  if (RuvoAiFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetEnabled(enabled != 0 ? 1 : 0);
}

void RuvoAiMusicDetectProcessor_SetModelFilePath(RuvoAiMusicDetectProcessor* processor,
                                                 const char* model_path, const char* proto_path) {
  if (RuvoAiFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetModelFilePath(model_path, proto_path);
}
