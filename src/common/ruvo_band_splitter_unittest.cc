/*
 * Tests the three-band filter bank and the band splitter built on it. The bank's prototype and
 * modulation table are checked against their formulas, its two CPU forms against each other, and
 * its output against a filter-by-filter reference model. The splitter is driven by SplitAndMerge,
 * which analyses and at once resynthesises each frame and collects the bands and the merged
 * output. Those runs give the reconstruction delay and SNR and the placement of tones in bands.
 * Further tests pin the clamping, the copy path for one band, the bank restart on a change of
 * frame length, the silent fallbacks with their single log lines, and allocation behaviour.
 */
#include "src/common/ruvo_band_splitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "src/common/ruvo_cpu.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_sparse_fir.h"
#include "src/common/ruvo_splitting_filter.h"
#include "src/common/ruvo_three_band_filter_bank.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace {

// Every splitter here uses this band length. A 960-sample frame (20 ms at 48 kHz) gives three
// bands and a 640-sample frame (32 kHz) gives two.
constexpr int kSplitBand = 320;

// Runs a signal through a splitter frame by frame: the bands of each frame,
// band after band (each band's samples of all frames in order), and the
// merged output.
struct SplitRun {
  // bands[b] holds band b of every frame in frame order, so each vector reads as one continuous
  // band signal.
  std::vector<std::vector<float>> bands;
  std::vector<float> merged;
};

// Only whole frames are run; a tail shorter than `frame` is dropped. The splitter is created and
// freed here, so each run starts with an empty bank.
SplitRun SplitAndMerge(const std::vector<int16_t>& signal, int frame) {
  RuvoBandSplitter* splitter = RuvoBandSplitter_Create(kSplitBand);
  EXPECT_NE(splitter, nullptr);
  const int count = frame / kSplitBand;
  SplitRun run;
  run.bands.resize(static_cast<size_t>(count));
  // The buffer always has room for three slots of 320, because the splitter writes band b at 320·b
  // whatever the band count.
  std::vector<int16_t> bands(3 * kSplitBand);
  std::vector<int16_t> out(static_cast<size_t>(frame));
  for (size_t start = 0; start + static_cast<size_t>(frame) <= signal.size();
       start += static_cast<size_t>(frame)) {
    RuvoBandSplitter_Analysis(splitter, signal.data() + start, frame, bands.data());
    for (int b = 0; b < count; ++b) {
      const int16_t* band = bands.data() + b * kSplitBand;
      run.bands[static_cast<size_t>(b)].insert(run.bands[static_cast<size_t>(b)].end(), band,
                                               band + kSplitBand);
    }
    // Synthesis takes the bands of the same frame straight after analysis, so `merged` is the
    // split-then-merge result frame by frame.
    RuvoBandSplitter_Synthesis(splitter, bands.data(), frame, out.data());
    run.merged.insert(run.merged.end(), out.begin(), out.end());
  }
  RuvoBandSplitter_Free(splitter);
  return run;
}

