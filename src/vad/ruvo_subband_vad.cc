/*
 * Decides voice activity for 10, 20 or 30 ms frames at 8, 16, 32 or 48 kHz. Each frame is first
 * brought to 8 kHz, then split by a tree of all-pass half-band splits into six bands whose log
 * energies, in Q4, are the features. When the frame has enough energy, each band is scored against
 * a two-Gaussian noise mixture and a two-Gaussian speech mixture. The per-band log-likelihood
 * ratios are tested against a local threshold and, weighted, against a global one. The models are
 * then adapted, with the noise means pulled toward a tracked minimum, and a hang-over stretches
 * speech decisions. All filter, model and minimum state lives in one RuvoSubbandVad and carries
 * across Process calls: Create applies a mode and then Init, and SetMode changes only the
 * thresholds and hang-over lengths.
 */
#include "src/vad/ruvo_subband_vad.h"

#include <string.h>

#include "src/common/ruvo_memory.h"
#include "src/vad/ruvo_vad_downsampler.h"

// The arithmetic below keeps the reference's integer widths on purpose: every
// narrowing to int16_t and every shift is part of the result.

namespace {

constexpr int kSubbandChannels = 6;
constexpr int kSubbandGaussians = 2;
// Every model table is Gaussian-major: entry channel + k * 6 belongs to Gaussian k of that band,
// so entries 0..5 are Gaussian 0 for bands 0..5 and entries 6..11 are Gaussian 1.
constexpr int kSubbandTableSize = kSubbandChannels * kSubbandGaussians;
// Each band keeps this many of its smallest recent feature values for SubbandFindMinimum.
constexpr int kSubbandMinimumCount = 16;
// A frame whose approximate total energy is at most this skips the tests and the model update, and
// its decision comes from the hang-over alone.
constexpr int16_t kSubbandMinEnergy = 10;
// A 30 ms frame at 8 kHz; 10 ms blocks of the 48 kHz path.
constexpr int kMaxNarrowSamples = 240;
// Ten milliseconds at 48 kHz, 480 samples, decimate by six to 80 samples at 8 kHz.
constexpr int kBlock48k = 480;
constexpr int kBlock8k = 80;

// Model start values (Q7) and mixture weights.
constexpr int16_t kNoiseDataWeights[kSubbandTableSize] = {34, 62, 72, 66, 53, 25,
                                                          94, 66, 56, 62, 75, 103};
// The two weights of each band sum to 128 in both weight tables (for example 34 + 94 and 48 + 80),
// so a weighted sum of Q7 means is a Q14 mean.
constexpr int16_t kSpeechDataWeights[kSubbandTableSize] = {48, 82, 45, 87, 50, 47,
                                                           80, 46, 83, 41, 78, 81};
constexpr int16_t kNoiseDataMeans[kSubbandTableSize] = {6738, 4892, 7065, 6715, 6771, 3369,
                                                        7646, 3863, 7820, 7266, 5020, 4362};
constexpr int16_t kSpeechDataMeans[kSubbandTableSize] = {8306, 10085, 10078, 11823, 11843, 6309,
                                                         9473, 9571,  10879, 7581,  8180,  7483};
constexpr int16_t kNoiseDataStds[kSubbandTableSize] = {378, 1064, 493, 582, 688, 593,
                                                       474, 697,  475, 688, 421, 455};
constexpr int16_t kSpeechDataStds[kSubbandTableSize] = {555, 505, 567, 524, 585,  1231,
                                                        509, 828, 492, 1540, 1079, 850};

// Weights of each band's log-likelihood ratio in the global sum that is tested against
// global_threshold.
constexpr int16_t kSpectrumWeight[kSubbandChannels] = {6, 8, 10, 12, 14, 16};
constexpr int16_t kNoiseUpdateConst = 655;   // Q15
constexpr int16_t kSpeechUpdateConst = 6554;  // Q15
constexpr int16_t kBackEta = 154;             // Q8
constexpr int16_t kMinimumDifference[kSubbandChannels] = {544, 544, 576, 576, 576, 576};  // Q5
constexpr int16_t kMaximumSpeech[kSubbandChannels] = {11392, 11392, 11520,
                                                      11520, 11520, 11520};  // Q7
constexpr int16_t kMinimumMean[kSubbandGaussians] = {640, 768};              // Q7
constexpr int16_t kMaximumNoise[kSubbandChannels] = {9216, 9088, 8960, 8832, 8704, 8576};  // Q7
// Cap on the run of consecutive speech decisions; a run past it selects the longer hang-over
// over_hang_max_2.
constexpr int16_t kMaxSpeechFrames = 6;
// Floor for both noise and speech standard deviations after every update.
constexpr int16_t kMinStd = 384;
// Speech-mean ceiling used for band 0, before any band's kMaximumSpeech takes over.
constexpr int16_t kInitialSpeechMaximum = 12800;

// Hang-over and thresholds by frame length (10, 20, 30 ms), per mode.
struct SubbandVadModeTable {
  int16_t over_hang_max_1[3];
  int16_t over_hang_max_2[3];
  int16_t local_threshold[3];
  int16_t global_threshold[3];
};
// Indexed by mode 0..3; each array's three columns are picked by the frame-length index from
// SubbandGmmDecision (80, 160 or 240 samples at 8 kHz).
constexpr SubbandVadModeTable kSubbandVadModes[4] = {
    {{8, 4, 3}, {14, 7, 5}, {24, 21, 24}, {57, 48, 57}},        // quality
    {{8, 4, 3}, {14, 7, 5}, {37, 32, 37}, {100, 80, 100}},      // low bitrate
    {{6, 3, 2}, {9, 5, 3}, {82, 78, 82}, {285, 260, 285}},      // aggressive
    {{6, 3, 2}, {9, 5, 3}, {94, 94, 94}, {1100, 1050, 1100}}};  // very aggressive

// Gaussian density.
constexpr int32_t kCompVar = 22005;
constexpr int16_t kLog2Exp = 5909;  // log2(e) in Q12

// Minimum smoothing (Q15).
constexpr int16_t kSmoothingDown = 6553;
// With alpha near 1.0 in Q15 the smoothed minimum rises slowly. With kSmoothingDown, about 0.2, it
// drops quickly toward a smaller minimum.
constexpr int16_t kSmoothingUp = 32439;

// Filter bank.
constexpr int16_t kLogConst = 24660;          // 160 log10(2) in Q9
constexpr int16_t kLogEnergyIntPart = 14336;  // 14 in Q10
constexpr int16_t kHpZeroCoefs[3] = {6631, -13262, 6631};  // Q14
constexpr int16_t kHpPoleCoefs[3] = {16384, -7756, 5620};  // Q14
constexpr int16_t kSplitCoefs[2] = {20972, 5571};         // Q15
constexpr int16_t kOffsetVector[kSubbandChannels] = {368, 368, 272, 176, 176, 176};

// Left shifts that normalise a signed 32-bit value: leading sign bits minus one. For example 1
// gives 30 and 0x40000000 gives 0; both 0 and -1 give their own special results.
int SubbandNormW32(int32_t a) {
  if (a == 0)
    return 0;
  const uint32_t v = static_cast<uint32_t>(a < 0 ? ~a : a);
  return v == 0 ? 31 : __builtin_clz(v) - 1;
}

// Leading zeros of an unsigned value, with zero mapped to 0 rather than 32.
int SubbandNormU32(uint32_t a) {
  return a == 0 ? 0 : __builtin_clz(a);
}

// A zero divisor yields the largest int32_t instead of trapping.
int32_t SubbandDiv(int32_t num, int16_t den) {
  return den != 0 ? num / den : 0x7FFFFFFF;
}

// The quotient of the magnitudes narrowed to 16 bits, then given the sign
// of `num`.
int16_t SubbandSignedQuotient(int32_t num, int16_t den) {
  if (num > 0)
    return static_cast<int16_t>(SubbandDiv(num, den));
  return static_cast<int16_t>(-static_cast<int16_t>(SubbandDiv(-num, den)));
}

// The product narrowed to 32 bits as two's complement, as the reference's
// 32-bit multiply gives it.
int32_t SubbandWrappingMul(int32_t a, int32_t b) {
  // Widening to 64 bits first avoids signed overflow; the cast back through uint32_t keeps the low
  // 32 bits.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(a) * b));
}

}  // namespace

