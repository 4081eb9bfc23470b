// The pre-filter bank of the pitch analysis: splits a 30 ms block of 16 kHz
// audio into an 8 kHz lower and upper band by polyphase all-pass filters, as
// the published encoder-side pitch estimator of the iSAC codec does (same
// constants, tables and state layout; single precision).
#ifndef SRC_VAD_RUVO_PRE_FILTER_BANK_H_
#define SRC_VAD_RUVO_PRE_FILTER_BANK_H_

// 480 input samples per block, 240 per band, 24 of look-ahead.
#define RUVO_PRE_FILTER_BANK_BLOCK 480
#define RUVO_PRE_FILTER_BANK_BAND 240
#define RUVO_PITCH_LOOKAHEAD 24

// The bank's state, in the reference's layout; the split uses only the
// float members. Cleared by RuvoPreFilterBank_Init.
typedef struct RuvoPreFilterBank {
  double upper_state[4];
  double lower_state[4];
  double upper_lookahead_state[4];
  double lower_lookahead_state[4];
  double upper_lookahead[RUVO_PITCH_LOOKAHEAD];
  double lower_lookahead[RUVO_PITCH_LOOKAHEAD];
  float upper_state_f[4];
  float lower_state_f[4];
  float upper_lookahead_state_f[4];
  float lower_lookahead_state_f[4];
  float upper_lookahead_f[RUVO_PITCH_LOOKAHEAD];
  float lower_lookahead_f[RUVO_PITCH_LOOKAHEAD];
  double high_pass_state[2];
  float high_pass_state_f[2];
} RuvoPreFilterBank;

void RuvoPreFilterBank_Init(RuvoPreFilterBank* bank);

// `in` holds 480 samples; the outputs 240 each. lower and upper are the
// phase-equalised bands, 24 samples late; lower_la and upper_la the bands of
// this block without phase equalisation.
void RuvoPreFilterBank_SplitAndFilter(RuvoPreFilterBank* bank, const float* in, float* lower,
                                      float* upper, double* lower_la, double* upper_la);

// lower_la alone, as SplitAndFilter gives it, for the pitch analysis: the
// phase-equalised bands' filters are left out and their state stays as it
// is, so a bank is run by one of the two functions throughout.
void RuvoPreFilterBank_LowerLookahead(RuvoPreFilterBank* bank, const float* in, double* lower_la);

#endif  // SRC_VAD_RUVO_PRE_FILTER_BANK_H_
