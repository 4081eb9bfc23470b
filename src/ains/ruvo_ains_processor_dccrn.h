// The DCCRN noise-suppression processor: a record holding at most one
// RuvoAinsDccrnFilter, which it owns. The echo-cancel and noise-suppress
// core uses it from the thread that runs its handle.
//
// A NULL processor makes every function do nothing (getters return 0.0),
// except that Process then logs its failure line as for a processor without
// a filter.
#ifndef SRC_AINS_RUVO_AINS_PROCESSOR_DCCRN_H_
#define SRC_AINS_RUVO_AINS_PROCESSOR_DCCRN_H_

#include "src/ains/ruvo_ains_dccrn_filter.h"

typedef struct RuvoAinsProcessorDccrn RuvoAinsProcessorDccrn;

// A processor holding no filter, or NULL when memory can't be had.
RuvoAinsProcessorDccrn* RuvoAinsProcessorDccrn_Create(void);
// Destroys the held filter, if any, and frees the processor.
void RuvoAinsProcessorDccrn_Free(RuvoAinsProcessorDccrn* processor);
void RuvoAinsProcessorDccrn_Reset(RuvoAinsProcessorDccrn* processor);
// Takes ownership of `filter` when it is non-NULL and not the held one,
// destroying the held one; otherwise changes nothing.
void RuvoAinsProcessorDccrn_SetFilter(RuvoAinsProcessorDccrn* processor,
                                      RuvoAinsDccrnFilter* filter);

// `bin_count` gains from the power spectrum when a filter is held and
// enabled (IsEnabled() == 1); else logs "ains dccrn inference failed, check
// ai filter settings." as an inference failure and leaves the gains.
void RuvoAinsProcessorDccrn_Process(RuvoAinsProcessorDccrn* processor, const float* power_spectrum,
                                    float* gains, int bin_count);

// Forwarded to the held filter; nothing without one (the threshold getter
// then leaves *out alone, the level getters return 0.0).
void RuvoAinsProcessorDccrn_SetEnabled(RuvoAinsProcessorDccrn* processor, int enabled);
void RuvoAinsProcessorDccrn_SetModelFilePath(RuvoAinsProcessorDccrn* processor,
                                             const char* model_path, const char* proto_path);
void RuvoAinsProcessorDccrn_SetFarFieldThreshold(RuvoAinsProcessorDccrn* processor,
                                                 float threshold);
void RuvoAinsProcessorDccrn_GetFarFieldThreshold(RuvoAinsProcessorDccrn* processor, float* out);
void RuvoAinsProcessorDccrn_SetWeakSuppress(RuvoAinsProcessorDccrn* processor, int weak);
float RuvoAinsProcessorDccrn_GetNoiseLevelDb(RuvoAinsProcessorDccrn* processor);
float RuvoAinsProcessorDccrn_GetSpeechLevelDb(RuvoAinsProcessorDccrn* processor);

#endif  // SRC_AINS_RUVO_AINS_PROCESSOR_DCCRN_H_
