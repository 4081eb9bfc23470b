/*
 * Tests the post-processor's output stages: the high-band gain selection, the upper-band stage
 * (scaling, delay, equaliser, where its powers land in the input spectrum, comfort floor, argument
 * checks), the low-band frame, and that these calls allocate nothing. `FirstFramePowers` builds
 * reference powers with a transform of the same size, and `RunUpperBand` drives the upper-band
 * stage frame by frame in place. Several tests write the record's fields directly through the
 * internal header (`linear_gain`, `final_gain`, `equaliser_on`, `comfort_flat_spectrum`). Call
 * order matters where both halves of the input spectrum are read: `Process` fills the low entries,
 * then `ProcessHighBand` overwrites from entry 256 up.
 */
#include <math.h>
#include <stdint.h>

#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "src/aecns/post_processor.h"
#include "src/aecns/post_processor_internal.h"
#include "src/aecns/post_processor_test_signals.h"
#include "src/common/ruvo_real_fft.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

using ScopedOutputStagePp = RuvoScoped<RuvoPostProcessor, RuvoPostProcessor_Free>;

// The powers of one frame at the end of an otherwise silent analysis
// window, through a transform of the post-processor's shape.
std::vector<float> FirstFramePowers(int rate, std::span<const float> frame) {
  // Same transform size as the post-processor's delay assumes elsewhere in these tests: 1024 at 32
  // kHz, else 512, giving 513 or 257 bins.
  const int size = rate == 32000 ? 1024 : 512;
  RuvoScoped<RuvoRealFft, RuvoRealFft_Free> fft(
      RuvoRealFft_Create(size, static_cast<int>(frame.size()), 1));
  std::vector<float> buffer(size, 0.0f), re(size / 2 + 1), im(size / 2 + 1);
  // The frame sits at the end of a zeroed window, as the post-processor's window looks on its
  // first frame after creation.
  std::copy(frame.begin(), frame.end(), buffer.end() - static_cast<long>(frame.size()));
  RuvoRealFft_Forward(fft.get(), buffer.data(), re.data(), im.data(), size);
  std::vector<float> power(re.size());
  for (size_t k = 0; k < re.size(); ++k)
    power[k] = re[k] * re[k] + im[k] * im[k];
  return power;
}

// Runs the upper-band stage over a whole signal, frame by frame in place.
std::vector<float> RunUpperBand(RuvoPostProcessor* pp, std::span<const float> signal,
                                float gain) {
  const int n = pp->frame_size;
  std::vector<int16_t> pcm = ToS16(signal);
  // A trailing part shorter than a frame is left unprocessed; in-place calls work because
  // `ProcessHighBand` copies all of `in` into its buffer before it writes `out`.
  for (size_t at = 0; at + n <= pcm.size(); at += n)
    RuvoPostProcessor_ProcessHighBand(pp, &pcm[at], &pcm[at], n, gain);
  return ToFloat(pcm);
}