// Rebuilds the 48-tap prototype as a Kaiser window (beta 3.5) times a sinc, normalised to unit sum
// and rounded to eight decimals, and compares it to the table. In the table, tap n sits at row n %
// 12 and column n / 12. The symmetry check follows from tap n equalling tap 47 - n: 47 - (12c + r)
// = 12(3 - c) + (11 - r).
TEST(RuvoThreeBandFilterBankTest, PrototypeIsTheKaiserWindowedSinc) {
  double h[48];
  double sum = 0.0;
  const double beta = 3.5;
  for (int n = 0; n < 48; ++n) {
    // ratio runs from -1 at n = 0 to 1 at n = 47, so the window peaks midway between taps 23 and
    // 24.
    const double ratio = 2.0 * n / 47.0 - 1.0;
    const double window =
        std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - ratio * ratio)) / std::cyl_bessel_i(0.0, beta);
    // The offset of 23.5 keeps x away from zero, so the sinc never meets 0/0. sin(πx/6)/(πx) puts
    // the cutoff at one twelfth of the sampling rate.
    const double x = n - 23.5;
    h[n] = window * std::sin(M_PI * x / 6.0) / (M_PI * x);
    sum += h[n];
  }
  for (int r = 0; r < 12; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Rounding in double before the conversion to float makes exact equality the right test.
      const double rounded = std::round(h[12 * c + r] / sum * 1e8) / 1e8;
      EXPECT_EQ(kRuvoThreeBandPrototype[r][c], static_cast<float>(rounded)) << r << ", " << c;
      EXPECT_EQ(kRuvoThreeBandPrototype[11 - r][c], kRuvoThreeBandPrototype[r][3 - c]);
    }
  }
  // Spot values of row 0 catch a change that alters this formula and the table together.
  EXPECT_EQ(kRuvoThreeBandPrototype[0][0], -0.00047749f);
  EXPECT_EQ(kRuvoThreeBandPrototype[0][1], -0.00496888f);
  EXPECT_EQ(kRuvoThreeBandPrototype[0][2], 0.16547118f);
  EXPECT_EQ(kRuvoThreeBandPrototype[0][3], 0.00425496f);

  RuvoThreeBandFilterBank* bank = RuvoThreeBandFilterBank_Create(960);
  ASSERT_NE(bank, nullptr);
  for (int r = 0; r < 12; ++r) {
    // The argument is formed in single precision.
    for (int b = 0; b < 3; ++b)
      EXPECT_NEAR(bank->modulation[r][b], 2.0 * std::cos(2.0 * M_PI * r * (2 * b + 1) / 12.0),
                  1e-5)
          << r << ", " << b;
  }
  RuvoThreeBandFilterBank_Free(bank);
  // The lambda creates and frees a bank and returns whether creation succeeded, which is what the
  // helper asks of it.
  tamrel::test::ExpectEveryAllocationFailureHandled([] {
    RuvoThreeBandFilterBank* made = RuvoThreeBandFilterBank_Create(960);
    RuvoThreeBandFilterBank_Free(made);
    return made != nullptr;
  });
}

// The bank's AVX2 forms give its baseline forms' bits, bands and output,
// frame after frame (so with the filters' histories).
TEST(RuvoThreeBandFilterBankTest, VectorFormsGiveTheBaselineBits) {
  // 480 samples make three bands of 160.
  constexpr size_t kFrame = 480;
  constexpr size_t kBand = kFrame / 3;
  RuvoThreeBandFilterBank* banks[2] = {RuvoThreeBandFilterBank_Create(kFrame),
                                       RuvoThreeBandFilterBank_Create(kFrame)};
  ASSERT_NE(banks[0], nullptr);
  ASSERT_NE(banks[1], nullptr);
  // A fixed seed gives the same noise on every run.
  tamrel::test::SignalRandom random(33);
  const std::vector<float> signal = tamrel::test::WhiteNoise(random, 20 * kFrame, 12000.0);
  for (size_t start = 0; start < signal.size(); start += kFrame) {
    std::vector<float> bands[2][3], out[2];
    for (int form = 0; form < 2; ++form) {
      // Each bank always runs with the same form setting, so both keep their own filter history in
      // one form across all frames.
      RuvoCpu_SetBaselineOnly(form);
      for (auto& band : bands[form])
        band.assign(kBand, 0.0f);
      float* const band_pointers[3] = {bands[form][0].data(), bands[form][1].data(),
                                       bands[form][2].data()};
      RuvoThreeBandFilterBank_Analysis(banks[form], signal.data() + start, kFrame, band_pointers);
      out[form].assign(kFrame, 0.0f);
      RuvoThreeBandFilterBank_Synthesis(banks[form], band_pointers, kBand, out[form].data());
    }
    // Resets the setting to 0 before the checks, so a failed assertion does not leave it changed
    // for later tests.
    RuvoCpu_SetBaselineOnly(0);
    for (int b = 0; b < 3; ++b)
      ASSERT_EQ(std::memcmp(bands[0][b].data(), bands[1][b].data(), kBand * sizeof(float)), 0)
          << "band " << b << " at " << start;
    ASSERT_EQ(std::memcmp(out[0].data(), out[1].data(), kFrame * sizeof(float)), 0) << start;
  }
  RuvoThreeBandFilterBank_Free(banks[0]);
  RuvoThreeBandFilterBank_Free(banks[1]);
}