struct RuvoSubbandVad {
  int32_t rate;
  int32_t channels;
  int32_t gaussians;
  // Last decision as SubbandGmmDecision returned it, so hang-over frames can hold values above 1;
  // Init sets it to 1.
  int32_t vad;
  int32_t downsampling_states[4];  // 16 to 8 kHz: [0..1]; 32 to 16 kHz: [2..3]
  RuvoVad48To8State state_48_to_8;
  int16_t noise_means[kSubbandTableSize];
  int16_t speech_means[kSubbandTableSize];
  int16_t noise_stds[kSubbandTableSize];
  int16_t speech_stds[kSubbandTableSize];
  // Counts only frames that passed the energy gate; SubbandFindMinimum uses it to decide how far
  // its list of minima can be trusted.
  int32_t frame_counter;
  // Hang-over frames still to be reported as speech after the raw decision turns to noise.
  int16_t over_hang;
  int16_t speech_run;
  // Sixteen entries per band, in the same order as `smallest`: the frames since each value was
  // inserted.
  int16_t age[kSubbandMinimumCount * kSubbandChannels];
  // Per band, ascending: the smallest recent features (Q4); 10000 marks an empty slot.
  int16_t smallest[kSubbandMinimumCount * kSubbandChannels];
  // Per band, the smoothed minimum feature that SubbandFindMinimum returns; it starts at 1600.
  int16_t median[kSubbandChannels];
  // One all-pass state per split level, indexed by the order in which SubbandFeatures calls
  // SubbandSplit.
  int16_t upper_state[5];
  int16_t lower_state[5];
  // Two past inputs in [0..1], then two past outputs in [2..3], of the lowest band's high-pass.
  int16_t hp_state[4];
  int16_t over_hang_max_1[3];
  int16_t over_hang_max_2[3];
  int16_t local_threshold[3];
  int16_t global_threshold[3];
};

