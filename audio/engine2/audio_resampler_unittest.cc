/*
 * Tests the resampler through both its interface and the concrete adaptor. They cover sizes and
 * metadata for common conversions over a steady stream, exact copies and channel mixing at equal
 * rates, and empty and in-place frames. They also check when the library converter is kept or
 * dropped, and that a 997 Hz tone converts without seams across call sizes and close to an ideal
 * sine.
 */
#include "audio/engine2/audio_resampler.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "testing/audio/audio_test_frames.h"
#include "testing/dsp/signal_measures.h"

namespace tamrel::audio {
namespace {

using tamrel::test::PcmFrame;
using tamrel::test::PcmSamples;

// Builds `instants` interleaved samples of a sine, with the same value in every channel. `start`
// is the absolute sample index, so calls whose start advances by the frame length continue one
// unbroken tone.
std::vector<int16_t> Tone(size_t instants, int channels, int rate, size_t start, double hz = 997.0,
                          double amplitude = 16000.0) {
  std::vector<int16_t> out(instants * channels);
  for (size_t i = 0; i < instants; ++i) {
    const auto s = static_cast<int16_t>(
        std::lround(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(start + i) / rate)));
    for (int c = 0; c < channels; ++c)
      out[i * channels + c] = s;
  }
  return out;
}

TEST(AudioResamplerTest, ConvertsRatesAndChannelsOfAFrame) {
  struct Case {
    const char* name;
    int in_rate, in_channels, out_rate, out_channels;
    size_t in_bytes;
    size_t out_bytes;
    int32_t delay;  // input samples: half the converter's filter
  };
  // Each input is 20 ms. For example, 48 kHz stereo is 960 instants x 2 channels x 2 bytes = 3840
  // bytes, and 16 kHz mono output is 320 x 2 = 640 bytes. Equal-rate cases report a delay of 0
  // because they never create the library converter.
  const Case kCases[] = {
      {"48k stereo to 16k mono", 48000, 2, 16000, 1, 3840, 640, 72},
      {"16k mono to 16k stereo", 16000, 1, 16000, 2, 640, 1280, 0},
      {"16k mono to 48k stereo", 16000, 1, 48000, 2, 640, 3840, 4},
      {"44.1k stereo to 48k stereo", 44100, 2, 48000, 2, 3528, 3840, 4},
      {"48k stereo to 48k mono", 48000, 2, 48000, 1, 3840, 1920, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto resampler = AudioResampleInterface::Create();
    resampler->Configure(c.in_rate, c.in_channels, c.out_rate, c.out_channels);
    AudioFrame out;
    // Five frames are pushed, so sizes are checked once filter history has built up and not only
    // on the first call. Timestamps advance by 20 and must pass through unchanged.
    for (int frame = 0; frame < 5; ++frame) {  // a steady stream
      const size_t instants = c.in_bytes / 2 / c.in_channels;
      const AudioFrame in = PcmFrame(Tone(instants, c.in_channels, c.in_rate, frame * instants),
                                     c.in_rate, c.in_channels, 1000 + 20 * frame);
      resampler->Process(in, &out);
      EXPECT_EQ(out.size(), c.out_bytes) << frame;
      EXPECT_EQ(out.timestamp(), 1000u + 20 * frame);
      EXPECT_EQ(out.sample_rate(), c.out_rate);
      EXPECT_EQ(out.channels(), c.out_channels);
    }
    EXPECT_EQ(resampler->DelaySamples(), c.delay);
    // Changing only the output channel count is a new configuration, which drops the converter.
    resampler->Configure(c.in_rate, c.in_channels, c.out_rate, c.out_channels + 1);
    EXPECT_EQ(resampler->DelaySamples(), 0);  // nothing converted yet
  }
}

TEST(AudioResamplerTest, EqualFormatsCopyAndManyChannelsAverage) {
  auto resampler = CreateAudioResampler();
  resampler->Configure(16000, 2, 16000, 2);
  // Equal formats copy the bytes exactly, including the extremes 32767 and -32768.
  const std::vector<int16_t> stereo = {1, -2, 3, -4, 32767, -32768};
  AudioFrame out;
  resampler->Process(PcmFrame(stereo, 16000, 2, 9), &out);
  EXPECT_EQ(PcmSamples(out), stereo);

  resampler->Configure(48000, 6, 48000, 2);
  // Each six-channel instant becomes a stereo pair holding its channel average: the instant ending
  // in 7 gives 6, and the one ending in -2 gives -1.
  resampler->Process(PcmFrame({6, 6, 6, 6, 6, 7, -1, -1, -1, -1, -1, -2}, 48000, 6), &out);
  EXPECT_EQ(PcmSamples(out), (std::vector<int16_t>{6, 6, -1, -1}));

  // Six channels also mix before a rate change.
  resampler->Configure(48000, 6, 16000, 1);
  // 480 instants at 48 kHz are 10 ms, so the 16 kHz mono output is 160 samples, or 320 bytes.
  std::vector<int16_t> six(480 * 6, 1200);
  resampler->Process(PcmFrame(six, 48000, 6), &out);
  EXPECT_EQ(out.channels(), 1);
  EXPECT_EQ(out.sample_rate(), 16000);
  EXPECT_EQ(out.size(), 320u);

  // Empty in, empty out, format set.
  resampler->Configure(48000, 2, 16000, 1);
  // A zero-byte frame takes the empty-output path, but the output format is still set.
  AudioFrame empty(0, 48000, 2);
  resampler->Process(empty, &out);
  EXPECT_EQ(out.size(), 0u);
  EXPECT_EQ(out.sample_rate(), 16000);

  // In place.
  AudioFrame frame = PcmFrame(Tone(960, 2, 48000, 0), 48000, 2, 5);
  // The same frame as input and output takes the copy path. Under the 48 kHz stereo to 16 kHz mono
  // configuration still in effect, 960 instants become 320 samples, or 640 bytes.
  resampler->Process(frame, &frame);
  EXPECT_EQ(frame.size(), 640u);
  EXPECT_EQ(frame.channels(), 1);
}

TEST(AudioResamplerTest, OnlyAChangedConfigurationFreesTheConverter) {
  AudioResampler resampler;
  resampler.Configure(48000, 1, 16000, 1);
  AudioFrame out;
  resampler.Process(PcmFrame(Tone(960, 1, 48000, 0), 48000, 1), &out);
  // The converter exists only once a rate conversion has run.
  const RuvoResampler* converter = resampler.resampler_for_testing();
  ASSERT_NE(converter, nullptr);
  // Repeating the same configuration keeps the same converter, and the library reports a single
  // converter build across both frames.
  resampler.Configure(48000, 1, 16000, 1);
  resampler.Process(PcmFrame(Tone(960, 1, 48000, 960), 48000, 1), &out);
  EXPECT_EQ(resampler.resampler_for_testing(), converter);
  EXPECT_EQ(RuvoResampler_GetConverterBuilds(converter), 1u);
  // A changed output channel count frees the converter at once, before any Process.
  resampler.Configure(48000, 1, 16000, 2);
  EXPECT_EQ(resampler.resampler_for_testing(), nullptr);
}

// A 997 Hz tone, 48 -> 16 kHz: 10 ms calls join into what 20 ms calls give,
// and the result is a clean sine.
TEST(AudioResamplerTest, ToneConvertsWithoutSeamsAndCleanly) {
  const size_t kTotal = 48000;  // one second
  const std::vector<int16_t> tone = Tone(kTotal, 1, 48000, 0);
  // Converts the whole tone in blocks of `block` input samples with one fresh resampler, joining
  // the outputs in order.
  auto convert = [&](size_t block) {
    auto resampler = AudioResampleInterface::Create();
    resampler->Configure(48000, 1, 16000, 1);
    std::vector<int16_t> result;
    for (size_t at = 0; at + block <= kTotal; at += block) {
      AudioFrame out;
      resampler->Process(PcmFrame(std::vector<int16_t>(tone.begin() + at, tone.begin() + at + block),
                                  48000, 1),
                         &out);
      const std::vector<int16_t> part = PcmSamples(out);
      result.insert(result.end(), part.begin(), part.end());
    }
    return result;
  };
  // 480 and 960 samples are 10 and 20 ms at 48 kHz.
  const std::vector<int16_t> tens = convert(480);
  const std::vector<int16_t> twenties = convert(960);
  const size_t common = std::min(tens.size(), twenties.size());
  // Outputs are compared only over the shorter one, and it must hold more than 15000 of the
  // roughly 16000 samples one second gives at 16 kHz.
  ASSERT_GT(common, 15000u);
  // A difference of at most one step is tolerated between the two block sizes.
  for (size_t i = 0; i < common; ++i)
    ASSERT_LE(std::abs(tens[i] - twenties[i]), 1) << i;

  // Against the ideal sine at 16 kHz, fitted in amplitude and phase (which
  // absorbs the converter's delay), after the first 100 ms.
  const std::vector<float> settled(tens.begin() + 1600, tens.begin() + common);
  const double snr = tamrel::test::ToneFitSnrDb(settled, 16000, 997.0);
  EXPECT_GE(snr, 40.0);
  // The SNR must reach at least 40 dB, and the fitted amplitude must be within 5 percent of the
  // input's 16000.
  EXPECT_NEAR(tamrel::test::ToneAmplitude(settled, 16000, 997.0), 16000.0, 16000.0 * 0.05);
  RecordProperty("snr_db", std::to_string(snr));
}

}  // namespace
}  // namespace tamrel::audio
