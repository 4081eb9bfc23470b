/*
 * Wraps SpeexDSP's echo canceller, and optionally its preprocessor, behind one 10 ms frame
 * interface. The constructor sets both up. ProcessFrame cancels and then preprocesses a 16-bit
 * frame in place. Run feeds float signals through ProcessFrame frame by frame. The states are held
 * as void pointers and cast back on each use.
 */
#include "testing/dsp/reference_speex_echo.h"

#include <math.h>

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

namespace tamrel::test {

namespace {

// Rounds, then clamps to the int16 range before the cast, so 0.6 gives 1, -0.6 gives -1 and 40000
// gives 32767.
int16_t SpeexRunnerToS16(float x) {
  const float r = roundf(x);
  return static_cast<int16_t>(r > 32767.0f ? 32767.0f : (r < -32768.0f ? -32768.0f : r));
}

}  // namespace

// At 16 kHz a frame is 160 samples and the default 100 ms tail is 16000 * 100 / 1000 = 1600
// samples.
SpeexEchoRunner::SpeexEchoRunner(int rate, int tail_ms, bool preprocess) : frame_(rate / 100) {
  SpeexEchoState* state = speex_echo_state_init(frame_, rate * tail_ms / 1000);
  int r = rate;
  speex_echo_ctl(state, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
  state_ = state;
  if (preprocess) {
    SpeexPreprocessState* pre = speex_preprocess_state_init(frame_, rate);
    int on = 1;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    // Linking the echo state lets the preprocessor suppress residual echo as well as noise.
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, state);
    preprocess_ = pre;
  }
}

// The preprocessor refers to the echo state, so it is destroyed first.
SpeexEchoRunner::~SpeexEchoRunner() {
  if (preprocess_)
    speex_preprocess_state_destroy(static_cast<SpeexPreprocessState*>(preprocess_));
  speex_echo_state_destroy(static_cast<SpeexEchoState*>(state_));
}

void SpeexEchoRunner::ProcessFrame(const int16_t* near, const int16_t* far, int16_t* out) {
  speex_echo_cancellation(static_cast<SpeexEchoState*>(state_), near, far, out);
  if (preprocess_)
    speex_preprocess_run(static_cast<SpeexPreprocessState*>(preprocess_), out);
}

std::vector<float> SpeexEchoRunner::Run(const std::vector<float>& near,
                                        const std::vector<float>& far) {
  // Run uses only whole frames of the shorter signal: at 16 kHz with 1000 near and 900 far
  // samples, 900 / 160 = 5 frames, so the output is 800 samples.
  const size_t frames = (near.size() < far.size() ? near.size() : far.size()) / frame_;
  std::vector<float> out(frames * frame_);
  std::vector<int16_t> n(frame_), f(frame_), o(frame_);
  for (size_t k = 0; k < frames; ++k) {
    for (int i = 0; i < frame_; ++i) {
      n[i] = SpeexRunnerToS16(near[k * frame_ + i]);
      f[i] = SpeexRunnerToS16(far[k * frame_ + i]);
    }
    ProcessFrame(n.data(), f.data(), o.data());
    for (int i = 0; i < frame_; ++i)
      out[k * frame_ + i] = o[i];
  }
  return out;
}

}  // namespace tamrel::test