// The bank as twelve sparse filters per direction, each pass over a whole
// band in turn: filter, then modulate into the bands (analysis), or
// modulate, filter, then add into the output (synthesis).
class ReferenceThreeBand {
 public:
  // Phase m = i + 3j uses prototype row m and passes m / 3, which equals j, as the last argument.
  // Analysis and synthesis each get their own filter so their histories stay apart.
  ReferenceThreeBand() {
    for (size_t m = 0; m < 12; ++m) {
      for (RuvoSparseFir** f : {&analysis_[m], &synthesis_[m]})
        *f = RuvoSparseFir_Create(kRuvoThreeBandPrototype[m], 4, 4, m / 3);
    }
    for (int r = 0; r < 12; ++r) {
      for (int b = 0; b < 3; ++b)
        modulation_[r][b] = 2.0f * cosf(2.0f * static_cast<float>(M_PI) * static_cast<float>(r) *
                                        (2.0f * static_cast<float>(b) + 1.0f) / 12.0f);
    }
  }
  ~ReferenceThreeBand() {
    for (size_t m = 0; m < 12; ++m) {
      RuvoSparseFir_Free(analysis_[m]);
      RuvoSparseFir_Free(synthesis_[m]);
    }
  }
  // For phase i, x[k] = in[3k + 2 - i] takes one sample of each triple. For example, i = 0 and k =
  // 1 read in[5], the last sample of the second triple.
  void Analysis(const float* in, size_t k_count, std::vector<float>* bands) {
    std::vector<float> x(k_count), y(k_count);
    for (int b = 0; b < 3; ++b)
      bands[b].assign(k_count, 0.0f);
    for (size_t i = 0; i < 3; ++i) {
      for (size_t k = 0; k < k_count; ++k)
        x[k] = in[3 * k + 2 - i];
      // m = i + 3j visits each of the twelve phases exactly once across the two loops.
      for (size_t j = 0; j < 4; ++j) {
        const size_t m = i + 3 * j;
        RuvoSparseFir_Filter(analysis_[m], x.data(), k_count, y.data());
        for (int b = 0; b < 3; ++b) {
          for (size_t k = 0; k < k_count; ++k)
            bands[b][k] += modulation_[m][b] * y[k];
        }
      }
    }
  }
  // The output is 3·length samples. Phase i writes positions 3k + i, after mixing the three bands
  // with row m's weights and filtering.
  void Synthesis(const std::vector<float>* bands, size_t length, float* out) {
    std::vector<float> x(length), y(length);
    std::fill(out, out + 3 * length, 0.0f);
    for (size_t i = 0; i < 3; ++i) {
      for (size_t j = 0; j < 4; ++j) {
        const size_t m = i + 3 * j;
        for (size_t k = 0; k < length; ++k)
          x[k] = modulation_[m][0] * bands[0][k] + modulation_[m][1] * bands[1][k] +
                 modulation_[m][2] * bands[2][k];
        RuvoSparseFir_Filter(synthesis_[m], x.data(), length, y.data());
        for (size_t k = 0; k < length; ++k)
          out[3 * k + i] += 3.0f * y[k];
      }
    }
  }

 private:
  RuvoSparseFir* analysis_[12] = {};
  RuvoSparseFir* synthesis_[12] = {};
  // Filled in the constructor; rows match the bank's modulation table row for row.
  float modulation_[12][3];
};

