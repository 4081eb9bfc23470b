/* Exported pitch, tempo and rate functions for an application's own audio.
 *
 * One instance is one SoundTouch object, named by an opaque handle (the
 * object's address). Samples cross as 32-bit floats in [-1, 1], interleaved;
 * inside they are clamped and rounded to 16-bit samples and back. Counts are
 * sample frames (one value per channel), as SoundTouch counts them: `out` of
 * `soundtouchreceiveSamplesFromBuf` holds max_count x channels floats, and
 * only the received frames are written. Set channels and sample rate before
 * putting samples; until then puts are dropped.
 *
 * A null handle, or one not made by `createSoundtouchInst` or already
 * destroyed, does nothing and gives the answer named below (-1, false, 0 or
 * 1). Any thread may call; one instance must not be driven by two threads at
 * once, except through put and receive-from-buffer, which are serialised.
 */
#ifndef AUDIO_EFFECTS_PROCESSING_SOUND_TOUCH_EXPORTS_H_
#define AUDIO_EFFECTS_PROCESSING_SOUND_TOUCH_EXPORTS_H_

#include <stdbool.h>
#include <stdint.h>

#include "sdk/kelvora/qk_kelvora_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 and the new handle through `handle_out`; -1 for a null `handle_out`. */
QK_KELVORA_EXPORT int createSoundtouchInst(void** handle_out);
/* 0 once the instance is gone; -1 for a null or unknown handle. */
QK_KELVORA_EXPORT int destroySoundtouchInst(void* handle);

/* Rates, tempos and pitches must be finite and above 0 (percent changes above
 * -100); other values are ignored. */
QK_KELVORA_EXPORT void soundtouchSetRate(void* handle, float rate);
QK_KELVORA_EXPORT void soundtouchSetTempo(void* handle, float tempo);
QK_KELVORA_EXPORT void soundtouchSetRateChange(void* handle, float percent);
QK_KELVORA_EXPORT void soundtouchSetTempoChange(void* handle, float percent);
QK_KELVORA_EXPORT void soundtouchSetPitch(void* handle, float pitch);
QK_KELVORA_EXPORT void soundtouchSetPitchOctaves(void* handle, float octaves);
QK_KELVORA_EXPORT void soundtouchSetPitchSemiTonesByInt(void* handle, int semitones);
QK_KELVORA_EXPORT void soundtouchSetPitchSemiTonesByFloat(void* handle, float semitones);
/* 1..16 channels; a rate of at least 1 Hz. */
QK_KELVORA_EXPORT void soundtouchSetChannels(void* handle, uint32_t channels);
QK_KELVORA_EXPORT void soundtouchSetSampleRate(void* handle, uint32_t sample_rate);
QK_KELVORA_EXPORT void soundtouchflush(void* handle);
QK_KELVORA_EXPORT void soundtouchputSamples(void* handle, const float* samples, uint32_t count);
QK_KELVORA_EXPORT void soundtouchclear(void* handle);
/* SoundTouch's setting ids 0..5 (6..8 are read-only); null: false. */
QK_KELVORA_EXPORT bool soundtouchsetSetting(void* handle, int setting_id, int value);
/* Null: -1. */
QK_KELVORA_EXPORT int soundtouchgetSetting(void* handle, int setting_id);
/* 1 and 0 for a live handle; otherwise -1. */
QK_KELVORA_EXPORT int soundtouchgetTransposerBaseChannel(void* handle);
QK_KELVORA_EXPORT int soundtouchgetTransposerBaseSderror(void* handle);
/* Null: 0. */
QK_KELVORA_EXPORT uint32_t soundtouchnumUnprocessedSamples(void* handle);
/* Frames written to `out`; null: 0. */
QK_KELVORA_EXPORT uint32_t soundtouchreceiveSamplesFromBuf(void* handle, float* out,
                                                           uint32_t max_count);
/* Drops up to `max_count` frames; the count dropped, null: 0. */
QK_KELVORA_EXPORT uint32_t soundtouchreceiveSamples(void* handle, uint32_t max_count);
/* Null: 0. */
QK_KELVORA_EXPORT uint32_t soundtouchnumSamples(void* handle);
/* Null: 1. */
QK_KELVORA_EXPORT int soundtouchisEmpty(void* handle);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // AUDIO_EFFECTS_PROCESSING_SOUND_TOUCH_EXPORTS_H_
