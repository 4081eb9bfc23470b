// One call into each reference library: it links and runs.
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <ebur128.h>
#include <fftw3.h>
#include <kiss_fftr.h>
#include <soxr.h>
#include <speex/speex_echo.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <gtest/gtest.h>

namespace {

// A unit impulse of n samples; its DFT is 1 + 0i in every bin, which both FFT tests check.
std::vector<float> ReferenceSmokeImpulse(int n) {
  std::vector<float> x(n, 0.0f);
  x[0] = 1.0f;
  return x;
}

TEST(ReferenceLibrariesTest, FftwTransformsAnImpulse) {
  std::vector<float> in = ReferenceSmokeImpulse(64);
  // A real transform of 64 samples gives 64 / 2 + 1 = 33 bins, DC through Nyquist.
  std::vector<fftwf_complex> out(33);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(64, in.data(), out.data(), FFTW_ESTIMATE);
  ASSERT_NE(plan, nullptr);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  for (const fftwf_complex& bin : out) {
    EXPECT_FLOAT_EQ(bin[0], 1.0f);
    EXPECT_FLOAT_EQ(bin[1], 0.0f);
  }
}

TEST(ReferenceLibrariesTest, KissFftTransformsAnImpulse) {
  // The second argument 0 asks for a forward transform; with no memory passed the library
  // allocates the config, which is freed right after the one call.
  kiss_fftr_cfg config = kiss_fftr_alloc(64, 0, nullptr, nullptr);
  ASSERT_NE(config, nullptr);
  std::vector<float> in = ReferenceSmokeImpulse(64);
  std::vector<kiss_fft_cpx> out(33);
  kiss_fftr(config, in.data(), out.data());
  kiss_fftr_free(config);
  for (const kiss_fft_cpx& bin : out) {
    EXPECT_FLOAT_EQ(bin.r, 1.0f);
    EXPECT_FLOAT_EQ(bin.i, 0.0f);
  }
}

TEST(ReferenceLibrariesTest, SoxrConvertsARate) {
  // This is 0.1 s of a 1 kHz sine at 48 kHz, which is 1600 samples at 16 kHz; out holds 1700, so
  // the buffer does not cap the count.
  std::vector<float> in(4800);
  for (size_t n = 0; n < in.size(); ++n)
    in[n] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * n / 48000.0));
  std::vector<float> out(1700);
  size_t done = 0;
  // soxr_oneshot returns a null error on success; the null specs take the library's defaults.
  ASSERT_EQ(soxr_oneshot(48000, 16000, 1, in.data(), in.size(), nullptr, out.data(), out.size(),
                         &done, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(done, 1600u);
}

TEST(ReferenceLibrariesTest, Ebur128ReadsASine) {
  ebur128_state* state = ebur128_init(1, 48000, EBUR128_MODE_I);
  ASSERT_NE(state, nullptr);
  // A 1 kHz sine with an RMS of -23 dBFS reads -23 LUFS.
  const double amplitude = std::sqrt(2.0) * std::pow(10.0, -23.0 / 20.0);
  // Three seconds, so the gated integration has many 400 ms blocks to average.
  std::vector<float> x(48000 * 3);
  for (size_t n = 0; n < x.size(); ++n)
    x[n] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000 * n / 48000.0));
  ASSERT_EQ(ebur128_add_frames_float(state, x.data(), x.size()), EBUR128_SUCCESS);
  double loudness = 0.0;
  ASSERT_EQ(ebur128_loudness_global(state, &loudness), EBUR128_SUCCESS);
  // The state is destroyed only after the loudness was read into a local.
  ebur128_destroy(&state);
  EXPECT_NEAR(loudness, -23.0, 0.1);
}

TEST(ReferenceLibrariesTest, SpeexEchoStateRuns) {
  SpeexEchoState* echo = speex_echo_state_init(160, 1600);
  ASSERT_NE(echo, nullptr);
  // One frame of constant near and far samples; the test checks only that the call returns.
  std::vector<spx_int16_t> near(160, 100), far(160, 100), out(160);
  speex_echo_cancellation(echo, near.data(), far.data(), out.data());
  speex_echo_state_destroy(echo);
}

TEST(ReferenceLibrariesTest, WebRtcAudioProcessingIsCreated) {
  // Create returns a raw pointer the caller owns, hence the delete.
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
  ASSERT_NE(apm, nullptr);
  EXPECT_EQ(apm->Initialize(), webrtc::AudioProcessing::kNoError);
  delete apm;
}

}  // namespace