TEST(RuvoPostProcessorOutputTest, HighBandGainIsTheSmallerOfALowRankedProductAndTheMean) {
  // The selected products are the `count` lowest bins of the top quarter
  // but its last; the first `low_count` of them take `low`, the others
  // `high`, the last bin `top`. Final gains are the products over `linear`.
  struct Case {
    int rate;
    float linear;
    int low_count;
    float low, high, top;
    float expected;
  };
  const Case kCases[] = {
      // The mean 65/64 is limited to 1.
      {16000, 1.0f, 0, 0.0f, 1.0f, 1.0f, 1.0f},
      // The mean 0.25·65/64 is above the selected 0.25.
      {16000, 0.5f, 0, 0.0f, 0.25f, 0.25f, 0.125f},
      {32000, 0.5f, 0, 0.0f, 0.25f, 0.25f, 0.125f},
      // Rank 21 of 64: 21 low products leave it high, and the mean decides;
      // 22 make it low.
      {16000, 1.0f, 21, 0.01f, 1.0f, 1.0f, powf(44.21f / 64.0f, 1.5f)},
      {16000, 1.0f, 22, 0.01f, 1.0f, 1.0f, 0.001f},
      // Rank 42 of 128 at 32000 Hz.
      {32000, 1.0f, 42, 0.01f, 1.0f, 1.0f, powf(87.42f / 128.0f, 1.5f)},
      {32000, 1.0f, 43, 0.01f, 1.0f, 1.0f, 0.001f},
      // The top bin counts in the mean only: a low top bin leaves rank 21 high.
      {16000, 1.0f, 21, 0.01f, 1.0f, 0.01f, powf(43.22f / 64.0f, 1.5f)},
      {16000, 1.0f, 21, 0.0f, 0.9f, 0.0f, powf(38.7f / 64.0f, 1.5f)},
      {16000, 1.0f, 0, 0.0f, 0.0f, 0.0f, 0.0f},
  };
  // Worked case at 16 kHz: bins 257, lo 192, count 64, rank 21; with 21 products of 0.01, sorted
  // entry 21 is 1.0, the sum 0.21+43+1 = 44.21 is divided by 64 (not 65), so g = 0.6908 and the
  // result is g^1.5.
  for (const Case& c : kCases) {
    ScopedOutputStagePp pp(RuvoPostProcessor_Create(c.rate / 50, c.rate, 1));
    ASSERT_TRUE(pp);
    const int bins = pp->num_bins;
    const int lo = bins * 3 / 4;
    for (int k = 0; k < bins; ++k) {
      const int i = k - lo;
      // Bins below lo are not read by the gain; the top bin is set apart so it enters the mean but
      // not the selection.
      const float product = k < lo             ? 0.0f
                            : k == bins - 1    ? c.top
                            : i < c.low_count  ? c.low
                                               : c.high;
      pp->linear_gain[k] = c.linear;
      // Final gain is stored as product over linear so that their product gives back exactly the
      // wanted value; `linear` is never zero in the cases.
      pp->final_gain[k] = product / c.linear;
    }
    EXPECT_NEAR(c.expected, RuvoPostProcessor_GetHighBandGain(pp.get()), 1e-6f)
        << c.rate << " " << c.low_count << " " << c.low << " " << c.high << " " << c.top;
  }
  // A null record yields the neutral gain 1.
  EXPECT_EQ(1.0f, RuvoPostProcessor_GetHighBandGain(nullptr));
}

TEST(RuvoPostProcessorOutputTest, HighBandGainIsOneOnceTheSuppressorIsBypassed) {
  const int n = 320, frames = 20;
  ScopedOutputStagePp pp(RuvoPostProcessor_Create(n, 16000, 1));
  const PpSignals s = PpNoiseSignals(n, frames + 1, 31);
  std::vector<float> out(n);
  RuvoPostProcessor_SetNlpLevel(pp.get(), 1);
  for (int f = 0; f < frames; ++f)
    PpRunFrame(pp.get(), s, f, n, out.data());
  // Checks that suppression was acting before the bypass, so the later 1 is not true from the
  // start.
  ASSERT_LT(RuvoPostProcessor_GetHighBandGain(pp.get()), 0.9f);

  // Switched off mid-call: the upper bands pass like the lower ones.
  RuvoPostProcessor_SetNlpLevel(pp.get(), -1);
  RuvoPostProcessor_SetNsLevel(pp.get(), -1);
  RuvoPostProcessor_SetAinsType(pp.get(), -1);
  PpRunFrame(pp.get(), s, frames, n, out.data());
  // A result of exactly 1 needs g = 1, so both the ranked product and the clamped mean must reach
  // 1.
  EXPECT_EQ(1.0f, RuvoPostProcessor_GetHighBandGain(pp.get()));
}