namespace {

// First-order all-pass on every other sample of `in`.
void SubbandAllPass(const int16_t* in, int length, int16_t coefficient, int16_t* state,
                    int16_t* out) {
  // The state wraps in 32 bits on loud input, as the reference's does.
  uint32_t state32 = static_cast<uint32_t>(*state) << 16;  // Q15
  // `length` counts outputs, while the input advances by two each step, so the function reads 2 *
  // length - 1 samples starting at `in`.
  for (int i = 0; i < length; ++i) {
    // The state holds its Q15 value in the high 16 bits, so y is the high half of state + c·x.
    const int32_t t = static_cast<int32_t>(state32 + static_cast<uint32_t>(coefficient * *in));
    const int16_t y = static_cast<int16_t>(t >> 16);
    out[i] = y;
    // The next state is x·0.5 − c·y in Q15, doubled into the high-half position; the unsigned
    // arithmetic lets the products wrap rather than overflow.
    state32 = (static_cast<uint32_t>(*in * 16384) - static_cast<uint32_t>(coefficient * y)) << 1;
    in += 2;
  }
  *state = static_cast<int16_t>(static_cast<int32_t>(state32) >> 16);
}

// Splits into a high and a low half band, each at half the rate.
void SubbandSplit(const int16_t* in, int length, int16_t* upper_state, int16_t* lower_state,
                  int16_t* high, int16_t* low) {
  // An odd length drops the last sample.
  const int half = length >> 1;
  // Even samples go through one all-pass branch and odd samples through the other, each producing
  // half outputs.
  SubbandAllPass(&in[0], half, kSplitCoefs[0], upper_state, high);
  SubbandAllPass(&in[1], half, kSplitCoefs[1], lower_state, low);
  // The difference of the branches is the high band and their sum the low band; `h` keeps the
  // first branch before it is overwritten.
  for (int i = 0; i < half; ++i) {
    const int16_t h = high[i];
    high[i] = static_cast<int16_t>(high[i] - low[i]);
    low[i] = static_cast<int16_t>(low[i] + h);
  }
}

// 80 Hz high-pass of the lowest band (500 Hz sampling).
void SubbandHighPass(const int16_t* in, int length, int16_t* state, int16_t* out) {
  for (int i = 0; i < length; ++i) {
    // Second-order section in Q14 with an implicit unity leading pole coefficient; the inputs are
    // shifted into state[0..1] before the poles are applied.
    int32_t t = kHpZeroCoefs[0] * in[i] + kHpZeroCoefs[1] * state[0] + kHpZeroCoefs[2] * state[1];
    state[1] = state[0];
    state[0] = in[i];
    t -= kHpPoleCoefs[1] * state[2];
    t -= kHpPoleCoefs[2] * state[3];
    state[3] = state[2];
    // The output is narrowed to 16 bits and becomes the newest past output.
    state[2] = static_cast<int16_t>(t >> 14);
    out[i] = state[2];
  }
}

// Energy with the scaling that keeps the sum in 32 bits. The reference's
// absolute value narrows to 16 bits, so -32768 never raises the maximum.
int32_t SubbandEnergy(const int16_t* x, int length, int* scale) {
  // Number of bits of `length`: 60 gives 6, since 60 is below 64.
  int bits = 0;
  while ((static_cast<uint32_t>(length) >> bits) != 0)
    ++bits;
  int16_t smax = -1;
  for (int i = 0; i < length; ++i) {
    const int16_t a = x[i] > 0 ? x[i] : static_cast<int16_t>(-x[i]);
    if (a > smax)
      smax = a;
  }
  int scaling = 0;
  if (smax != 0) {
    // Headroom of the largest square, less the bits the sum can add, gives the per-square shift.
    // For smax 32767 with length 60 the headroom is 1, so the shift is 5, and 60 squares of 2^30
    // >> 5 stay under 2^31.
    const int t = SubbandNormW32(smax * smax);
    scaling = t > bits ? 0 : bits - t;
  }
  uint32_t energy = 0;
  for (int i = 0; i < length; ++i)
    energy += static_cast<uint32_t>((x[i] * x[i]) >> scaling);
  *scale = scaling;
  return static_cast<int32_t>(energy);
}

// The density of `input` (Q4) under one Gaussian (Q7), in Q20; `delta` gets
// (x - m) / s^2 in Q11.
int32_t SubbandGaussian(int16_t input, int16_t mean, int16_t std, int16_t* delta) {
  // 2^17 / std with rounding gives 1/s in Q10 for a Q7 std. For std 384, that is (131072 + 192) /
  // 384 = 341.
  const int16_t inv_std = static_cast<int16_t>(SubbandDiv(131072 + (std >> 1), std));  // Q10
  int16_t t16 = static_cast<int16_t>(inv_std >> 2);
  // (inv_std / 4)^2 / 4 is 1/s² in Q14. For 341 that gives 85² >> 2 = 1806, about 1/9.
  const int16_t inv_std2 = static_cast<int16_t>((t16 * t16) >> 2);  // Q14
  // The Q4 feature is scaled by 8 to Q7, the means' format, before the mean is subtracted.
  t16 = static_cast<int16_t>(input * 8);
  t16 = static_cast<int16_t>(t16 - mean);
  *delta = static_cast<int16_t>((inv_std2 * t16) >> 10);
  // delta·(x − m) is (x − m)²/s² in Q9, which is half of it in Q10: the Gaussian's exponent.
  const int32_t exponent = (*delta * t16) >> 9;  // Q10
  int16_t exp_value = 0;
  // An exponent at or above the cut-off leaves the density at zero.
  if (exponent < kCompVar) {
    // Multiplying by log2(e) turns e^−u into 2^−v, with v kept in Q10 and then negated.
    t16 = static_cast<int16_t>((kLog2Exp * exponent) >> 12);
    t16 = static_cast<int16_t>(-t16);
    // The fraction bits plus 1.0 in Q10 approximate 2^fraction linearly, and the integer part
    // becomes a right shift. For t16 = −1500, the low bits are 548, so exp_value is 1572, the
    // shift is 2 and the result is 393, about 0.38.
    exp_value = static_cast<int16_t>(0x0400 | (t16 & 0x03FF));
    t16 = static_cast<int16_t>(t16 ^ 0xFFFF);
    t16 = static_cast<int16_t>(t16 >> 10);
    t16 = static_cast<int16_t>(t16 + 1);
    exp_value = static_cast<int16_t>(exp_value >> t16);
  }
  // 1/s in Q10 times the Q10 exponential gives the Q20 density; the 1/sqrt(2π) factor is left out.
  return inv_std * exp_value;
}

// Tracks the 16 smallest recent values of a band and returns the smoothed
// minimum.
int16_t SubbandFindMinimum(RuvoSubbandVad* vad, int16_t value, int channel) {
  int16_t* age = &vad->age[channel * kSubbandMinimumCount];
  int16_t* smallest = &vad->smallest[channel * kSubbandMinimumCount];
  for (int i = 0; i < kSubbandMinimumCount; ++i) {
    // An entry that reaches age 100 is dropped and the rest move up. A 10000 placeholder is put at
    // the end with age 101, which counts past 100, so placeholders never expire.
    if (age[i] != 100) {
      ++age[i];
    } else {
      for (int j = i; j < kSubbandMinimumCount - 1; ++j) {
        smallest[j] = smallest[j + 1];
        age[j] = age[j + 1];
      }
      age[kSubbandMinimumCount - 1] = 101;
      smallest[kSubbandMinimumCount - 1] = 10000;
    }
  }
  // The list is ascending: insert before the first larger value.
  int position = -1;
  for (int i = 0; i < kSubbandMinimumCount; ++i) {
    // The comparison is strict, so a value equal to a stored one goes after it, and a value not
    // below all 16 entries is not stored.
    if (value < smallest[i]) {
      position = i;
      break;
    }
  }
  if (position >= 0) {
    for (int i = kSubbandMinimumCount - 1; i > position; --i) {
      smallest[i] = smallest[i - 1];
      age[i] = age[i - 1];
    }
    smallest[position] = value;
    age[position] = 1;
  }
  // Before the first gated frame the minimum is taken as 1600. Over the first two gated frames the
  // smallest value is used, and after that the third smallest, so that single outliers are passed
  // over.
  int16_t current = 1600;
  if (vad->frame_counter > 2)
    current = smallest[2];
  else if (vad->frame_counter > 0)
    current = smallest[0];
  int16_t alpha = 0;
  // On the first gated frame alpha is 0, so the median becomes almost exactly `current`. For
  // median 1600 and current 1600, (1600 + 32767·1600 + 16384) >> 15 gives 1600.
  if (vad->frame_counter > 0)
    alpha = current < vad->median[channel] ? kSmoothingDown : kSmoothingUp;
  int32_t t = (alpha + 1) * vad->median[channel];
  t += (32767 - alpha) * current;
  // Rounds the Q15 blend before the shift.
  t += 16384;
  vad->median[channel] = static_cast<int16_t>(t >> 15);
  return vad->median[channel];
}

// Six band log energies of an 8 kHz frame; returns the approximate total
// energy (only meaningful up to just above 10).
int16_t SubbandFeatures(RuvoSubbandVad* vad, const int16_t* in, int length, int16_t* features) {
  int16_t total = 0;
  int16_t hp_120[120], lp_120[120], hp_60[60], lp_60[60];
  // A 240-sample frame gives 120 samples per half band, then 60, 30 and 15; an 80-sample frame
  // gives 40, 20, 10 and 5.
  const int half = length >> 1;
  SubbandSplit(in, length, &vad->upper_state[0], &vad->lower_state[0], hp_120, lp_120);
  // 2-4 kHz split at 3 kHz.
  SubbandSplit(hp_120, half, &vad->upper_state[1], &vad->lower_state[1], hp_60, lp_60);
  int n = half >> 1;
  // Band 5 is the upper half of 2-4 kHz and band 4 the lower half; each log energy also feeds
  // `total`.
  features[5] = RuvoSubbandVad_LogOfEnergy(hp_60, n, kOffsetVector[5], &total);
  features[4] = RuvoSubbandVad_LogOfEnergy(lp_60, n, kOffsetVector[4], &total);
  // 0-2 kHz split at 1 kHz.
  SubbandSplit(lp_120, half, &vad->upper_state[2], &vad->lower_state[2], hp_60, lp_60);
  features[3] = RuvoSubbandVad_LogOfEnergy(hp_60, n, kOffsetVector[3], &total);
  // 0-1 kHz split at 500 Hz.
  SubbandSplit(lp_60, n, &vad->upper_state[3], &vad->lower_state[3], hp_120, lp_120);
  n >>= 1;
  features[2] = RuvoSubbandVad_LogOfEnergy(hp_120, n, kOffsetVector[2], &total);
  // 0-500 Hz split at 250 Hz.
  SubbandSplit(lp_120, n, &vad->upper_state[4], &vad->lower_state[4], hp_60, lp_60);
  n >>= 1;
  features[1] = RuvoSubbandVad_LogOfEnergy(hp_60, n, kOffsetVector[1], &total);
  // The lowest band is high-passed before its energy is taken.
  SubbandHighPass(lp_60, n, vad->hp_state, hp_120);
  features[0] = RuvoSubbandVad_LogOfEnergy(hp_120, n, kOffsetVector[0], &total);
  return total;
}

// The model means of one band weighted by the mixture weights, after moving
// each mean by `offset`.
int32_t SubbandWeightedAverage(int16_t* means, int16_t offset, const int16_t* weights) {
  int32_t sum = 0;
  for (int k = 0; k < kSubbandGaussians; ++k) {
    // Moves each mean in place by `offset` before weighting, so callers that pass a non-zero
    // offset change the model.
    int16_t& m = means[k * kSubbandChannels];
    m = static_cast<int16_t>(m + offset);
    sum += m * weights[k * kSubbandChannels];
  }
  return sum;
}

// Noise mean and std of one Gaussian after a noise frame, or the noise mean
// alone (long-term correction) after a speech frame.
void SubbandUpdateNoise(RuvoSubbandVad* vad, int g, int k, int channel, bool speech,
                        int16_t feature, int16_t feature_minimum, int16_t noise_global_q8,
                        int16_t ngprvec, int16_t delta) {
  const int16_t nmk = vad->noise_means[g];
  int16_t nmk2 = nmk;
  if (!speech) {
    // The Gaussian's Q14 responsibility times delta sets the size of the mean step.
    const int16_t delt = static_cast<int16_t>((ngprvec * delta) >> 11);
    nmk2 = static_cast<int16_t>(nmk + static_cast<int16_t>((delt * kNoiseUpdateConst) >> 22));
  }
  // The tracked minimum in Q4 is scaled by 16 to Q8, so the mean is pulled toward the band's floor
  // by a fixed fraction of the gap.
  const int16_t ndelt = static_cast<int16_t>(feature_minimum * 16 - noise_global_q8);
  int16_t nmk3 = static_cast<int16_t>(nmk2 + static_cast<int16_t>((ndelt * kBackEta) >> 9));
  // Gaussian 0's mean is kept within 640..9216 − 128·channel (Q7) and Gaussian 1's within
  // 768..9344 − 128·channel. The upper bound for Gaussian 0 equals kMaximumNoise[channel].
  const int16_t low = static_cast<int16_t>((k + 5) * 128);
  if (nmk3 < low)
    nmk3 = low;
  const int16_t high = static_cast<int16_t>((72 + k - channel) * 128);
  if (nmk3 > high)
    nmk3 = high;
  vad->noise_means[g] = nmk3;
  // After a speech frame only this long-term correction moves the noise mean, and the std is left
  // unchanged.
  if (speech)
    return;
  // (x − m)·delta gives (x − m)²/s² in Q12, and subtracting 4096 (1.0) gives the std's gradient
  // term. It is scaled by a quarter of the responsibility and divided by the std.
  int16_t t16 = static_cast<int16_t>(feature - (nmk >> 3));
  int32_t t32 = (delta * t16) >> 3;
  t32 -= 4096;
  t16 = static_cast<int16_t>((ngprvec + 2) >> 2);
  t32 = SubbandWrappingMul(t16, t32) >> 14;
  int16_t nsk = vad->noise_stds[g];
  t16 = static_cast<int16_t>(SubbandSignedQuotient(t32, nsk) + 32);
  // The added 32 rounds the step before the >> 6.
  nsk = static_cast<int16_t>(nsk + (t16 >> 6));
  if (nsk < kMinStd)
    nsk = kMinStd;
  vad->noise_stds[g] = nsk;
}

// Speech mean and std of one Gaussian after a speech frame.
void SubbandUpdateSpeech(RuvoSubbandVad* vad, int g, int k, int16_t feature, int16_t maxspe,
                         int16_t sgprvec, int16_t delta) {
  const int16_t smk = vad->speech_means[g];
  int16_t ssk = vad->speech_stds[g];
  const int16_t delt = static_cast<int16_t>((sgprvec * delta) >> 11);
  int16_t t16 = static_cast<int16_t>((delt * kSpeechUpdateConst) >> 21);
  // The mean step is halved with rounding, then the mean is clamped between kMinimumMean[k] and
  // 5.0 (Q7) above the speech ceiling passed in.
  int16_t smk2 = static_cast<int16_t>(smk + ((t16 + 1) >> 1));
  const int16_t maxmu = static_cast<int16_t>(maxspe + 640);
  if (smk2 < kMinimumMean[k])
    smk2 = kMinimumMean[k];
  if (smk2 > maxmu)
    smk2 = maxmu;
  vad->speech_means[g] = smk2;

  t16 = static_cast<int16_t>((smk + 4) >> 3);
  t16 = static_cast<int16_t>(feature - t16);
  int32_t t32 = (delta * t16) >> 3;
  const int32_t t32b = t32 - 4096;
  t16 = static_cast<int16_t>(sgprvec >> 2);
  t32 = SubbandWrappingMul(t16, t32b);
  const int32_t q20 = t32 >> 4;
  const int16_t den = static_cast<int16_t>(ssk * 10);
  // Divided by ten times the std, with 128 added to round the >> 8 step.
  t16 = static_cast<int16_t>(SubbandSignedQuotient(q20, den) + 128);
  ssk = static_cast<int16_t>(ssk + (t16 >> 8));
  if (ssk < kMinStd)
    ssk = kMinStd;
  vad->speech_stds[g] = ssk;
}

// Keeps the speech and noise models of one band apart and below their
// ceilings.
void SubbandSeparateModels(RuvoSubbandVad* vad, int channel) {
  int32_t noise_global = SubbandWeightedAverage(&vad->noise_means[channel], 0,
                                                &kNoiseDataWeights[channel]);
  int32_t speech_global = SubbandWeightedAverage(&vad->speech_means[channel], 0,
                                                 &kSpeechDataWeights[channel]);
  // Both Q14 weighted means are shifted down to Q5 to compare with kMinimumDifference.
  const int16_t diff = static_cast<int16_t>(static_cast<int16_t>(speech_global >> 9) -
                                            static_cast<int16_t>(noise_global >> 9));
  if (diff < kMinimumDifference[channel]) {
    const int16_t gap = static_cast<int16_t>(kMinimumDifference[channel] - diff);
    // The speech means move up by 13/4 and the noise means down by 3/4 of the Q5 gap, in Q7 units,
    // so together they close it. A gap of 32 gives 104 + 24 = 128, that is 1.0.
    const int16_t up = static_cast<int16_t>((13 * gap) >> 2);
    const int16_t down = static_cast<int16_t>((3 * gap) >> 2);
    speech_global = SubbandWeightedAverage(&vad->speech_means[channel], up,
                                           &kSpeechDataWeights[channel]);
    noise_global = SubbandWeightedAverage(&vad->noise_means[channel],
                                          static_cast<int16_t>(-down),
                                          &kNoiseDataWeights[channel]);
  }
  // The Q7 weighted speech mean's excess over the ceiling is taken off both speech means of the
  // band; the noise means get the same treatment below.
  int16_t excess = static_cast<int16_t>(speech_global >> 7);
  if (excess > kMaximumSpeech[channel]) {
    excess = static_cast<int16_t>(excess - kMaximumSpeech[channel]);
    for (int k = 0; k < kSubbandGaussians; ++k) {
      int16_t& m = vad->speech_means[channel + k * kSubbandChannels];
      m = static_cast<int16_t>(m - excess);
    }
  }
  excess = static_cast<int16_t>(noise_global >> 7);
  if (excess > kMaximumNoise[channel]) {
    excess = static_cast<int16_t>(excess - kMaximumNoise[channel]);
    for (int k = 0; k < kSubbandGaussians; ++k) {
      int16_t& m = vad->noise_means[channel + k * kSubbandChannels];
      m = static_cast<int16_t>(m - excess);
    }
  }
}

// Likelihood-ratio tests, model adaptation and hang-over for one 8 kHz
// frame of `length` samples.
int16_t SubbandGmmDecision(RuvoSubbandVad* vad, const int16_t* features, int16_t total_power,
                           int length) {
  // An 80-sample frame picks column 0 of the mode tables, 160 picks column 1, and any other length
  // column 2.
  const int index = length == 80 ? 0 : (length == 160 ? 1 : 2);
  int16_t vadflag = 0;
  if (total_power > kSubbandMinEnergy) {
    int16_t delta_n[kSubbandTableSize];
    int16_t delta_s[kSubbandTableSize];
    // A zero here gives a zero step in the mean and std updates. An all-zero noise density gives
    // all responsibility to Gaussian 0, and an all-zero speech density leaves both speech entries
    // at zero.
    int16_t ngprvec[kSubbandTableSize] = {0};
    int16_t sgprvec[kSubbandTableSize] = {0};
    int32_t sum_llr = 0;
    for (int channel = 0; channel < kSubbandChannels; ++channel) {
      int32_t h0_test = 0;
      int32_t h1_test = 0;
      int32_t noise_probability[kSubbandGaussians];
      int32_t speech_probability[kSubbandGaussians];
      for (int k = 0; k < kSubbandGaussians; ++k) {
        const int g = channel + k * kSubbandChannels;
        noise_probability[k] =
            kNoiseDataWeights[g] * SubbandGaussian(features[channel], vad->noise_means[g],
                                                   vad->noise_stds[g], &delta_n[g]);
        h0_test += noise_probability[k];
        speech_probability[k] =
            kSpeechDataWeights[g] * SubbandGaussian(features[channel], vad->speech_means[g],
                                                    vad->speech_stds[g], &delta_s[g]);
        h1_test += speech_probability[k];
      }
      // The difference of normalisation shifts approximates log2(h1 / h0) in whole steps. For h0 =
      // 2^10 and h1 = 2^20 the shifts are 20 and 10, so llr is 10. A zero sum counts as 31 shifts.
      const int shifts_h0 = h0_test == 0 ? 31 : SubbandNormW32(h0_test);
      const int shifts_h1 = h1_test == 0 ? 31 : SubbandNormW32(h1_test);
      const int16_t llr = static_cast<int16_t>(shifts_h0 - shifts_h1);
      sum_llr += llr * kSpectrumWeight[channel];
      // Any single band can declare speech on its own; the weighted sum over all bands is tested
      // after the loop.
      if (llr * 4 > vad->local_threshold[index])
        vadflag = 1;
      const int16_t h0 = static_cast<int16_t>(h0_test >> 12);
      if (h0 > 0) {
        // Gaussian 0's density is kept at the same precision as h0 and raised by 2^14, so the
        // quotient is its Q14 share. Half of h0 gives 8192, and Gaussian 1 receives the rest.
        const int32_t p = static_cast<int32_t>(
            (static_cast<uint32_t>(noise_probability[0]) & 0xFFFFF000u) << 2);
        ngprvec[channel] = static_cast<int16_t>(SubbandDiv(p, h0));
        ngprvec[channel + kSubbandChannels] = static_cast<int16_t>(16384 - ngprvec[channel]);
      } else {
        ngprvec[channel] = 16384;
      }
      const int16_t h1 = static_cast<int16_t>(h1_test >> 12);
      if (h1 > 0) {
        const int32_t p = static_cast<int32_t>(
            (static_cast<uint32_t>(speech_probability[0]) & 0xFFFFF000u) << 2);
        sgprvec[channel] = static_cast<int16_t>(SubbandDiv(p, h1));
        sgprvec[channel + kSubbandChannels] = static_cast<int16_t>(16384 - sgprvec[channel]);
      }
    }
    if (sum_llr >= vad->global_threshold[index])
      vadflag = 1;

    // The speech ceiling lags one band behind, as in the reference.
    int16_t maxspe = kInitialSpeechMaximum;
    for (int channel = 0; channel < kSubbandChannels; ++channel) {
      // The minimum is tracked on every gated frame, whether it was judged speech or noise.
      const int16_t feature_minimum = SubbandFindMinimum(vad, features[channel], channel);
      const int32_t noise_global = SubbandWeightedAverage(&vad->noise_means[channel], 0,
                                                          &kNoiseDataWeights[channel]);
      // Q14 weighted noise mean shifted down to Q8, the format SubbandUpdateNoise compares
      // against.
      const int16_t noise_global_q8 = static_cast<int16_t>(noise_global >> 6);
      for (int k = 0; k < kSubbandGaussians; ++k) {
        const int g = channel + k * kSubbandChannels;
        SubbandUpdateNoise(vad, g, k, channel, vadflag != 0, features[channel], feature_minimum,
                           noise_global_q8, ngprvec[g], delta_n[g]);
        if (vadflag)
          SubbandUpdateSpeech(vad, g, k, features[channel], maxspe, sgprvec[g], delta_s[g]);
      }
      // Runs after both Gaussians of the band are updated, so it sees the new means.
      SubbandSeparateModels(vad, channel);
      maxspe = kMaximumSpeech[channel];
    }
    // Counted only here, so frames below the energy gate do not age the model start-up.
    ++vad->frame_counter;
  }

  if (!vadflag) {
    if (vad->over_hang > 0) {
      // A hang-over frame returns 2 plus the remaining count, which is non-zero, so it is reported
      // as speech. A count of 3 gives 5, then 4, then 3 on the next frames.
      vadflag = static_cast<int16_t>(2 + vad->over_hang);
      --vad->over_hang;
    }
    vad->speech_run = 0;
  } else {
    ++vad->speech_run;
    // After more than six consecutive speech frames the longer hang-over is armed; shorter runs
    // arm over_hang_max_1.
    if (vad->speech_run > kMaxSpeechFrames) {
      vad->speech_run = kMaxSpeechFrames;
      vad->over_hang = vad->over_hang_max_2[index];
    } else {
      vad->over_hang = vad->over_hang_max_1[index];
    }
  }
  return vadflag;
}

}  // namespace

