// The library's stateless math and conversion helpers: decibel conversions
// with one silence floor, frame measures, running statistics, sample and
// channel-layout conversions, a partitioned complex multiply-accumulate, a
// dot product, a k-th smallest selection and the wall clock.
//
// Reentrant and lock-free; nothing allocates except
// RuvoMath_CreateSelectBuffer. Conversions write nothing when a count is
// below 1. Sums are single precision, formed in any order.
#ifndef SRC_COMMON_RUVO_MATH_H_
#define SRC_COMMON_RUVO_MATH_H_

#include <stdint.h>

#include "src/common/ruvo_vector_math.h"

// The level every dB conversion gives for silence.
#define RUVO_MATH_DB_FLOOR (-90.3f)

// Samples per channel plane in the multichannel plane layout (40 ms at
// 48 kHz): plane c starts at c × RUVO_MATH_PLANE_STRIDE, whatever the frame
// length.
#define RUVO_MATH_PLANE_STRIDE 1920

// Floats in a selection scratch, and the largest count it selects from.
#define RUVO_MATH_SELECT_CAPACITY 1920

// --- Decibels. The logarithm is RuvoMath_FastLog10. ---

// The floor for 0 or NaN, else 20·log10(x). Negative x reaches the fast
// logarithm unchecked (callers never pass it).
float RuvoMath_AmplitudeToDb(float x);

// As RuvoMath_AmplitudeToDb of x / 32768: 32768 is 0 dB.
float RuvoMath_S16AmplitudeToDb(float x);

// The floor unless p > 0 (NaN gives the floor), else 10·log10(p).
float RuvoMath_PowerToDb(float p);

// 10^(db / 20); 0 when db is not finite.
float RuvoMath_DbToAmplitude(float db);

// 10^(db / 20) × 32768; 0 when db is not finite.
float RuvoMath_DbToS16Amplitude(float db);

// 10^(db / 10); 0 when db is not finite.
float RuvoMath_DbToPower(float db);

// --- Frame measures. ---

typedef struct RuvoPeakRmsDb {
  float peak_db;
  float rms_db;
} RuvoPeakRmsDb;

// Peak and RMS level of a 16-bit frame in dB of full scale (|−32768| is
// 32768, 0 dB); each is the floor when its magnitude is 0, both when n <= 0.
RuvoPeakRmsDb RuvoMath_S16PeakRmsDb(const int16_t* x, int n);

// Arithmetic mean; 0 when n <= 0.
float RuvoMath_Mean(const float* x, int n);

// Largest |x[i]| (NaNs are passed over); 0 when n < 1.
float RuvoMath_MaxAbs(const float* x, int n);

// Largest |x[i]|, 32768 for −32768; 0 when n < 1.
float RuvoMath_S16MaxAbs(const int16_t* x, int n);

// Sum of x[i]² / n; 0 when n < 1.
float RuvoMath_S16MeanSquare(const int16_t* x, int n);

// sqrt(sum of x[i]² / n); 0 when n < 1.
float RuvoMath_Rms(const float* x, int n);

// Sum of a[k]·b[k] over the pairs of elements: an odd last element is left
// out; 0 when n < 2.
float RuvoMath_DotProduct(const float* a, const float* b, int n);

// --- Running statistics (Welford): count += 1; mean_after =
// RuvoMath_RunningMean(count, mean_before, x); sum =
// RuvoMath_RunningVarianceSum(count, sum, mean_before, mean_after, x). The
// variance is sum / count. Both give 0 when n < 1. ---

float RuvoMath_RunningMean(int n, float mean, float x);
float RuvoMath_RunningVarianceSum(int n, float sum, float mean_before, float mean_after, float x);

// a < b − 0.00001.
bool RuvoMath_IsLess(float a, float b);

// --- Sample and layout conversions. ---

// out[i] = in[i] × scale.
void RuvoMath_S16ToFloat(float* out, const int16_t* in, int n, float scale);

// out[i] = in[i] × scale clamped to [−32768, 32767] and truncated toward
// zero; a NaN product gives −32768.
void RuvoMath_FloatToS16(int16_t* out, const float* in, int n, float scale);

// out[i] = (in[2i] + in[2i + 1]) / 2: the sum in 32 bits, the division
// truncating toward zero. `out` may be `in`.
void RuvoMath_S16StereoToMono(int16_t* out, const int16_t* in, int n);

// out[2i] = out[2i + 1] = in[i]. `out` may be `in` (it is filled from the
// end).
void RuvoMath_S16MonoToStereo(int16_t* out, const int16_t* in, int n);

// planes[c × 1920 + i] = in[i × channels + c]. Frames above 1920 do not fit
// a plane: nothing is written.
void RuvoMath_S16Deinterleave(int16_t* planes, const int16_t* in, int channels, int frames);

// out[i × channels + c] = planes[c × 1920 + i]; nothing above 1920 frames.
void RuvoMath_S16Interleave(int16_t* out, const int16_t* planes, int channels, int frames);

// As RuvoMath_S16Deinterleave and RuvoMath_S16Interleave, on floats.
void RuvoMath_Deinterleave(float* planes, const float* in, int channels, int frames);
void RuvoMath_Interleave(float* out, const float* planes, int channels, int frames);

// --- Other helpers. ---

// Zeroes out's real and imaginary arrays over out's own length, then adds
// a[p][k]·b[p][k] into out[k] for p < partitions and k < bins. `a` and `b`
// are arrays of `partitions` records; out's arrays must differ from theirs.
void RuvoMath_ComplexMultiplyAccumulate(const RuvoSplitComplex* a, const RuvoSplitComplex* b,
                                        int partitions, int bins, RuvoSplitComplex* out);

// A zeroed scratch of RUVO_MATH_SELECT_CAPACITY floats, or NULL.
float* RuvoMath_CreateSelectBuffer(void);

// NULL is ignored.
void RuvoMath_FreeSelectBuffer(float* scratch);

// The element of 0-based rank k of x[0 … n − 1], found by Hoare's selection
// on a copy in the scratch (x is not changed; the scratch is left partly
// ordered). 0 when n < 1, n > 1920, k is outside 0 … n − 1 or a pointer is
// NULL.
float RuvoMath_KthSmallest(float* scratch, const float* x, int n, int k);

// Milliseconds since the Unix epoch by the base kit's wall clock
// (base::Time::Now): seconds × 1000 + microseconds × 0.001.
double RuvoTime_NowMs(void);

#endif  // SRC_COMMON_RUVO_MATH_H_
