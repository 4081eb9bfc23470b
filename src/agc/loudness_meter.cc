#include "src/agc/loudness_meter.h"

#include <math.h>
#include <string.h>

#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_vector_math.h"

namespace {

constexpr int kMeterChannels = 2;
constexpr int kMeterStoredBlocks = 30;
constexpr int kMeterShortTermMinBlocks = 4;
constexpr int kMeterBins = 1000;
// BS.1770's offset between mean square and loudness, dB.
constexpr float kMeterOffsetDb = -0.691f;
constexpr float kMeterRelativeGate = 0.1f;  // -10 LU
// Blocks per second: every window is a count of blocks, so a block must last
// 100 ms at every rate for the windows to last their time.
constexpr int kMeterBlocksPerSecond = 10;

// The K-weighting filter at 48 kHz: BS.1770's shelving pre-filter and its
// high-pass, multiplied out at creation into one fourth-order section
// (1.5351248, -5.7619457, 8.1169100, -5.0884819, 1.1983927 over 1,
// -3.6807065, 5.0870447, -3.1315465, 0.7252089). Its poles lie so close to
// z = 1 that coefficients rounded to single precision, or a single-precision
// delay line, move the response below 200 Hz by tenths of a dB (pink noise
// would read half a LU loud), so the section runs in double precision.
constexpr double kMeterShelfB[3] = {1.53512485958697, -2.69169618940638, 1.19839281085285};
constexpr double kMeterShelfA[3] = {1.0, -1.69065929318241, 0.73248077421585};
constexpr double kMeterHighPassB[3] = {1.0, -2.0, 1.0};
constexpr double kMeterHighPassA[3] = {1.0, -1.99004745483398, 0.99007225036621};
// The tabulated sections belong to this rate; other rates derive theirs.
constexpr int kMeterTableRate = 48000;

// The analogue prototype of the two stages, fitted to the 48 kHz tables
// (which the bilinear transform below gives back to double precision): a
// second-order high shelf of `kShelfGainDb` at `kShelfHz` with quality
// `kShelfQ` and its band-edge gain exponent, and a second-order high-pass at
// `kHighPassHz` with quality `kHighPassQ`.
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfBandExponent = 0.4996667741545416;
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

void MeterMultiply(const double* x, const double* y, double* out) {
  for (int k = 0; k < 5; ++k)
    out[k] = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      out[i + j] += x[i] * y[j];
  }
}

// The two stages at `rate` by the bilinear transform with the frequency
// prewarped to the stage's corner. The high-pass keeps its 48 kHz numerator
// (1, -2, 1) unnormalised at every rate, as the tables have it.
void MeterDeriveStages(double rate, double shelf_b[3], double shelf_a[3], double hp_b[3],
                       double hp_a[3]) {
  double k = tan(M_PI * kShelfHz / rate);
  const double vh = pow(10.0, kShelfGainDb / 20.0);
  const double vb = pow(vh, kShelfBandExponent);
  double a0 = 1.0 + k / kShelfQ + k * k;
  shelf_b[0] = (vh + vb * k / kShelfQ + k * k) / a0;
  shelf_b[1] = 2.0 * (k * k - vh) / a0;
  shelf_b[2] = (vh - vb * k / kShelfQ + k * k) / a0;
  shelf_a[0] = 1.0;
  shelf_a[1] = 2.0 * (k * k - 1.0) / a0;
  shelf_a[2] = (1.0 - k / kShelfQ + k * k) / a0;

  k = tan(M_PI * kHighPassHz / rate);
  a0 = 1.0 + k / kHighPassQ + k * k;
  hp_b[0] = 1.0;
  hp_b[1] = -2.0;
  hp_b[2] = 1.0;
  hp_a[0] = 1.0;
  hp_a[1] = 2.0 * (k * k - 1.0) / a0;
  hp_a[2] = (1.0 - k / kHighPassQ + k * k) / a0;
}

}  // namespace

struct RuvoLoudnessMeter {
  int32_t rate;
  int64_t block_frames;  // 100 ms at `rate`
  double b[5];
  double a[5];
  double filter_state[kMeterChannels][5];
  double sum_squares[kMeterChannels];
  int64_t block_filled;
  int64_t block_remaining;
  float block_energy[kMeterStoredBlocks];
  int32_t block_index;
  int32_t blocks_stored;
  uint64_t histogram[kMeterBins];
  // Bin i: the energy of -69.95 + 0.1 i LUFS; edge j: of -70 + 0.1 j LUFS.
  float bin_energy[kMeterBins];
  float bin_boundary[kMeterBins + 1];
  float relative_gate;
};

