// One signal's binary audio fingerprint for the fingerprint delay estimator:
// every hop of 64 new samples (at 5536 Hz) gives one 32-bit word. The last
// 256 samples, Hann-windowed, are transformed; their power is summed over 33
// logarithmic bands between 300 and 5500 Hz, and bit b of the word says
// whether the energy difference of bands b and b + 1 grew since the previous
// hop (bit 0 the least significant). Two signals match where their words
// differ in few bits.
//
// One thread per extractor; allocates only at creation.
#ifndef SRC_DELAY_AUDIO_FINGERPRINT_H_
#define SRC_DELAY_AUDIO_FINGERPRINT_H_

#include <stdint.h>

#define RUVO_AUDIO_FINGERPRINT_FRAME 256
#define RUVO_AUDIO_FINGERPRINT_HOP 64
#define RUVO_AUDIO_FINGERPRINT_BANDS 33

typedef struct RuvoAudioFingerprint RuvoAudioFingerprint;

// NULL when anything cannot be had (what was made is freed).
RuvoAudioFingerprint* RuvoAudioFingerprint_Create(void);

// NULL is ignored.
void RuvoAudioFingerprint_Free(RuvoAudioFingerprint* extractor);

// Zeroes the frame and the previous band energies.
void RuvoAudioFingerprint_Reset(RuvoAudioFingerprint* extractor);

// Takes RUVO_AUDIO_FINGERPRINT_HOP samples and returns the hop's word.
uint32_t RuvoAudioFingerprint_Process(RuvoAudioFingerprint* extractor, const int16_t* hop);

// The RUVO_AUDIO_FINGERPRINT_BANDS + 1 band edges, as bin indices of the
// 256-point transform (the mirrored half above bin 128 included).
const int32_t* RuvoAudioFingerprint_GetBandEdges(const RuvoAudioFingerprint* extractor);

#endif  // SRC_DELAY_AUDIO_FINGERPRINT_H_