TEST(RuvoPostProcessorOutputTest, UpperBandComesOutScaledByTheGainAndLate) {
  SignalRandom random(61);
  const std::vector<float> band = WhiteNoise(random, 320 * 40, DbfsToAmplitude(-20.0));
  for (float gain : {1.0f, 0.5f, 0.0f}) {
    ScopedOutputStagePp pp(RuvoPostProcessor_Create(320, 16000, 1));
    const std::vector<float> out = RunUpperBand(pp.get(), band, gain);
    // With a 512-point window and 320-sample frames the overlap-add delays by 512 − 320 = 192
    // samples, so these come from the zeroed start.
    for (int i = 0; i < 192; ++i)
      ASSERT_EQ(0.0f, out[i]) << i;
    if (gain == 0.0f) {
      // Gain 0 scales every bin to zero; no comfort floor was set, so the output is exactly
      // silent.
      EXPECT_EQ(std::vector<float>(out.size(), 0.0f), out);
      continue;
    }
    // The reference goes through the same 16-bit rounding as the input, so only the stage's own
    // error counts against 60 dB.
    std::vector<float> expected = ToFloat(ToS16(band));
    for (float& v : expected)
      v *= gain;
    int lag = 0;
    EXPECT_GE(SnrAtBestLagDb(expected, out, 400, &lag), 60.0) << gain;
    EXPECT_EQ(192, lag) << gain;
  }
}

TEST(RuvoPostProcessorOutputTest, UpperBandEqualiserFollowsItsCurve) {
  // Steady tones on bins of the 512-point transform; the second half of
  // the output is measured.
  for (int bin : {16, 64, 128, 192}) {
    ScopedOutputStagePp pp(RuvoPostProcessor_Create(320, 16000, 1));
    pp->equaliser_on = 1;
    // A tone on an exact bin frequency (bin 64 is 2000 Hz) keeps its energy in that bin, so the
    // measured level is 0.5 times that bin's curve value.
    const double hz = bin * 16000.0 / 512.0;
    const std::vector<float> tone = Sine(16000, hz, 8000.0, 320 * 50);
    const std::vector<float> out = RunUpperBand(pp.get(), tone, 0.5f);
    // The second half skips the start-up zeros and the overlap-add build-up.
    const std::span<const float> settled(out.begin() + out.size() / 2, out.end());
    EXPECT_NEAR(0.5 * pp->equaliser_curve[bin], ToneAmplitude(settled, 16000, hz) / 8000.0,
                0.01)
        << bin;
  }
}

TEST(RuvoPostProcessorOutputTest, InputSpectrumHoldsTheUpperBandReversedFromEntry256) {
  SignalRandom random(62);
  const std::vector<float> near = WhiteNoise(random, 320, DbfsToAmplitude(-50.0));
  // DC and Nyquist heavy, so that both ends of the band stand out.
  std::vector<float> band(320);
  // The alternating 5000/−3000 has a mean of 1000 (DC) and an alternating part of ±4000 (Nyquist),
  // both far above the −50 dBFS noise.
  for (int i = 0; i < 320; ++i)
    band[i] = (i % 2 ? -3000.0f : 5000.0f) + near[i];
  ScopedOutputStagePp pp(RuvoPostProcessor_Create(320, 16000, 1));
  RuvoPostProcessor_SetNlpLevel(pp.get(), 0);
  const std::vector<float> silence(320, 0.0f);
  std::vector<float> out(320);
  RuvoPostProcessor_Process(pp.get(), near.data(), near.data(), silence.data(), silence.data(),
                            out.data(), 320);
  std::vector<int16_t> pcm = ToS16(band);
  RuvoPostProcessor_ProcessHighBand(pp.get(), pcm.data(), pcm.data(), 320, 1.0f);

  const std::vector<float> near_power = FirstFramePowers(16000, near);
  const std::vector<float> band_power = FirstFramePowers(16000, ToFloat(ToS16(band)));
  std::vector<float> spectrum(513);
  RuvoPostProcessor_GetInputSpectrum(pp.get(), spectrum.data());
  // Entry 256 is left out: the upper band's lowest bin is written there after the microphone's.
  for (int k = 0; k < 256; ++k)
    ASSERT_NEAR(near_power[k], spectrum[k], 1e-4f * near_power[k] + 1e-6f) << k;
  for (int k = 0; k <= 256; ++k)
    ASSERT_NEAR(band_power[k], spectrum[512 - k], 1e-4f * band_power[k] + 1e-6f) << k;
  // Both ends differ from the microphone's, so the upper band's were written
  // last.
  EXPECT_GT(band_power[0], 100.0f * near_power[0]);
  EXPECT_GT(band_power[256], 100.0f * near_power[256]);
}