// Each phase's four filters summed straight into the bands and the output
// give the bits of the filter-by-filter passes, in both forms, frame after
// frame, short frames (shorter than a filter's reach) among them.
TEST(RuvoThreeBandFilterBankTest, GivesTheBitsOfFilterByFilterPasses) {
  constexpr size_t kFrame = 480;
  // Short frames of 30, 3 and 96 samples give bands of 10, 1 and 32. Frames shorter than a
  // filter's reach depend on history carried from earlier frames.
  const size_t kFrames[] = {480, 480, 30, 3, 480, 96, 480, 480, 480};
  tamrel::test::SignalRandom random(34);
  const std::vector<float> signal =
      tamrel::test::WhiteNoise(random, std::size(kFrames) * kFrame, 12000.0);
  for (int form = 0; form < 2; ++form) {
    RuvoCpu_SetBaselineOnly(form);
    RuvoThreeBandFilterBank* bank = RuvoThreeBandFilterBank_Create(kFrame);
    ASSERT_NE(bank, nullptr);
    ReferenceThreeBand reference;
    size_t start = 0;
    for (size_t frame : kFrames) {
      const size_t band = frame / 3;
      std::vector<float> expected[3], bands[3];
      reference.Analysis(signal.data() + start, band, expected);
      // The bands start at -1, so any sample the bank fails to write makes the comparison fail.
      for (auto& b : bands)
        b.assign(band, -1.0f);
      float* const band_pointers[3] = {bands[0].data(), bands[1].data(), bands[2].data()};
      RuvoThreeBandFilterBank_Analysis(bank, signal.data() + start, frame, band_pointers);
      for (int b = 0; b < 3; ++b)
        ASSERT_EQ(std::memcmp(bands[b].data(), expected[b].data(), band * sizeof(float)), 0)
            << "form " << form << ", band " << b << " at " << start;
      std::vector<float> merged_expected(frame), merged(frame, -1.0f);
      // The reference synthesis takes the expected bands and the bank takes its own; the analysis
      // check above has already shown they are the same bits.
      reference.Synthesis(expected, band, merged_expected.data());
      RuvoThreeBandFilterBank_Synthesis(bank, band_pointers, band, merged.data());
      ASSERT_EQ(std::memcmp(merged.data(), merged_expected.data(), frame * sizeof(float)), 0)
          << "form " << form << " at " << start;
      // The read position advances by each frame's own length, so the frames cover the signal
      // without gaps.
      start += frame;
    }
    RuvoThreeBandFilterBank_Free(bank);
  }
  RuvoCpu_SetBaselineOnly(0);
}

TEST(RuvoBandSplitterTest, ThreeBandsReconstructWithASteadyDelay) {
  // The cosine-modulated bank is not a perfect-reconstruction bank: its
  // aliasing and transition bands limit a full-band sweep to about 12 dB,
  // and its delay grows a little towards low frequencies. Broadband signals
  // come back 46 samples late at 48 kHz, the same in every part of the run.
  const size_t length = 48000 * 2;
  tamrel::test::SignalRandom random(48);
  const std::vector<float> sweep = tamrel::test::LogSweep(48000, 20, 23900, 16000, length);
  // Frames of 960 go through the three-band path.
  const SplitRun swept = SplitAndMerge(tamrel::test::ToS16(sweep), 960);
  ASSERT_EQ(swept.merged.size(), length);
  int lag = 0;
  EXPECT_GT(tamrel::test::SnrAtBestLagDb(sweep, swept.merged, 100, &lag), 11.5);
  EXPECT_EQ(lag, 46);
  EXPECT_EQ(tamrel::test::DelayByCrossCorrelation(sweep, swept.merged, 100), 46);

  const std::vector<float> noise = tamrel::test::WhiteNoise(random, length, 5000);
  const SplitRun noisy = SplitAndMerge(tamrel::test::ToS16(noise), 960);
  // Each quarter of the noise run shows the same delay of 46, so the delay does not drift across
  // frames.
  for (size_t q = 0; q < 4; ++q) {
    const std::span<const float> reference(noise.data() + q * length / 4, length / 4);
    const std::span<const float> merged(noisy.merged.data() + q * length / 4, length / 4);
    EXPECT_EQ(tamrel::test::DelayByCrossCorrelation(reference, merged, 100), 46) << q;
    EXPECT_GT(tamrel::test::SnrAtBestLagDb(reference, merged, 100), 9.5) << q;
  }

  // Speech, below 5 kHz, comes back much cleaner.
  const std::vector<float> speech = tamrel::test::SpeechLike(random, 48000, length, -20);
  const SplitRun spoken = SplitAndMerge(tamrel::test::ToS16(speech), 960);
  EXPECT_GT(tamrel::test::SnrAtBestLagDb(speech, spoken.merged, 100, &lag), 23.0);
  // A lag near 48 against 46 for broadband input fits the delay growing at low frequencies, as
  // noted above.
  EXPECT_NEAR(lag, 48, 2);
}

// Skips the first 4 × 320 = 1280 samples of the band.
double BandLevelDb(const std::vector<float>& band) {
  // After the first frames, once the filters are full.
  return tamrel::test::RmsDbfs(std::span<const float>(band).subspan(kSplitBand * 4));
}

