/*
 * Holds one owned RuvoAinsDccrnFilter in a heap record and drives it through the shared record
 * helpers, as the other AI families do. Process turns a power spectrum into per-bin gains only
 * when the held filter reports IsEnabled() == 1. Otherwise the helper logs the DCCRN failure line
 * and the caller's gains buffer keeps its old contents. The far-field threshold and suppression
 * setters forward only to a held filter. The getters fall back when no filter is held: the
 * threshold getter leaves its output untouched, and the level getters return 0.0.
 */
#include "src/ains/ruvo_ains_processor_dccrn.h"

#include "src/common/ruvo_ai_processor_record.h"

// The single `filter` member is the field the record helpers read and own; Create zero-fills it,
// so a new processor holds no filter.
struct RuvoAinsProcessorDccrn {
  RuvoAinsDccrnFilter* filter;
};

RuvoAinsProcessorDccrn* RuvoAinsProcessorDccrn_Create(void) {
  return RuvoAiProcessorRecord_Create<RuvoAinsProcessorDccrn>();
}

void RuvoAinsProcessorDccrn_Free(RuvoAinsProcessorDccrn* processor) {
  RuvoAiProcessorRecord_Free(processor);
}

void RuvoAinsProcessorDccrn_Reset(RuvoAinsProcessorDccrn* processor) {
  RuvoAiProcessorRecord_Reset(processor);
}

void RuvoAinsProcessorDccrn_SetFilter(RuvoAinsProcessorDccrn* processor,
                                      RuvoAinsDccrnFilter* filter) {
  RuvoAiProcessorRecord_SetFilter(processor, filter);
}

void RuvoAinsProcessorDccrn_Process(RuvoAinsProcessorDccrn* processor, const float* power_spectrum,
                                    float* gains, int bin_count) {
  // A null return means the helper has already logged this line, so the caller must treat `gains`
  // as not written for this frame.
  RuvoAinsDccrnFilter* filter = RuvoAiProcessorRecord_EnabledFilter(
      processor, "ains dccrn inference failed, check ai filter settings.");
  if (filter)
    filter->Process(power_spectrum, gains, bin_count);
}

void RuvoAinsProcessorDccrn_SetEnabled(RuvoAinsProcessorDccrn* processor, int enabled) {
  if (RuvoAinsDccrnFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetEnabled(enabled);
}

void RuvoAinsProcessorDccrn_SetModelFilePath(RuvoAinsProcessorDccrn* processor,
                                             const char* model_path, const char* proto_path) {
  if (RuvoAinsDccrnFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetModelFilePath(model_path, proto_path);
}

void RuvoAinsProcessorDccrn_SetFarFieldThreshold(RuvoAinsProcessorDccrn* processor,
                                                 float threshold) {
  if (RuvoAinsDccrnFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetFarFieldThreshold(threshold);
}

// The result comes back through `out`, so without a filter the caller's value stays as it was
// rather than being set to 0.
void RuvoAinsProcessorDccrn_GetFarFieldThreshold(RuvoAinsProcessorDccrn* processor, float* out) {
  if (RuvoAinsDccrnFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->GetFarFieldThreshold(out);
}

void RuvoAinsProcessorDccrn_SetWeakSuppress(RuvoAinsProcessorDccrn* processor, int weak) {
  if (RuvoAinsDccrnFilter* filter = RuvoAiProcessorRecord_Filter(processor))
    filter->SetWeakSuppress(weak);
}

float RuvoAinsProcessorDccrn_GetNoiseLevelDb(RuvoAinsProcessorDccrn* processor) {
  RuvoAinsDccrnFilter* filter = RuvoAiProcessorRecord_Filter(processor);
  // 0.0 dB here only means that no filter is held; it is not a measured level, and a caller cannot
  // tell the two apart from the value alone.
  return filter ? filter->GetNoiseLevelDb() : 0.0f;
}

float RuvoAinsProcessorDccrn_GetSpeechLevelDb(RuvoAinsProcessorDccrn* processor) {
  RuvoAinsDccrnFilter* filter = RuvoAiProcessorRecord_Filter(processor);
  return filter ? filter->GetSpeechLevelDb() : 0.0f;
}