namespace {

// The bin whose edges hold `energy` (energy >= the lowest edge); energies
// above the top edge fall in the last bin.
int MeterBinOf(const RuvoLoudnessMeter* meter, float energy) {
  int low = 0;
  int high = kMeterBins;  // bin_boundary[high] > energy, unless past the top
  while (high - low > 1) {
    const int mid = (low + high) / 2;
    if (meter->bin_boundary[mid] <= energy)
      low = mid;
    else
      high = mid;
  }
  return low;
}

void MeterCloseBlock(RuvoLoudnessMeter* meter) {
  double sum = 0.0;
  for (int c = 0; c < kMeterChannels; ++c) {
    sum += meter->sum_squares[c];
    meter->sum_squares[c] = 0.0;
  }
  const float energy = static_cast<float>(sum / static_cast<double>(meter->block_filled));
  meter->block_energy[meter->block_index] = energy;
  meter->block_index = (meter->block_index + 1) % kMeterStoredBlocks;
  if (meter->blocks_stored < kMeterStoredBlocks)
    meter->blocks_stored += 1;
  if (energy >= meter->bin_boundary[0])
    meter->histogram[MeterBinOf(meter, energy)] += 1;
  meter->block_filled = 0;
  meter->block_remaining = meter->block_frames;
}

// Filters `frames` frames of channel `c` and adds their energy to the block.
void MeterFilterChannel(RuvoLoudnessMeter* meter, const int16_t* pcm, int channels, int c,
                        int frames) {
  const double* b = meter->b;
  const double* a = meter->a;
  double* state = meter->filter_state[c];
  double w1 = state[1], w2 = state[2], w3 = state[3], w4 = state[4];
  double sum = 0.0;
  for (int i = 0; i < frames; ++i) {
    const double x = pcm[i * channels + c] * (1.0 / 32767.0);
    const double w0 = x - a[1] * w1 - a[2] * w2 - a[3] * w3 - a[4] * w4;
    const double y = b[0] * w0 + b[1] * w1 + b[2] * w2 + b[3] * w3 + b[4] * w4;
    w4 = w3;
    w3 = w2;
    w2 = w1;
    w1 = w0;
    sum += y * y;
  }
  state[1] = w1;
  state[2] = w2;
  state[3] = w3;
  state[4] = w4;
  meter->sum_squares[c] += sum;
}

}  // namespace

RuvoLoudnessMeter* RuvoLoudnessMeter_Create(void) {
  RuvoLoudnessMeter* meter =
      static_cast<RuvoLoudnessMeter*>(RuvoMemory_Calloc(1, sizeof(RuvoLoudnessMeter)));
  if (!meter)
    return NULL;
  meter->rate = kMeterTableRate;
  meter->block_frames = RuvoLoudnessMeter_BlockFrames(kMeterTableRate);
  MeterMultiply(kMeterShelfB, kMeterHighPassB, meter->b);
  MeterMultiply(kMeterShelfA, kMeterHighPassA, meter->a);
  for (int i = 0; i < kMeterBins; ++i)
    meter->bin_energy[i] = static_cast<float>(pow(10.0, i * 0.01 - 6.9258995));
  for (int j = 0; j <= kMeterBins; ++j)
    meter->bin_boundary[j] = static_cast<float>(pow(10.0, j * 0.01 - 6.9309));
  meter->relative_gate = kMeterRelativeGate;
  RuvoLoudnessMeter_Reset(meter);
  return meter;
}

void RuvoLoudnessMeter_Reset(RuvoLoudnessMeter* meter) {
  if (!meter)
    return;
  memset(meter->filter_state, 0, sizeof(meter->filter_state));
  memset(meter->sum_squares, 0, sizeof(meter->sum_squares));
  meter->block_filled = 0;
  meter->block_remaining = meter->block_frames;
  memset(meter->block_energy, 0, sizeof(meter->block_energy));
  meter->block_index = 0;
  meter->blocks_stored = 0;
  memset(meter->histogram, 0, sizeof(meter->histogram));
}

