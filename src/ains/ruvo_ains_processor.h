// The AI noise-suppression processor for the filters that work on PCM in
// place (DF2, percepnet): a record holding at most one RuvoAinsFilter, which
// it owns. The echo-cancel and noise-suppress core uses it from the thread
// that runs its handle.
//
// A NULL processor makes every function do nothing (getters return 0),
// except that the two processing functions then log their failure line as
// for a processor without a filter.
#ifndef SRC_AINS_RUVO_AINS_PROCESSOR_H_
#define SRC_AINS_RUVO_AINS_PROCESSOR_H_

#include <stdint.h>

#include "src/ains/ruvo_ains_filter.h"

typedef struct RuvoAinsProcessor RuvoAinsProcessor;

// A processor holding no filter, or NULL when memory can't be had.
RuvoAinsProcessor* RuvoAinsProcessor_Create(void);
// Destroys the held filter, if any, and frees the processor.
void RuvoAinsProcessor_Free(RuvoAinsProcessor* processor);
void RuvoAinsProcessor_Reset(RuvoAinsProcessor* processor);
// Takes ownership of `filter` when it is non-NULL and not the held one,
// destroying the held one; otherwise changes nothing.
void RuvoAinsProcessor_SetFilter(RuvoAinsProcessor* processor, RuvoAinsFilter* filter);

// A 16 kHz frame or band-split frame in place, through the filter's
// lowband_process when one is held and enabled (IsEnabled() == 1); else logs
// "ains inference failed, check ai filter settings." as an inference failure
// and leaves the frame.
void RuvoAinsProcessor_Process(RuvoAinsProcessor* processor, int16_t* frame, int samples,
                               int band_length);
// A 32 kHz frame in place through any held filter, which checks its enabled
// state itself; logs the same line only when no filter is held.
void RuvoAinsProcessor_Process32khz(RuvoAinsProcessor* processor, int16_t* frame, int samples);

// Forwarded to the held filter; nothing without one.
void RuvoAinsProcessor_SetEnabled(RuvoAinsProcessor* processor, int enabled);
void RuvoAinsProcessor_SetModelFilePath(RuvoAinsProcessor* processor, const char* model_path,
                                        const char* proto_path);
void RuvoAinsProcessor_SetMusicProbability(RuvoAinsProcessor* processor, float probability);
void RuvoAinsProcessor_SetFrameLevelDb(RuvoAinsProcessor* processor, float level_db);
void RuvoAinsProcessor_SetWeakSuppress(RuvoAinsProcessor* processor, int weak);
// Greater than 0 while the filter holds frames back; 0 without a filter.
int RuvoAinsProcessor_GetPendingFrameCount(RuvoAinsProcessor* processor);

#endif  // SRC_AINS_RUVO_AINS_PROCESSOR_H_
