/* Voice activity detection with the interface of libfvad: create an
 * instance, choose the sample rate and the aggressiveness, then ask for a
 * decision on each 10, 20 or 30 ms frame of 16-bit mono PCM.
 *
 * Rates: 8000 (the default), 16000, 32000 and 48000 Hz; audio above 8 kHz is
 * decimated to 8 kHz first. Modes 0 (the default, least aggressive) to 3
 * (most aggressive about calling a frame non-speech). An instance keeps
 * adaptive state across frames: one thread at a time, one stream each.
 * A NULL instance is refused (-1) instead of stopping the program. */
#ifndef PLATFORM_FVAD_FVAD_H_
#define PLATFORM_FVAD_FVAD_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Fvad Fvad;

/* A new instance at mode 0 and 8000 Hz; NULL when memory runs out. */
Fvad* fvad_new(void);

/* Frees the instance; NULL is ignored. */
void fvad_free(Fvad* inst);

/* Back to mode 0, 8000 Hz and a fresh detector state; NULL is ignored. */
void fvad_reset(Fvad* inst);

/* 0 on success; -1 for a mode outside 0..3 (the mode stays) or no instance. */
int fvad_set_mode(Fvad* inst, int mode);

/* 0 on success; -1 for a rate other than 8000, 16000, 32000 or 48000 (the
 * rate stays) or no instance. */
int fvad_set_sample_rate(Fvad* inst, int sample_rate);

/* 1 active voice, 0 no voice, -1 when `length` is not 10, 20 or 30 ms at the
 * set rate (80, 160 or 240 samples at 8 kHz), or without an instance or a
 * frame. */
int fvad_process(Fvad* inst, const int16_t* frame, size_t length);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* PLATFORM_FVAD_FVAD_H_ */
