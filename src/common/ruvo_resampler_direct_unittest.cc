/*
 * Checks that RuvoResamplerDirect reproduces a fresh speexdsp mono converter sample for sample
 * over a run of calls of varied lengths, once with RuvoCpu_SetBaselineOnly(0) and once with 1. It
 * also checks that Create returns NULL for 44.1 kHz ratios and for a zero rate. Each case builds
 * both converters fresh, feeds them the same input and compares what each wrote.
 */
#include "src/common/ruvo_resampler_direct.h"

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <speex/speex_resampler.h>

#include "src/common/ruvo_cpu.h"

namespace {

// Frees through RuvoResamplerDirect_Free when the unique_ptr goes out of scope, including when an
// ASSERT returns early.
struct DirectDeleter {
  void operator()(RuvoResamplerDirect* d) const { RuvoResamplerDirect_Free(d); }
};

// The faster form against a converter of the same rates over calls of
// frame sizes and odd sizes, loud (saturating) and quiet, in both vector
// forms: every sample the same.
TEST(RuvoResamplerDirectTest, GivesTheConvertersOutputExactly) {
  struct Case {
    int in_rate;
    int out_rate;
    int quality;
  };
  const Case kCases[] = {
      {48000, 16000, 3}, {16000, 48000, 0}, {48000, 32000, 3}, {32000, 48000, 0},
      {32000, 16000, 3}, {16000, 32000, 0}, {48000, 8000, 3},
  };
  for (int baseline : {0, 1}) {
    RuvoCpu_SetBaselineOnly(baseline);
    for (const Case& c : kCases) {
      SCOPED_TRACE(::testing::Message() << c.in_rate << " -> " << c.out_rate << " baseline "
                                        << baseline);
      std::unique_ptr<RuvoResamplerDirect, DirectDeleter> ours(
          RuvoResamplerDirect_Create(c.in_rate, c.out_rate, c.quality));
      ASSERT_NE(ours, nullptr);
      SpeexResamplerState* theirs =
          speex_resampler_init(1, c.in_rate, c.out_rate, c.quality, nullptr);
      ASSERT_NE(theirs, nullptr);
      std::mt19937 rng(7);
      const int frame = c.in_rate / 50;
      // Full frames (960 samples at 48 kHz), calls of 1, 2 and 5 samples, half a frame plus 3, and
      // a 3000-sample call carry the filter position across odd call boundaries.
      const int lengths[] = {frame, frame, 1, 2, 5, frame / 2 + 3, 3000, frame, 7};
      int call = 0;
      for (int length : lengths) {
        std::vector<int16_t> in(static_cast<size_t>(length));
        // Loud calls drive sums past full scale; quiet ones keep them small.
        std::uniform_int_distribution<int> sample(call % 2 ? -32768 : -300,
                                                  call % 2 ? 32767 : 300);
        for (int16_t& s : in)
          s = static_cast<int16_t>(sample(rng));
        // The ratio's count plus one: 48 kHz to 16 kHz with 960 samples gives 320 + 1 = 321, and
        // with 1 sample gives 0 + 1 = 1.
        const int64_t room = static_cast<int64_t>(c.out_rate) * length / c.in_rate + 1;
        // `got` has one slot more than the room, preset to 77, so that a write past the room
        // shows.
        std::vector<int16_t> expected(static_cast<size_t>(room)), got(expected.size() + 1, 77);
        spx_uint32_t in_length = static_cast<spx_uint32_t>(length);
        spx_uint32_t out_length = static_cast<spx_uint32_t>(room);
        speex_resampler_process_int(theirs, 0, in.data(), &in_length, expected.data(),
                                    &out_length);
        // The converter must have taken the whole call; otherwise it stopped for lack of room and
        // the two outputs would not be comparable.
        ASSERT_EQ(in_length, static_cast<spx_uint32_t>(length));
        expected.resize(out_length);
        const int written =
            RuvoResamplerDirect_Process(ours.get(), in.data(), length, got.data(), room);
        EXPECT_EQ(got[static_cast<size_t>(room)], 77);  // nothing past the room
        got.resize(static_cast<size_t>(written));
        ASSERT_EQ(got, expected) << "call " << call;
        ++call;
      }
      speex_resampler_destroy(theirs);
    }
  }
  // The setting persists across tests, so it is put back.
  RuvoCpu_SetBaselineOnly(0);
}

// Ratios with many phases (44.1 kHz) and stereo stay with the converter.
TEST(RuvoResamplerDirectTest, RefusesWhatItCannotReproduce) {
  EXPECT_EQ(RuvoResamplerDirect_Create(44100, 48000, 0), nullptr);
  EXPECT_EQ(RuvoResamplerDirect_Create(48000, 44100, 3), nullptr);
  EXPECT_EQ(RuvoResamplerDirect_Create(0, 48000, 0), nullptr);
  RuvoResamplerDirect_Free(nullptr);
}

}  // namespace
