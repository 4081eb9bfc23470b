// SpeexDSP's echo canceller as a peer of the library's linear echo filters,
// optionally followed by its preprocessor (residual echo suppression and
// denoising) as a peer of the whole echo and noise suppression core.
#ifndef TESTING_DSP_REFERENCE_SPEEX_ECHO_H_
#define TESTING_DSP_REFERENCE_SPEEX_ECHO_H_

#include <stdint.h>

#include <vector>

namespace tamrel::test {

class SpeexEchoRunner {
 public:
  // Frames of 10 ms and a tail of tail_ms at `rate`; `preprocess` runs the
  // preprocessor with denoising on the canceller's output.
  SpeexEchoRunner(int rate, int tail_ms = 100, bool preprocess = false);
  ~SpeexEchoRunner();
  SpeexEchoRunner(const SpeexEchoRunner&) = delete;
  SpeexEchoRunner& operator=(const SpeexEchoRunner&) = delete;

  int frame() const { return frame_; }

  // One frame of 16-bit near and far samples to the echo-cancelled output.
  void ProcessFrame(const int16_t* near, const int16_t* far, int16_t* out);

  // Whole frames of float signals (rounded and clamped to 16 bits); the
  // output is as long as the whole frames, as floats.
  std::vector<float> Run(const std::vector<float>& near, const std::vector<float>& far);

 private:
  int frame_;
  void* state_;
  void* preprocess_ = nullptr;
};

}  // namespace tamrel::test

#endif  // TESTING_DSP_REFERENCE_SPEEX_ECHO_H_
