// The near-end input high-pass filter: removes DC and rumble from samples on
// the 16-bit scale before echo cancellation. H(z) = p·(1 − z⁻¹)² /
// (1 − 2p·z⁻¹ + c·z⁻²) with c = p² + 0.7·(1 − p)², the pole p set by the
// rate (0.91 at 8 kHz, 0.982 at 16 kHz, 0.992 at 32 kHz). After ten output
// samples clip where the input did not, the input gain drops to 0.95 and
// the pole moves to 0.9, 0.998 or 0.999 until the next reset. Other rates
// get pole 0 and output silence.
//
// A filter belongs to one thread.
#ifndef SRC_COMMON_RUVO_HIGH_PASS_FILTER_H_
#define SRC_COMMON_RUVO_HIGH_PASS_FILTER_H_

typedef struct RuvoHighPassFilter RuvoHighPassFilter;

// A new filter, or NULL when memory can't be had.
RuvoHighPassFilter* RuvoHighPassFilter_Create(int sample_rate);

// Gain 1.0, the creation pole, no clips counted; the delay elements are kept.
// NULL is ignored.
void RuvoHighPassFilter_Reset(RuvoHighPassFilter* filter);

// NULL is ignored.
void RuvoHighPassFilter_Free(RuvoHighPassFilter* filter);

// Filters n samples; in and out may be the same array.
void RuvoHighPassFilter_Process(RuvoHighPassFilter* filter, const float* in, int n, float* out);

// The pole and input gain in force.
float RuvoHighPassFilter_Pole(const RuvoHighPassFilter* filter);
float RuvoHighPassFilter_Gain(const RuvoHighPassFilter* filter);

#endif  // SRC_COMMON_RUVO_HIGH_PASS_FILTER_H_
