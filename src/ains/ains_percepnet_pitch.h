// The percepnet filter's pitch analysis in single precision: the half-rate
// whitened pitch signal, the two-stage correlation search and the removal
// of period doubling, in the form of the floating-point pitch routines of
// the public Opus reference (RFC 6716), with one addition: the search also
// gives the normalised correlation of its best half-rate lag.
//
// Sizes are in full-rate samples unless said otherwise; all arrays are the
// caller's. Reentrant; nothing allocates. The limits below bound the stack
// scratch, and callers stay within them (the filter uses 576, 320, 196 and
// 256).
#ifndef SRC_AINS_AINS_PERCEPNET_PITCH_H_
#define SRC_AINS_AINS_PERCEPNET_PITCH_H_

// Largest `length` of the search and of the doubling removal.
constexpr int kPercepnetPitchMaxLength = 320;
// Largest `max_pitch` of the search.
constexpr int kPercepnetPitchMaxLag = 256;
// Largest `max_period` of the doubling removal.
constexpr int kPercepnetPitchMaxPeriod = 256;

// x[0 … length − 1] (length even, at least 4) to the half-rate signal
// x_lp[0 … length / 2 − 1]: a [1 2 1]/4 decimation, then an order-4 LPC
// fit on its lag-windowed autocorrelation (bandwidth-expanded by 0.9 per
// order) and the whitening filter of that fit with a zero at 0.8, run in
// place from zero history.
void PercepnetPitch_Downsample(const float* x, int length, float* x_lp);

// The lag of y (half rate, length / 2 + max_pitch / 2 samples) that best
// matches x_lp (half rate, length / 2 samples), in full-rate samples
// 0 … max_pitch: a search of every lag at quarter rate, a half-rate search
// near the two best, and a one-sample refinement from the correlations
// around the best. `length` and `max_pitch` are multiples of 4.
// *correlation (may be NULL) gets 2·c / (1 + x_lp·x_lp + y_L·y_L) for the
// best half-rate lag L, c its correlation (at least −1) and y_L the
// length / 2 samples of y from L: near 1 for a periodic signal.
int PercepnetPitch_Search(const float* x_lp, const float* y, int length, int max_pitch,
                          float* correlation);

// Replaces the period estimate *period (full rate) by a submultiple when
// that one correlates nearly as well, preferring one close to
// previous_period (with previous_gain), and returns the pitch gain of the
// result, 0 … 1. x is the half-rate signal of max_period / 2 past samples
// followed by the length / 2 analysed ones. *period comes back between
// min_period and max_period − 1 (full rate).
float PercepnetPitch_RemoveDoubling(const float* x, int max_period, int min_period, int length,
                                    int* period, int previous_period, float previous_gain);

#endif  // SRC_AINS_AINS_PERCEPNET_PITCH_H_