// Log energy as 160·log10(E), that is dB in Q4, plus `offset`. As long as *total_energy stays at
// or below the gate, the band's energy is also added to it.
int16_t RuvoSubbandVad_LogOfEnergy(const int16_t* data, int length, int16_t offset,
                                   int16_t* total_energy) {
  int shifts = 0;
  uint32_t energy = static_cast<uint32_t>(SubbandEnergy(data, length, &shifts));
  // A silent band returns the offset alone and leaves the total unchanged.
  if (energy == 0)
    return offset;
  // Shifts the energy so that its top bit is bit 14, and counts that shift along with
  // SubbandEnergy's scaling.
  const int normalizing = 17 - SubbandNormU32(energy);
  shifts += normalizing;
  if (normalizing < 0)
    energy <<= -normalizing;
  else
    energy >>= normalizing;
  int16_t log2_energy = kLogEnergyIntPart;
  // The 14 bits below the top bit, shifted to Q10, give the fraction of log2 with a linear
  // mantissa approximation. For E = 2^14 and no shifts, log2_energy is 14336 and the result is
  // 674.
  log2_energy = static_cast<int16_t>(log2_energy + static_cast<int16_t>((energy & 0x3FFF) >> 4));
  int16_t log_energy =
      static_cast<int16_t>(((kLogConst * log2_energy) >> 19) + ((shifts * kLogConst) >> 9));
  if (log_energy < 0)
    log_energy = 0;
  log_energy = static_cast<int16_t>(log_energy + offset);
  // An energy that needed no upward shift already exceeds the gate, so 11 is added. Otherwise the
  // band's energy is shifted back by the counted shifts and added.
  if (*total_energy <= kSubbandMinEnergy) {
    if (shifts >= 0)
      *total_energy = static_cast<int16_t>(*total_energy + kSubbandMinEnergy + 1);
    else
      *total_energy = static_cast<int16_t>(*total_energy + static_cast<int16_t>(energy >> -shifts));
  }
  return log_energy;
}

