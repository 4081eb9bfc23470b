// The keyword-spotting processor: a record holding at most one RuvoAiFilter,
// which it owns. The library handle makes it and uses it from the thread
// that runs the handle.
//
// A NULL processor makes every function do nothing, except that Process then
// logs its failure line as for a processor without a filter.
#ifndef SRC_KWS_RUVO_AI_KWS_PROCESSOR_H_
#define SRC_KWS_RUVO_AI_KWS_PROCESSOR_H_

#include <stdint.h>

#include "src/common/ruvo_ai_filter.h"

typedef struct RuvoAiKwsProcessor RuvoAiKwsProcessor;

// A processor holding no filter, or NULL when memory can't be had.
RuvoAiKwsProcessor* RuvoAiKwsProcessor_Create(void);
// Destroys the held filter, if any, and frees the processor.
void RuvoAiKwsProcessor_Free(RuvoAiKwsProcessor* processor);
void RuvoAiKwsProcessor_Reset(RuvoAiKwsProcessor* processor);
// Takes ownership of `filter` when it is non-NULL and not the held one,
// destroying the held one; otherwise changes nothing.
void RuvoAiKwsProcessor_SetFilter(RuvoAiKwsProcessor* processor, RuvoAiFilter* filter);

// Runs the filter on one frame when one is held and enabled
// (IsEnabled() == 1), with the arguments unchanged; else logs
// "kws inference failed, check kws filter settings."
// as an inference failure and leaves *result alone.
void RuvoAiKwsProcessor_Process(RuvoAiKwsProcessor* processor, const int16_t* pcm, int sample_rate,
                                int channels, int samples_per_channel, float* result);

// Forwarded to the held filter; nothing without one. SetEnabled passes on
// 1 for any non-zero value.
void RuvoAiKwsProcessor_SetEnabled(RuvoAiKwsProcessor* processor, int enabled);
void RuvoAiKwsProcessor_SetModelFilePath(RuvoAiKwsProcessor* processor, const char* model_path,
                                         const char* proto_path);

#endif  // SRC_KWS_RUVO_AI_KWS_PROCESSOR_H_
