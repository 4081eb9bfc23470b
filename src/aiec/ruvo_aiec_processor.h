// The AI echo-cancellation processor: a record holding at most one
// RuvoAiecFilter, which it owns. The echo-cancellation core keeps one per AIEC
// model family and uses it from the thread that runs its handle.
//
// A NULL processor makes every function do nothing, except that Process then
// logs its failure line as for a processor without a filter.
#ifndef SRC_AIEC_RUVO_AIEC_PROCESSOR_H_
#define SRC_AIEC_RUVO_AIEC_PROCESSOR_H_

#include "src/aiec/ruvo_aiec_filter.h"
#include "src/common/ruvo_vector_math.h"

typedef struct RuvoAiecProcessor RuvoAiecProcessor;

// A processor holding no filter, or NULL when memory can't be had.
RuvoAiecProcessor* RuvoAiecProcessor_Create(void);
// Destroys the held filter, if any, and frees the processor.
void RuvoAiecProcessor_Free(RuvoAiecProcessor* processor);
void RuvoAiecProcessor_Reset(RuvoAiecProcessor* processor);
// Takes ownership of `filter` when it is non-NULL and not the held one,
// destroying the held one; otherwise changes nothing.
void RuvoAiecProcessor_SetFilter(RuvoAiecProcessor* processor, RuvoAiecFilter* filter);

// Runs the filter when one is held and enabled (IsEnabled() == 1), with the
// arguments unchanged; else logs "aiec inference failed, check ai filter
// settings." as an inference failure and leaves gains and score alone.
void RuvoAiecProcessor_Process(RuvoAiecProcessor* processor, const RuvoSplitComplex* near_end,
                               const RuvoSplitComplex* far_end, const RuvoSplitComplex* linear_out,
                               const RuvoSplitComplex* echo_estimate, int bins, float* gains,
                               float* score);

// Forwarded to the held filter; nothing without one.
void RuvoAiecProcessor_SetEnabled(RuvoAiecProcessor* processor, int enabled);
void RuvoAiecProcessor_SetModelFilePath(RuvoAiecProcessor* processor, const char* model_path,
                                        const char* proto_path);
void RuvoAiecProcessor_SetModelVariant(RuvoAiecProcessor* processor, int variant);

#endif  // SRC_AIEC_RUVO_AIEC_PROCESSOR_H_