// Zeroed memory comes first, then the mode's tables, then Init sets up the models and states.
RuvoSubbandVad* RuvoSubbandVad_Create(int mode) {
  RuvoSubbandVad* vad =
      static_cast<RuvoSubbandVad*>(RuvoMemory_Calloc(1, sizeof(RuvoSubbandVad)));
  if (!vad)
    return NULL;
  vad->rate = 16000;
  vad->channels = kSubbandChannels;
  vad->gaussians = kSubbandGaussians;
  RuvoSubbandVad_SetMode(vad, mode);
  RuvoSubbandVad_Init(vad);
  return vad;
}

void RuvoSubbandVad_Free(RuvoSubbandVad* vad) {
  RuvoMemory_Free(vad);
}

// Changes only the thresholds and hang-over lengths, leaving the models and filter states
// unchanged. A NULL vad or a mode outside 0..3 is ignored.
void RuvoSubbandVad_SetMode(RuvoSubbandVad* vad, int mode) {
  if (!vad || mode < 0 || mode > 3)
    return;
  const SubbandVadModeTable& table = kSubbandVadModes[mode];
  memcpy(vad->over_hang_max_1, table.over_hang_max_1, sizeof(vad->over_hang_max_1));
  memcpy(vad->over_hang_max_2, table.over_hang_max_2, sizeof(vad->over_hang_max_2));
  memcpy(vad->local_threshold, table.local_threshold, sizeof(vad->local_threshold));
  memcpy(vad->global_threshold, table.global_threshold, sizeof(vad->global_threshold));
}