// The bands are 8 kHz wide, so 4 kHz falls in band 0, 12 kHz in band 1 and 20 kHz in band 2. frame
// = rate / 50 gives 960 (three bands) at 48 kHz and 640 (two bands) at 32 kHz. That is why 32 kHz
// has no 20 kHz case.
TEST(RuvoBandSplitterTest, TonesLandInTheirBands) {
  struct Case {
    int rate;
    double frequency;
    int band;
  };
  const Case kCases[] = {{48000, 4000, 0}, {48000, 12000, 1}, {48000, 20000, 2},
                         {32000, 4000, 0}, {32000, 12000, 1}};
  for (const Case& c : kCases) {
    const int frame = c.rate / 50;
    const std::vector<float> tone =
        tamrel::test::Sine(c.rate, c.frequency, 10000, static_cast<size_t>(frame) * 30);
    const SplitRun run = SplitAndMerge(tamrel::test::ToS16(tone), frame);
    const double level = BandLevelDb(run.bands[static_cast<size_t>(c.band)]);
    // run.bands.size() is the band count, 2 or 3. Every band other than the tone's must be more
    // than 25 dB quieter.
    for (size_t b = 0; b < run.bands.size(); ++b) {
      if (static_cast<int>(b) != c.band) {
        EXPECT_GT(level - BandLevelDb(run.bands[b]), 25.0)
            << c.rate << " Hz: " << c.frequency << " Hz into band " << b;
      }
    }
  }
}

TEST(RuvoBandSplitterTest, ThreeBandValuesAreClampedAndTruncated) {
  // A full-scale square drives band 0 past the 16-bit range.
  const std::vector<float> square = tamrel::test::Square(48000, 500, 32767, 960 * 10);
  const std::vector<int16_t> signal = tamrel::test::ToS16(square);
  RuvoBandSplitter* splitter = RuvoBandSplitter_Create(kSplitBand);
  // A separate float bank is fed the same frames in the same order, so its history matches the
  // splitter's three-band path.
  RuvoThreeBandFilterBank* bank = RuvoThreeBandFilterBank_Create(960);
  ASSERT_NE(splitter, nullptr);
  ASSERT_NE(bank, nullptr);
  bool clamped = false;
  for (int f = 0; f < 10; ++f) {
    std::vector<int16_t> bands(960);
    RuvoBandSplitter_Analysis(splitter, signal.data() + f * 960, 960, bands.data());
    std::vector<float> samples(960);
    // A scale of 1.0 keeps the floats on the 16-bit scale, so they compare directly with the
    // splitter's samples.
    RuvoMath_S16ToFloat(samples.data(), signal.data() + f * 960, 960, 1.0f);
    std::vector<float> values(960);
    float* const pointers[3] = {values.data(), values.data() + 320, values.data() + 640};
    RuvoThreeBandFilterBank_Analysis(bank, samples.data(), 960, pointers);
    for (size_t i = 0; i < 960; ++i) {
      const float v = values[i];
      // For example, 40000.3 gives 32767, -40000 gives -32768, and -12.7 gives -12 (truncation
      // toward zero).
      const int16_t expected =
          v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : static_cast<int16_t>(std::trunc(v));
      ASSERT_EQ(bands[i], expected) << "frame " << f << " value " << i << " " << v;
      // The test only counts when some value was out of range, which proves the clamp was
      // exercised.
      clamped = clamped || std::fabs(v) > 32768.0f;
    }
  }
  EXPECT_TRUE(clamped);
  RuvoThreeBandFilterBank_Free(bank);
  RuvoBandSplitter_Free(splitter);
}

// 320 / 320 gives one band, so analysis and synthesis are plain copies.
TEST(RuvoBandSplitterTest, OneBandIsCopiedBothWays) {
  RuvoBandSplitter* splitter = RuvoBandSplitter_Create(kSplitBand);
  ASSERT_NE(splitter, nullptr);
  tamrel::test::SignalRandom random(320);
  const std::vector<int16_t> frame =
      tamrel::test::ToS16(tamrel::test::WhiteNoise(random, 320, 5000));
  std::vector<int16_t> bands(960, 7);
  RuvoBandSplitter_Analysis(splitter, frame.data(), 320, bands.data());
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), bands.begin()));
  // The copy writes only `samples` values; slot 1 keeps its 7.
  EXPECT_EQ(bands[320], 7);
  std::vector<int16_t> out(320);
  RuvoBandSplitter_Synthesis(splitter, bands.data(), 320, out.data());
  EXPECT_EQ(out, frame);
  RuvoBandSplitter_Free(splitter);
}