TEST(RuvoPostProcessorOutputTest, UpperBandComfortFloorReplacesQuieterBins) {
  // The floor spectrum is what a twin stage makes of a quiet band each
  // frame; with gain 0 the band becomes exactly the twin's output, under a
  // loud band it changes nothing.
  SignalRandom random(63);
  const int n = 320, frames = 30;
  const std::vector<float> quiet = WhiteNoise(random, n * frames, DbfsToAmplitude(-60.0));
  const std::vector<float> loud = WhiteNoise(random, n * frames, DbfsToAmplitude(-10.0));
  struct Case {
    float gain;
    bool quiet_out;
  };
  for (const Case& c : {Case{0.0f, true}, Case{1.0f, false}}) {
    ScopedOutputStagePp pp(RuvoPostProcessor_Create(n, 16000, 1));
    ScopedOutputStagePp twin(RuvoPostProcessor_Create(n, 16000, 1));
    ScopedOutputStagePp plain(RuvoPostProcessor_Create(n, 16000, 1));
    RuvoPostProcessor_SetComfortNoiseFloor(pp.get(), 1);
    std::vector<int16_t> quiet_pcm = ToS16(quiet), loud_pcm = ToS16(loud), plain_pcm = loud_pcm;
    for (int f = 0; f < frames; ++f) {
      int16_t* q = &quiet_pcm[static_cast<size_t>(f) * n];
      int16_t* l = &loud_pcm[static_cast<size_t>(f) * n];
      int16_t* p = &plain_pcm[static_cast<size_t>(f) * n];
      RuvoPostProcessor_ProcessHighBand(twin.get(), q, q, n, 1.0f);
      for (int k = 0; k < 257; ++k) {
        // The twin's `upper_spectrum` after its call is the spectrum it inverse-transformed (gain
        // 1, no equaliser), so copying it as the floor makes a replaced bin match the twin's
        // output.
        pp->comfort_flat_spectrum.re[k] = twin->upper_spectrum.re[k];
        pp->comfort_flat_spectrum.im[k] = twin->upper_spectrum.im[k];
      }
      RuvoPostProcessor_ProcessHighBand(pp.get(), l, l, n, c.gain);
      RuvoPostProcessor_ProcessHighBand(plain.get(), p, p, n, c.gain);
    }
    // The loud buffer now holds `pp`'s output, processed in place; with gain 0 it must equal the
    // twin's quiet output, with gain 1 the stage without a floor.
    EXPECT_EQ(c.quiet_out ? quiet_pcm : plain_pcm, loud_pcm) << c.gain;
  }
}

TEST(RuvoPostProcessorOutputTest, UpperBandIgnoresBadArguments) {
  ScopedOutputStagePp pp(RuvoPostProcessor_Create(320, 16000, 1));
  std::vector<int16_t> in(513, 1000), out(513, 7);
  RuvoPostProcessor_ProcessHighBand(nullptr, in.data(), out.data(), 320, 1.0f);
  RuvoPostProcessor_ProcessHighBand(pp.get(), nullptr, out.data(), 320, 1.0f);
  RuvoPostProcessor_ProcessHighBand(pp.get(), in.data(), nullptr, 320, 1.0f);
  RuvoPostProcessor_ProcessHighBand(pp.get(), in.data(), out.data(), 0, 1.0f);
  // 513 exceeds the 512-point window and is rejected like the nulls and zero.
  RuvoPostProcessor_ProcessHighBand(pp.get(), in.data(), out.data(), 513, 1.0f);
  EXPECT_EQ(std::vector<int16_t>(513, 7), out);
  // The buffer's last sample still 0 shows no rejected call shifted input in.
  EXPECT_EQ(0.0f, pp->high_band_buffer.data[511]);
}

