// The model file paths an AI filter keeps from its last load. Every filter
// stores them in fixed 2048-byte fields, so a longer path is cut to 2047
// characters; comparing through RuvoAiModelPath_Matches applies the same cut,
// which keeps the "same paths: no reload" rule true for long paths too.
#ifndef SRC_COMMON_RUVO_AI_MODEL_PATH_H_
#define SRC_COMMON_RUVO_AI_MODEL_PATH_H_

#include <stddef.h>

// Bytes of a stored path field: 2047 characters and the terminator.
constexpr size_t kRuvoAiModelPathSize = 2048;

// Copies at most 2047 characters of `path` (NULL as "") into `dest`, which
// holds kRuvoAiModelPathSize bytes, and terminates it.
void RuvoAiModelPath_Store(char* dest, const char* path);

// True when `path` (NULL as ""), stored now, would equal `stored`.
bool RuvoAiModelPath_Matches(const char* stored, const char* path);

#endif  // SRC_COMMON_RUVO_AI_MODEL_PATH_H_
