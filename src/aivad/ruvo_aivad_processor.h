// The AI voice activity processor: a record holding at most one RuvoAiFilter,
// which it owns. The library handle makes it and uses it from the thread
// that runs the handle.
//
// A NULL processor makes every function do nothing, except that Process then
// logs its failure line as for a processor without a filter.
#ifndef SRC_AIVAD_RUVO_AIVAD_PROCESSOR_H_
#define SRC_AIVAD_RUVO_AIVAD_PROCESSOR_H_

#include <stdint.h>

#include "src/common/ruvo_ai_filter.h"

typedef struct RuvoAivadProcessor RuvoAivadProcessor;

// A processor holding no filter, or NULL when memory can't be had.
RuvoAivadProcessor* RuvoAivadProcessor_Create(void);
// Destroys the held filter, if any, and frees the processor.
void RuvoAivadProcessor_Free(RuvoAivadProcessor* processor);
void RuvoAivadProcessor_Reset(RuvoAivadProcessor* processor);
// Takes ownership of `filter` when it is non-NULL and not the held one,
// destroying the held one; otherwise changes nothing.
void RuvoAivadProcessor_SetFilter(RuvoAivadProcessor* processor, RuvoAiFilter* filter);

// Runs the filter on one frame when one is held and enabled
// (IsEnabled() == 1), with the arguments unchanged; else logs
// "aivad inference failed, check ai filter settings."
// as an inference failure and leaves *result alone.
void RuvoAivadProcessor_Process(RuvoAivadProcessor* processor, const int16_t* pcm, int sample_rate,
                                int channels, int samples_per_channel, float* result);

// Forwarded to the held filter; nothing without one.
void RuvoAivadProcessor_SetEnabled(RuvoAivadProcessor* processor, int enabled);
void RuvoAivadProcessor_SetModelFilePath(RuvoAivadProcessor* processor, const char* model_path,
                                         const char* proto_path);

#endif  // SRC_AIVAD_RUVO_AIVAD_PROCESSOR_H_