// Resets everything except the mode tables: the decision, counters, resampler and filter states,
// the models, and the minimum tracker.
void RuvoSubbandVad_Init(RuvoSubbandVad* vad) {
  if (!vad)
    return;
  vad->vad = 1;
  vad->frame_counter = 0;
  vad->over_hang = 0;
  vad->speech_run = 0;
  memset(vad->downsampling_states, 0, sizeof(vad->downsampling_states));
  memset(&vad->state_48_to_8, 0, sizeof(vad->state_48_to_8));
  memcpy(vad->noise_means, kNoiseDataMeans, sizeof(vad->noise_means));
  memcpy(vad->speech_means, kSpeechDataMeans, sizeof(vad->speech_means));
  memcpy(vad->noise_stds, kNoiseDataStds, sizeof(vad->noise_stds));
  memcpy(vad->speech_stds, kSpeechDataStds, sizeof(vad->speech_stds));
  // Empty slots are 10000 with age 0, so each one expires after 100 frames of a band.
  for (int i = 0; i < kSubbandMinimumCount * kSubbandChannels; ++i) {
    vad->smallest[i] = 10000;
    vad->age[i] = 0;
  }
  memset(vad->upper_state, 0, sizeof(vad->upper_state));
  memset(vad->lower_state, 0, sizeof(vad->lower_state));
  memset(vad->hp_state, 0, sizeof(vad->hp_state));
  for (int i = 0; i < kSubbandChannels; ++i)
    vad->median[i] = 1600;
}

