// The music detection processor: a record holding at most one RuvoAiFilter,
// which it owns. The library handle makes it and uses it from the thread
// that runs the handle.
//
// A NULL processor makes every function do nothing, except that Process then
// logs its failure line as for a processor without a filter.
#ifndef SRC_AI_MUSIC_DETECT_RUVO_AI_MUSIC_DETECT_PROCESSOR_H_
#define SRC_AI_MUSIC_DETECT_RUVO_AI_MUSIC_DETECT_PROCESSOR_H_

#include <stdint.h>

#include "src/common/ruvo_ai_filter.h"

typedef struct RuvoAiMusicDetectProcessor RuvoAiMusicDetectProcessor;

// A processor holding no filter, or NULL when memory can't be had.
RuvoAiMusicDetectProcessor* RuvoAiMusicDetectProcessor_Create(void);
// Destroys the held filter, if any, and frees the processor.
void RuvoAiMusicDetectProcessor_Free(RuvoAiMusicDetectProcessor* processor);
void RuvoAiMusicDetectProcessor_Reset(RuvoAiMusicDetectProcessor* processor);
// Takes ownership of `filter` when it is non-NULL and not the held one,
// destroying the held one; otherwise changes nothing.
void RuvoAiMusicDetectProcessor_SetFilter(RuvoAiMusicDetectProcessor* processor,
                                          RuvoAiFilter* filter);

// Runs the filter on one frame when one is held and enabled
// (IsEnabled() == 1), with the arguments unchanged; else logs
// "music detect inference failed, check ai filter settings."
// as an inference failure and leaves *result alone.
void RuvoAiMusicDetectProcessor_Process(RuvoAiMusicDetectProcessor* processor, const int16_t* pcm,
                                        int sample_rate, int channels, int samples_per_channel,
                                        float* result);

// Forwarded to the held filter; nothing without one. SetEnabled passes on
// 1 for any non-zero value.
void RuvoAiMusicDetectProcessor_SetEnabled(RuvoAiMusicDetectProcessor* processor, int enabled);
void RuvoAiMusicDetectProcessor_SetModelFilePath(RuvoAiMusicDetectProcessor* processor,
                                                 const char* model_path, const char* proto_path);

#endif  // SRC_AI_MUSIC_DETECT_RUVO_AI_MUSIC_DETECT_PROCESSOR_H_
