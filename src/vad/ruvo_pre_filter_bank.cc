#include "src/vad/ruvo_pre_filter_bank.h"

#include <string.h>

namespace {

constexpr int kBankBlock = RUVO_PRE_FILTER_BANK_BLOCK;
constexpr int kBankBand = RUVO_PRE_FILTER_BANK_BAND;
constexpr int kBankLookahead = RUVO_PITCH_LOOKAHEAD;

// High-pass (a1, a2, b1 − b0·a1, b2 − b0·a2).
constexpr float kBankHighPass[4] = {-1.94895953203325f, 0.94984516f, -0.05101826139794f,
                                    0.05015484f};
// The four composite sections of the backward pass, and each channel's pair.
constexpr float kCompositeFactors[4] = {0.0347f, 0.1544f, 0.3826f, 0.744f};
constexpr float kUpperFactors[2] = {0.0347f, 0.3826f};
constexpr float kLowerFactors[2] = {0.1544f, 0.744f};
// Backward composite state to forward channel state (rows of 4 starting at
// entries 0 and 2).
constexpr float kUpperTransform[8] = {-0.00158678506084f, 0.00127157815343f, -0.00104805672709f,
                                      0.00084837248079f,  0.00134467983258f, -0.00107756549387f,
                                      0.00088814793277f,  -0.00071893072525f};
constexpr float kLowerTransform[8] = {-0.00170686041697f, 0.00136780109829f, -0.00112736532350f,
                                      0.00091257055385f,  0.00103094281812f, -0.00082615076557f,
                                      0.00068092756088f,  -0.00055119165484f};

// One sample through a cascade of first-order all-pass sections, the
// states in s[0 … sections − 1].
inline float BankAllPassSample(float x, const float* factors, int sections, float* s) {
  for (int j = 0; j < sections; ++j) {
    const float y = s[j] + factors[j] * x;
    s[j] = -factors[j] * y + x;
    x = y;
  }
  return x;
}

// A cascade of first-order all-pass sections (at most four), in place.
// Each sample goes through every section in turn, with the states in
// locals: the sections' recursions overlap, and each computes what it did
// section by section.
void BankAllPass(float* data, const float* factors, int length, int sections, float* state) {
  float s[4];
  memcpy(s, state, static_cast<size_t>(sections) * sizeof(float));
  for (int n = 0; n < length; ++n)
    data[n] = BankAllPassSample(data[n], factors, sections, s);
  memcpy(state, s, static_cast<size_t>(sections) * sizeof(float));
}

// One polyphase channel (first sample `first` of every pair, counted from
// the block's end) filtered backwards with the composite sections, then its
// saved look-ahead; `out` receives the look-ahead then the block in forward
// order, `backward_state` the state to carry forward.
void BankBackwardChannel(const float* in, int first, float* lookahead, float* out,
                         float* backward_state) {
  float state[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float reversed[kBankBand];
  for (int k = 0; k < kBankBand; ++k)
    reversed[k] = in[kBankBlock - first - 2 * k];
  BankAllPass(reversed, kCompositeFactors, kBankBand, 4, state);
  for (int k = 0; k < kBankBand; ++k)
    out[kBankBand + kBankLookahead - 1 - k] = reversed[k];
  memcpy(backward_state, state, sizeof(state));
  BankAllPass(lookahead, kCompositeFactors, kBankLookahead, 4, state);
  for (int k = 0; k < kBankLookahead; ++k) {
    out[kBankLookahead - 1 - k] = lookahead[k];
    lookahead[k] = in[kBankBlock - first - 2 * k];
  }
}

}  // namespace

void RuvoPreFilterBank_Init(RuvoPreFilterBank* bank) {
  memset(bank, 0, sizeof(*bank));
}

namespace {

// The input high-pass, into `in`.
void BankHighPassBlock(RuvoPreFilterBank* bank, const float* pin, float* in) {
  // The state in registers: through `hp` every sample's stores had to land
  // before the next sample's loads, `in` possibly aliasing it.
  float hp0 = bank->high_pass_state_f[0];
  float hp1 = bank->high_pass_state_f[1];
  for (int k = 0; k < kBankBlock; ++k) {
    in[k] = pin[k] + kBankHighPass[2] * hp0 + kBankHighPass[3] * hp1;
    const float state = pin[k] - kBankHighPass[0] * hp0 - kBankHighPass[1] * hp1;
    hp1 = hp0;
    hp0 = state;
  }
  bank->high_pass_state_f[0] = hp0;
  bank->high_pass_state_f[1] = hp1;
}

// Without the backward pass: the bands of this block, not phase-equalised;
// `upper_la` may be NULL.
void BankLookaheadBands(RuvoPreFilterBank* bank, const float* in, double* lower_la,
                        double* upper_la) {
  // The two channels' recursions side by side, each over its samples in
  // order as BankAllPass runs them.
  float upper_channel[kBankBand], lower_channel[kBankBand];
  float* upper_state = bank->upper_lookahead_state_f;
  float* lower_state = bank->lower_lookahead_state_f;
  float us[2] = {upper_state[0], upper_state[1]};
  float ls[2] = {lower_state[0], lower_state[1]};
  for (int k = 0; k < kBankBand; ++k) {
    upper_channel[k] = BankAllPassSample(in[2 * k + 1], kUpperFactors, 2, us);
    lower_channel[k] = BankAllPassSample(in[2 * k], kLowerFactors, 2, ls);
  }
  memcpy(upper_state, us, sizeof(us));
  memcpy(lower_state, ls, sizeof(ls));
  for (int k = 0; k < kBankBand; ++k)
    lower_la[k] = static_cast<float>(0.5f * (upper_channel[k] + lower_channel[k]));
  if (upper_la) {
    for (int k = 0; k < kBankBand; ++k)
      upper_la[k] = static_cast<double>(0.5f * (upper_channel[k] - lower_channel[k]));
  }
}

}  // namespace

void RuvoPreFilterBank_SplitAndFilter(RuvoPreFilterBank* bank, const float* pin, float* lower,
                                      float* upper, double* lower_la, double* upper_la) {
  float in[kBankBlock];
  BankHighPassBlock(bank, pin, in);

  // Odd samples form the upper channel, even samples the lower one.
  float upper_channel[kBankBand + kBankLookahead], lower_channel[kBankBand + kBankLookahead];
  float upper_backward[4], lower_backward[4];
  BankBackwardChannel(in, 1, bank->upper_lookahead_f, upper_channel, upper_backward);
  BankBackwardChannel(in, 2, bank->lower_lookahead_f, lower_channel, lower_backward);

  for (int k = 0; k < 2; ++k) {
    for (int n = 0; n < 4; ++n) {
      bank->upper_state_f[k] += upper_backward[n] * kUpperTransform[k * 2 + n];
      bank->lower_state_f[k] += lower_backward[n] * kLowerTransform[k * 2 + n];
    }
  }
  BankAllPass(upper_channel, kUpperFactors, kBankBand, 2, bank->upper_state_f);
  BankAllPass(lower_channel, kLowerFactors, kBankBand, 2, bank->lower_state_f);
  for (int k = 0; k < kBankBand; ++k) {
    lower[k] = 0.5f * (upper_channel[k] + lower_channel[k]);
    upper[k] = 0.5f * (upper_channel[k] - lower_channel[k]);
  }
  BankLookaheadBands(bank, in, lower_la, upper_la);
}

void RuvoPreFilterBank_LowerLookahead(RuvoPreFilterBank* bank, const float* pin,
                                      double* lower_la) {
  float in[kBankBlock];
  BankHighPassBlock(bank, pin, in);
  BankLookaheadBands(bank, in, lower_la, NULL);
}