TEST(RuvoPostProcessorOutputTest, LowbandFrameWaitsForAFrameAndGivesTheMicrophoneAtLevelOff) {
  for (int level : {-1, 0}) {
    ScopedOutputStagePp pp(RuvoPostProcessor_Create(320, 16000, 1));
    RuvoPostProcessor_SetNlpLevel(pp.get(), level);
    std::vector<int16_t> out(320, 7);
    int samples = 7, rate = 7;
    // Read before any frame: nothing to give, so outputs stay untouched.
    RuvoPostProcessor_GetLowbandFrame(pp.get(), out.data(), &samples, &rate);
    std::vector<float> near(320, 2.5f);
    // Per the expected values below, conversion truncates toward zero (1.7 → 1, 0.99 → 0, 32767.9
    // → 32767, 2.5 → 2) and saturates (40000 → 32767, −40000 → −32768).
    const float kNear[] = {1.7f, -1.7f, 40000.0f, -40000.0f, 0.99f, -0.99f, 32767.9f};
    std::copy(std::begin(kNear), std::end(kNear), near.begin());
    std::vector<float> frame_out(320);
    RuvoPostProcessor_Process(pp.get(), near.data(), near.data(), near.data(), near.data(),
                              frame_out.data(), 320);
    // Reset takes it back to having nothing to give.
    RuvoPostProcessor_Reset(pp.get());
    RuvoPostProcessor_GetLowbandFrame(pp.get(), out.data(), &samples, &rate);
    EXPECT_EQ(std::vector<int16_t>(320, 7), out) << level;
    EXPECT_EQ(7, samples);
    EXPECT_EQ(7, rate);
    if (level != -1)
      continue;
    RuvoPostProcessor_Process(pp.get(), near.data(), near.data(), near.data(), near.data(),
                              frame_out.data(), 320);
    // Each null argument makes the read return early, so `samples` keeps 7.
    RuvoPostProcessor_GetLowbandFrame(pp.get(), nullptr, &samples, &rate);
    RuvoPostProcessor_GetLowbandFrame(pp.get(), out.data(), nullptr, &rate);
    RuvoPostProcessor_GetLowbandFrame(pp.get(), out.data(), &samples, nullptr);
    RuvoPostProcessor_GetLowbandFrame(nullptr, out.data(), &samples, &rate);
    EXPECT_EQ(7, samples);
    RuvoPostProcessor_GetLowbandFrame(pp.get(), out.data(), &samples, &rate);
    const std::vector<int16_t> kExpected = {1, -1, 32767, -32768, 0, 0, 32767};
    EXPECT_EQ(kExpected, std::vector<int16_t>(out.begin(), out.begin() + 7));
    EXPECT_EQ(std::vector<int16_t>(313, 2), std::vector<int16_t>(out.begin() + 7, out.end()));
    EXPECT_EQ(320, samples);
    EXPECT_EQ(16000, rate);
  }
}

