// Cuts a frame of 16-bit PCM at 32 or 48 kHz into two or three bands of
// band_length samples at 16 kHz (the lowest 0 … 8 kHz), so that a 16 kHz
// processor can work on the lowest band, and merges them back. The band
// buffer holds band b at offset 320·b (0, 320, 640) whatever the band
// length. Split then merge gives a filtered, delayed copy of the input.
//
// The bank is made at the first analysis of a frame of two or more bands
// and made again, losing its history, whenever analysis sees another frame
// length; synthesis uses the bank of the last analysis and must be called
// with the same frame length. Frames of fewer than two bands are copied.
// Where no bank can serve (synthesis before any analysis or with another
// length, a bank that could not be made, four or more bands) the output is
// silence, and the first such frame of each kind is logged.
//
// One thread per splitter; no locks.
#ifndef SRC_COMMON_RUVO_BAND_SPLITTER_H_
#define SRC_COMMON_RUVO_BAND_SPLITTER_H_

#include <stdint.h>

// Where band b starts in the band buffer.
#define RUVO_BAND_SPLITTER_BAND_STRIDE 320

typedef struct RuvoBandSplitter RuvoBandSplitter;

// A splitter without a bank; NULL for band_length < 1 or when memory can't
// be had.
RuvoBandSplitter* RuvoBandSplitter_Create(int band_length);

// Frees the bank and the splitter; NULL is ignored.
void RuvoBandSplitter_Free(RuvoBandSplitter* splitter);

// Splits `samples` samples into samples / band_length bands.
void RuvoBandSplitter_Analysis(RuvoBandSplitter* splitter, const int16_t* in, int samples,
                               int16_t* bands);

// Merges the bands into `samples` samples.
void RuvoBandSplitter_Synthesis(RuvoBandSplitter* splitter, const int16_t* bands, int samples,
                                int16_t* out);

#endif  // SRC_COMMON_RUVO_BAND_SPLITTER_H_