int RuvoLoudnessMeter_SetRate(RuvoLoudnessMeter* meter, int rate) {
  if (!meter || rate < RUVO_LOUDNESS_METER_MIN_RATE)
    return -1;
  if (rate == meter->rate)
    return 0;
  meter->rate = rate;
  if (rate == kMeterTableRate) {
    MeterMultiply(kMeterShelfB, kMeterHighPassB, meter->b);
    MeterMultiply(kMeterShelfA, kMeterHighPassA, meter->a);
  } else {
    RuvoLoudnessMeter_KWeighting(rate, meter->b, meter->a);
  }
  // The delay line belongs to the old coefficients.
  memset(meter->filter_state, 0, sizeof(meter->filter_state));
  // The partial block ends at its new length, now if it already has that.
  meter->block_frames = RuvoLoudnessMeter_BlockFrames(rate);
  meter->block_remaining = meter->block_frames - meter->block_filled;
  if (meter->block_remaining <= 0)
    MeterCloseBlock(meter);
  return 0;
}

int64_t RuvoLoudnessMeter_BlockFrames(int rate) {
  return (static_cast<int64_t>(rate) + kMeterBlocksPerSecond / 2) / kMeterBlocksPerSecond;
}

void RuvoLoudnessMeter_KWeighting(double rate, double b[5], double a[5]) {
  double shelf_b[3], shelf_a[3], hp_b[3], hp_a[3];
  MeterDeriveStages(rate, shelf_b, shelf_a, hp_b, hp_a);
  MeterMultiply(shelf_b, hp_b, b);
  MeterMultiply(shelf_a, hp_a, a);
}

void RuvoLoudnessMeter_Free(RuvoLoudnessMeter* meter) {
  RuvoMemory_Free(meter);
}

int RuvoLoudnessMeter_AddFrames(RuvoLoudnessMeter* meter, const int16_t* pcm, int channels,
                                int frames) {
  if (!meter || !pcm || frames < 1 || channels < 1 || channels > kMeterChannels)
    return -1;
  while (frames > 0) {
    const int take =
        meter->block_remaining < frames ? static_cast<int>(meter->block_remaining) : frames;
    for (int c = 0; c < channels; ++c)
      MeterFilterChannel(meter, pcm, channels, c, take);
    meter->block_filled += take;
    meter->block_remaining -= take;
    if (meter->block_remaining == 0)
      MeterCloseBlock(meter);
    pcm += static_cast<int64_t>(take) * channels;
    frames -= take;
  }
  return 0;
}

int RuvoLoudnessMeter_GetShortTerm(const RuvoLoudnessMeter* meter, float* lufs) {
  if (!meter || !lufs || meter->blocks_stored < kMeterShortTermMinBlocks)
    return -1;
  const float mean = RuvoMath_Mean(meter->block_energy, meter->blocks_stored);
  if (!(mean > 0.0f))
    return -1;
  *lufs = 10.0f * RuvoMath_FastLog10(mean) + kMeterOffsetDb;
  return 0;
}

int RuvoLoudnessMeter_GetIntegrated(const RuvoLoudnessMeter* meter, float* lufs) {
  if (!meter || !lufs)
    return -1;
  uint64_t count = 0;
  double sum = 0.0;
  for (int i = 0; i < kMeterBins; ++i) {
    count += meter->histogram[i];
    sum += static_cast<double>(meter->histogram[i]) * meter->bin_energy[i];
  }
  if (count == 0)
    return -1;
  const float gate = static_cast<float>(sum * meter->relative_gate / static_cast<double>(count));
  int start = 0;
  if (gate >= meter->bin_boundary[0]) {
    start = MeterBinOf(meter, gate);
    if (gate > meter->bin_energy[start])
      start += 1;
  }
  if (start >= kMeterBins)
    return -1;
  uint64_t gated_count = 0;
  double gated_sum = 0.0;
  for (int i = start; i < kMeterBins; ++i) {
    gated_count += meter->histogram[i];
    gated_sum += static_cast<double>(meter->histogram[i]) * meter->bin_energy[i];
  }
  if (gated_count == 0)
    return -1;
  *lufs =
      10.0f * RuvoMath_FastLog10(static_cast<float>(gated_sum / static_cast<double>(gated_count))) +
      kMeterOffsetDb;
  return 0;
}

void RuvoLoudnessMeter_GetFilter(const RuvoLoudnessMeter* meter, double b[5], double a[5]) {
  if (!meter)
    return;
  memcpy(b, meter->b, sizeof(meter->b));
  memcpy(a, meter->a, sizeof(meter->a));
}