TEST(RuvoPostProcessorOutputTest, LowbandFrameIsTheErrorWithoutEchoAndLate) {
  // Without echo or far end the echo gain lets the error through while the
  // noise suppression acts on the output only.
  for (int rate : {16000, 32000}) {
    // The delay is window minus frame: 512 − 320 = 192 at 16 kHz, 1024 − 640 = 384 at 32 kHz; the
    // lag search spans twice that.
    const int n = rate / 50, delay = (rate == 32000 ? 1024 : 512) - n, frames = 100;
    SignalRandom random(64);
    const std::vector<float> error =
        MixAtSnr(SpeechLike(random, rate, static_cast<size_t>(n) * frames, -26.0),
                 WhiteNoise(random, static_cast<size_t>(n) * frames, 100.0), 10.0);
    const std::vector<float> silence(error.size(), 0.0f);
    ScopedOutputStagePp pp(RuvoPostProcessor_Create(n, rate, 0));
    RuvoPostProcessor_SetNlpLevel(pp.get(), 1);
    RuvoPostProcessor_SetNsLevel(pp.get(), 2);
    std::vector<float> out(error.size()), lowband(error.size());
    std::vector<int16_t> pcm(n);
    for (int f = 0; f < frames; ++f) {
      const size_t at = static_cast<size_t>(f) * n;
      RuvoPostProcessor_Process(pp.get(), &error[at], &error[at], &silence[at], &silence[at],
                                &out[at], n);
      int samples = 0, frame_rate = 0;
      RuvoPostProcessor_GetLowbandFrame(pp.get(), pcm.data(), &samples, &frame_rate);
      ASSERT_EQ(n, samples);
      ASSERT_EQ(rate, frame_rate);
      std::copy(pcm.begin(), pcm.end(), lowband.begin() + static_cast<long>(at));
    }
    int lag = 0;
    const double lowband_snr = SnrAtBestLagDb(error, lowband, 2 * delay, &lag);
    EXPECT_GE(lowband_snr, 40.0) << rate;
    EXPECT_EQ(delay, lag) << rate;
    // The main output must be at least 10 dB further from the error than the low-band frame,
    // showing the noise suppression shapes only the main output.
    EXPECT_LT(SnrAtBestLagDb(error, out, 2 * delay), lowband_snr - 10.0) << rate;
  }
}

TEST(RuvoPostProcessorOutputTest, OutputStagesAndReadingsAllocateNothing) {
  for (int rate : {16000, 32000}) {
    const int n = rate / 50;
    ScopedOutputStagePp pp(RuvoPostProcessor_Create(n, rate, 1));
    RuvoPostProcessor_SetNlpLevel(pp.get(), 1);
    RuvoPostProcessor_SetComfortNoiseFloor(pp.get(), 1);
    // The equaliser and comfort floor are switched on so their branches run inside the counted
    // section.
    pp->equaliser_on = 1;
    SignalRandom random(65);
    const std::vector<float> near = WhiteNoise(random, n, 1000.0);
    std::vector<float> out(n), spectrum(513);
    std::vector<int16_t> pcm = ToS16(near);
    float value = 0.0f;
    int samples = 0, frame_rate = 0, hz = 0;
    // Every output stage and reading runs inside the counter, each once after the record was
    // created outside it.
    EXPECT_EQ(0u, RuvoAllocationsDuring([&] {
                RuvoPostProcessor_Process(pp.get(), near.data(), near.data(), near.data(),
                                          near.data(), out.data(), n);
                const float gain = RuvoPostProcessor_GetHighBandGain(pp.get());
                RuvoPostProcessor_ProcessHighBand(pp.get(), pcm.data(), pcm.data(), n, gain);
                RuvoPostProcessor_GetLowbandFrame(pp.get(), pcm.data(), &samples, &frame_rate);
                RuvoPostProcessor_GetLevelDb(pp.get(), &value);
                RuvoPostProcessor_GetInputSpectrum(pp.get(), spectrum.data());
                RuvoPostProcessor_GetEffectiveBandwidth(pp.get(), 48000, &hz);
              }))
        << rate;
    EXPECT_EQ(n, samples);
    // A positive bandwidth shows the reading completed rather than returning early.
    EXPECT_GT(hz, 0);
  }
}

}  // namespace
}  // namespace tamrel::test