// Frame lengths alternate between 640 and 960, two frames each. The first frame after a change
// must match a new splitter, and the second must not, because it carries history.
TEST(RuvoBandSplitterTest, AChangeOfFrameLengthStartsAFreshBank) {
  tamrel::test::SignalRandom random(960);
  const std::vector<int16_t> signal =
      tamrel::test::ToS16(tamrel::test::WhiteNoise(random, 960 * 8, 5000));
  RuvoBandSplitter* splitter = RuvoBandSplitter_Create(kSplitBand);
  ASSERT_NE(splitter, nullptr);
  size_t position = 0;
  for (int f = 0; f < 8; ++f) {
    const int frame = f % 2 ? 960 : 640;
    // Two frames of each length, so that the second carries history.
    for (int repeat = 0; repeat < 2; ++repeat) {
      const int16_t* in = signal.data() + position;
      // The position wraps modulo size - 960, so a read of up to 960 samples stays inside the
      // signal.
      position = (position + static_cast<size_t>(frame)) % (signal.size() - 960);
      std::vector<int16_t> bands(960, 0), fresh_bands(960, 0);
      RuvoBandSplitter_Analysis(splitter, in, frame, bands.data());
      RuvoBandSplitter* fresh = RuvoBandSplitter_Create(kSplitBand);
      ASSERT_NE(fresh, nullptr);
      RuvoBandSplitter_Analysis(fresh, in, frame, fresh_bands.data());
      std::vector<int16_t> out(static_cast<size_t>(frame)), fresh_out(static_cast<size_t>(frame));
      RuvoBandSplitter_Synthesis(splitter, bands.data(), frame, out.data());
      // The new splitter is fed the old splitter's bands, so equal outputs show that synthesis
      // state was reset as well.
      RuvoBandSplitter_Synthesis(fresh, bands.data(), frame, fresh_out.data());
      if (repeat == 0) {
        EXPECT_EQ(bands, fresh_bands) << "frame " << f;
        EXPECT_EQ(out, fresh_out) << "frame " << f;
      } else {
        // Only the bands are compared here. The new splitter has no history, so its bands must
        // differ.
        EXPECT_NE(bands, fresh_bands) << "frame " << f;
      }
      RuvoBandSplitter_Free(fresh);
    }
  }
  RuvoBandSplitter_Free(splitter);
}