int RuvoSubbandVad_Process(RuvoSubbandVad* vad, const int16_t* pcm, int rate, int length) {
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000)
    return -1;
  // The only lengths accepted are 10, 20 and 30 ms at the given rate; for example, 48 kHz takes
  // 480, 960 or 1440.
  if (length <= 0 ||
      (length != rate / 100 && length != rate / 50 && length != 30 * rate / 1000)) {
    return -1;
  }
  // Every rate is brought to 8 kHz, where the bands are measured.
  int16_t narrow[kMaxNarrowSamples];
  const int16_t* at8 = narrow;
  // The sample count after bringing the frame to 8 kHz: 1440 samples at 48 kHz give 240.
  const int narrow_length = length / (rate / 8000);
  switch (rate) {
    case 8000:
      at8 = pcm;
      break;
    case 16000:
      RuvoVadHalve(pcm, narrow, &vad->downsampling_states[0], length);
      break;
    case 32000: {
      int16_t wide[2 * kMaxNarrowSamples];
      // 32 kHz is halved to 16 kHz with its own states, then halved again with the 16 kHz path's
      // states.
      RuvoVadHalve(pcm, wide, &vad->downsampling_states[2], length);
      RuvoVadHalve(wide, narrow, &vad->downsampling_states[0], length / 2);
      break;
    }
    default:
      // 48 kHz is decimated in 10 ms blocks, one to three per frame, each giving 80 samples.
      for (int block = 0; block < length / kBlock48k; ++block) {
        RuvoVadDecimate48To8(pcm + block * kBlock48k, narrow + block * kBlock8k,
                             &vad->state_48_to_8);
      }
      break;
  }
  int16_t features[kSubbandChannels];
  const int16_t total = SubbandFeatures(vad, at8, narrow_length, features);
  vad->vad = SubbandGmmDecision(vad, features, total, narrow_length);
  // Raw decisions and hang-over values above 1 are both reported as 1.
  return vad->vad > 0 ? 1 : 0;
}

int32_t RuvoSubbandVad_FrameCounter(const RuvoSubbandVad* vad) {
  return vad->frame_counter;
}

// Each non-NULL output receives twelve values in the Gaussian-major order of the model tables.
void RuvoSubbandVad_GetModel(const RuvoSubbandVad* vad, int16_t* noise_means,
                             int16_t* speech_means, int16_t* noise_stds, int16_t* speech_stds) {
  if (noise_means)
    memcpy(noise_means, vad->noise_means, sizeof(vad->noise_means));
  if (speech_means)
    memcpy(speech_means, vad->speech_means, sizeof(vad->speech_means));
  if (noise_stds)
    memcpy(noise_stds, vad->noise_stds, sizeof(vad->noise_stds));
  if (speech_stds)
    memcpy(speech_stds, vad->speech_stds, sizeof(vad->speech_stds));
}

// Hang-over frames still to come before noise is reported.
int16_t RuvoSubbandVad_OverHang(const RuvoSubbandVad* vad) {
  return vad->over_hang;
}