TEST(RuvoBandSplitterTest, FramesNoBankCanServeGiveSilenceAndOneLogLine) {
  tamrel::test::ScopedRuvoLogCapture log;
  const std::vector<int16_t> loud(1280, 12000);
  RuvoBandSplitter* splitter = RuvoBandSplitter_Create(kSplitBand);
  ASSERT_NE(splitter, nullptr);
  // Synthesis before any analysis, twice.
  for (int i = 0; i < 2; ++i) {
    std::vector<int16_t> out(640, 7);
    RuvoBandSplitter_Synthesis(splitter, loud.data(), 640, out.data());
    // Every one of the 640 samples must be zero; the 7s would otherwise remain.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 640);
  }
  // The second silent synthesis adds no log line.
  EXPECT_EQ(log.TextsContaining("before synthesis").size(), 1u);

  // Synthesis of another length than the last analysis.
  std::vector<int16_t> bands(960, 7);
  RuvoBandSplitter_Analysis(splitter, loud.data(), 640, bands.data());
  std::vector<int16_t> out(960, 7);
  // Analysis used 640 and synthesis uses 960, a length mismatch. It falls under the kind already
  // logged above, so it adds no line.
  RuvoBandSplitter_Synthesis(splitter, bands.data(), 960, out.data());
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 960);

  // Four bands: silence both ways, within the three band slots.
  std::vector<int16_t> four(1280, 7);
  // 1280 / 320 gives four bands. Only the three slots, the first 960 values, are zeroed; the last
  // 320 keep their 7s.
  RuvoBandSplitter_Analysis(splitter, loud.data(), 1280, four.data());
  EXPECT_EQ(std::count(four.begin(), four.begin() + 960, 0), 960);
  EXPECT_EQ(std::count(four.begin() + 960, four.end(), 7), 320);
  std::vector<int16_t> four_out(1280, 7);
  RuvoBandSplitter_Synthesis(splitter, loud.data(), 1280, four_out.data());
  EXPECT_EQ(std::count(four_out.begin(), four_out.end(), 0), 1280);
  // A second four-band frame adds no log line.
  RuvoBandSplitter_Analysis(splitter, loud.data(), 1280, four.data());
  EXPECT_EQ(log.TextsContaining("too many bands").size(), 1u);

  // A bank that cannot be made: silent bands, then synthesis finds none.
  {
    tamrel::test::ScopedRuvoAllocationFailure failure(1);
    std::fill(bands.begin(), bands.end(), 7);
    // The length changes from 1280 to 640, so analysis tries to make a new bank, and the
    // allocation failure leaves none. The two band slots become silence.
    RuvoBandSplitter_Analysis(splitter, loud.data(), 640, bands.data());
  }
  EXPECT_EQ(std::count(bands.begin(), bands.begin() + 640, 0), 640);
  EXPECT_EQ(bands[640], 7);
  EXPECT_EQ(log.TextsContaining("no filter bank").size(), 1u);
  std::fill(out.begin(), out.end(), 7);
  // With no bank, synthesis writes silence. This falls under the kind logged at the start, so no
  // new line appears.
  RuvoBandSplitter_Synthesis(splitter, bands.data(), 640, out.data());
  EXPECT_EQ(std::count(out.begin(), out.begin() + 640, 0), 640);
  RuvoBandSplitter_Free(splitter);

  // Calls with a null splitter return at once and touch neither buffer.
  RuvoBandSplitter_Analysis(nullptr, loud.data(), 640, bands.data());
  RuvoBandSplitter_Synthesis(nullptr, bands.data(), 640, out.data());
  RuvoBandSplitter_Free(nullptr);
  EXPECT_EQ(RuvoBandSplitter_Create(0), nullptr);
}

TEST(RuvoBandSplitterTest, CreationFailuresAreHandledAndFramesAllocateNothing) {
  tamrel::test::ExpectEveryAllocationFailureHandled([] {
    RuvoBandSplitter* made = RuvoBandSplitter_Create(kSplitBand);
    RuvoBandSplitter_Free(made);
    return made != nullptr;
  });
  // 2 and 3 bands with frames of 640 and 960.
  for (size_t count : {2u, 3u}) {
    tamrel::test::ExpectEveryAllocationFailureHandled([count] {
      RuvoSplittingFilter* made = RuvoSplittingFilter_Create(1, count, count * 320, 320);
      RuvoSplittingFilter_Free(made);
      return made != nullptr;
    });
  }
  // Shapes beyond the stack buffers are refused.
  EXPECT_EQ(RuvoSplittingFilter_Create(1, 2, 700, 320), nullptr);
  EXPECT_EQ(RuvoSplittingFilter_Create(1, 3, 1200, 400), nullptr);
  EXPECT_EQ(RuvoSplittingFilter_Create(1, 3, 960, 321), nullptr);

  RuvoBandSplitter* splitter = RuvoBandSplitter_Create(kSplitBand);
  ASSERT_NE(splitter, nullptr);
  const std::vector<int16_t> frame(960, 100);
  std::vector<int16_t> bands(960), out(960);
  // This first analysis makes the bank outside the measured block. The five frames after it
  // measure only steady-state work, which must allocate nothing.
  RuvoBandSplitter_Analysis(splitter, frame.data(), 960, bands.data());
  EXPECT_EQ(tamrel::test::RuvoAllocationsDuring([&] {
              for (int i = 0; i < 5; ++i) {
                RuvoBandSplitter_Analysis(splitter, frame.data(), 960, bands.data());
                RuvoBandSplitter_Synthesis(splitter, bands.data(), 960, out.data());
              }
            }),
            0u);
  RuvoBandSplitter_Free(splitter);
}

}  // namespace
