// Cancellation by the three linear echo filter types on the kit's echo
// scenarios, next to SpeexDSP's canceller on the same signals.
#include <math.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/aecns/linear_filter_amdf.h"
#include "src/aecns/linear_filter_mdf.h"
#include "src/aecns/linear_filter_two_path.h"
#include "testing/dsp/echo_path.h"
#include "testing/dsp/echo_scenario.h"
#include "testing/dsp/reference_speex_echo.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

// One filter of any type behind the same three calls.
class AnyLinearFilter {
 public:
  AnyLinearFilter(int type, int rate) : block_(BlockFor(type, rate)) {
    if (type == 1)
      amdf_ = RuvoLinearFilterAmdf_Create(block_);
    else if (type == 0)
      mdf_ = RuvoLinearFilterMdf_Create(block_, rate);
    else
      two_path_ = RuvoLinearFilterTwoPath_Create(block_, rate);
  }
  ~AnyLinearFilter() {
    RuvoLinearFilterAmdf_Free(amdf_);
    RuvoLinearFilterMdf_Free(mdf_);
    RuvoLinearFilterTwoPath_Free(two_path_);
  }
  AnyLinearFilter(const AnyLinearFilter&) = delete;
  AnyLinearFilter& operator=(const AnyLinearFilter&) = delete;

  static int BlockFor(int type, int rate) { return type == 1 ? rate / 200 : rate / 250; }
  int block() const { return block_; }

  // Whole blocks of near and far from `from` to `to` into error and echo.
  void Run(const std::vector<float>& near, const std::vector<float>& far, size_t from, size_t to,
           std::vector<float>& error, std::vector<float>& echo) {
    for (size_t at = from; at + block_ <= to; at += block_) {
      if (amdf_)
        RuvoLinearFilterAmdf_Process(amdf_, &near[at], &far[at], &error[at], &echo[at], block_);
      else if (mdf_)
        RuvoLinearFilterMdf_Process(mdf_, &near[at], &far[at], &error[at], &echo[at], block_);
      else
        RuvoLinearFilterTwoPath_Process(two_path_, &near[at], &far[at], &error[at], &echo[at],
                                        block_);
    }
  }
  int Delay() const {
    return amdf_ ? RuvoLinearFilterAmdf_GetDelay(amdf_)
                 : mdf_ ? RuvoLinearFilterMdf_GetDelay(mdf_)
                        : RuvoLinearFilterTwoPath_GetDelay(two_path_);
  }

 private:
  int block_;
  RuvoLinearFilterAmdf* amdf_ = nullptr;
  RuvoLinearFilterMdf* mdf_ = nullptr;
  RuvoLinearFilterTwoPath* two_path_ = nullptr;
};

EchoScenarioOptions CancellationScenario(int rate, EchoFarKind far) {
  EchoScenarioOptions o;
  o.rate = rate;
  o.far = far;
  o.delay_ms = 20.0;
  o.tail_ms = 40.0;
  // A microphone's own noise floor. Where the speech-like far end is faint
  // (above its formants, and above 8 kHz at 32 kHz) the weights hold little
  // but noise, which the delay must see past.
  o.near_noise = true;
  o.near_noise_dbfs = -70.0;
  return o;
}

const char* FarName(EchoFarKind far) {
  return far == EchoFarKind::kWhite ? "white" : "speech-like";
}

struct CancellationCase {
  int type;
  int rate;
  EchoFarKind far;
  double erle_floor_db;  // the first run's figure less 2 dB
  // When the steady state is measured: type 2 adapts every partition with
  // an equal share of the step, so on speech it takes longer than 5 s.
  double seconds = 8.0;
  double steady_from = 5.0;
};

class LinearFilterCancellationTest : public ::testing::TestWithParam<CancellationCase> {};

TEST_P(LinearFilterCancellationTest, CancelsAKnownEchoAndFindsItsDelay) {
  const CancellationCase& c = GetParam();
  EchoScenarioOptions o = CancellationScenario(c.rate, c.far);
  o.seconds = c.seconds;
  const EchoScenario s = MakeEchoScenario(o);
  AnyLinearFilter filter(c.type, c.rate);
  std::vector<float> error(s.near.size()), echo(s.near.size());
  filter.Run(s.near, s.far, 0, s.near.size(), error, echo);
  SpeexEchoRunner speex(c.rate, 100);
  const std::vector<float> speex_out = speex.Run(s.near, s.far);
  const size_t from = static_cast<size_t>(c.steady_from * c.rate);
  const double ours = EchoReturnLossEnhancement(s.near, error, from);
  const double peer = EchoReturnLossEnhancement(s.near, speex_out, from);
  std::printf("type %d, %s at %d Hz: ERLE after %.0f s %.1f dB, SpeexDSP %.1f dB, delay %d (bulk %d)\n",
              c.type, FarName(c.far), c.rate, c.steady_from, ours, peer, filter.Delay(),
              s.delay_samples);
  EXPECT_GE(ours, 20.0);
  EXPECT_GE(ours, c.erle_floor_db);
  // The speech-like far end ends in a pause: the delay found while it spoke
  // holds.
  EXPECT_NEAR(s.delay_samples, filter.Delay(), filter.block());
}

std::vector<CancellationCase> AllCancellationCases() {
  // Floors per type, rate and far end: white 16 k, speech 16 k, white 32 k,
  // speech 32 k.
  const double floors[3][4] = {
      {39.2, 28.8, 41.0, 26.8}, {41.2, 37.0, 43.0, 34.0}, {41.1, 42.3, 41.3, 39.6}};
  std::vector<CancellationCase> cases;
  for (int type : {0, 1, 2}) {
    int i = 0;
    for (int rate : {16000, 32000}) {
      for (EchoFarKind far : {EchoFarKind::kWhite, EchoFarKind::kSpeechLike}) {
        cases.push_back({type, rate, far, floors[type][i++]});
        if (type == 2 && far == EchoFarKind::kSpeechLike) {
          cases.back().seconds = 20.0;
          cases.back().steady_from = 15.0;
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, LinearFilterCancellationTest,
                         ::testing::ValuesIn(AllCancellationCases()), [](const auto& info) {
                           return "Type" + std::to_string(info.param.type) +
                                  (info.param.far == EchoFarKind::kWhite ? "White" : "SpeechLike") +
                                  std::to_string(info.param.rate);
                         });

// ERLE over [from, to) samples.
double WindowErle(const std::vector<float>& near, const std::vector<float>& error, size_t from,
                  size_t to) {
  const std::vector<float> n(near.begin() + from, near.begin() + to);
  const std::vector<float> e(error.begin() + from, error.begin() + to);
  return EchoReturnLossEnhancement(n, e, 0);
}

// Bounds from the first run: the recovery time plus 1.5 s, the speech loss
// plus 0.5 dB.
struct TrackingCase {
  int type;
  int rate;
  double recovery_bound_s;
  double speech_loss_bound_db;
};

class LinearFilterTrackingTest : public ::testing::TestWithParam<TrackingCase> {};

TEST_P(LinearFilterTrackingTest, FollowsAnEchoPathChange) {
  const TrackingCase& c = GetParam();
  SignalRandom random(21);
  const size_t n = static_cast<size_t>(15 * c.rate);
  const size_t swap = static_cast<size_t>(5 * c.rate);
  const std::vector<float> far = WhiteNoise(random, n, DbfsToAmplitude(-20.0));
  const EchoPath before(random, c.rate, 20.0, 40.0, 6.0);
  const EchoPath after(random, c.rate, 30.0, 40.0, 6.0);
  const std::vector<float> echo_before = before.Apply(far);
  const std::vector<float> echo_after = after.Apply(far);
  const std::vector<float> noise = WhiteNoise(random, n, DbfsToAmplitude(-70.0));
  std::vector<float> near(n);
  for (size_t i = 0; i < n; ++i)
    near[i] = (i < swap ? echo_before[i] : echo_after[i]) + noise[i];
  AnyLinearFilter filter(c.type, c.rate);
  std::vector<float> error(n), echo(n);
  filter.Run(near, far, 0, n, error, echo);
  const size_t second = static_cast<size_t>(c.rate);
  const double earlier = WindowErle(near, error, swap - second, swap);
  double recovered_after = -1.0;
  const size_t step = second / 10;
  for (size_t at = swap; at + step <= n && recovered_after < 0.0; at += step) {
    if (WindowErle(near, error, at, at + step) >= earlier - 3.0)
      recovered_after = static_cast<double>(at + step - swap) / c.rate;
  }
  std::printf("type %d at %d Hz: ERLE %.1f dB before the echo path changed, back within 3 dB "
              "after %.1f s\n",
              c.type, c.rate, earlier, recovered_after);
  EXPECT_GE(recovered_after, 0.0);
  EXPECT_LE(recovered_after, c.recovery_bound_s);
}

// Near-end speech from 8 s on, as loud as the echo: how much lower the
// error output comes out than the speech alone, dB.
double DoubleTalkSpeechLossDb(int type, int rate) {
  EchoScenarioOptions o = CancellationScenario(rate, EchoFarKind::kSpeechLike);
  o.seconds = 12.0;
  EchoScenario s = MakeEchoScenario(o);
  SignalRandom random(33);
  const size_t start = static_cast<size_t>(8 * rate);
  std::vector<float> talk = SpeechLike(random, rate, s.near.size() - start, -26.0);
  for (size_t i = 0; i < talk.size(); ++i)
    s.near[start + i] += talk[i];
  AnyLinearFilter filter(type, rate);
  std::vector<float> error(s.near.size()), echo(s.near.size());
  filter.Run(s.near, s.far, 0, s.near.size(), error, echo);
  // The near speech against what of it reaches the error output.
  double talk_energy = 0.0, out_energy = 0.0;
  for (size_t i = 0; i < talk.size() && start + i < error.size(); ++i) {
    talk_energy += static_cast<double>(talk[i]) * talk[i];
    out_energy += static_cast<double>(error[start + i]) * error[start + i];
  }
  const double loss = 10.0 * log10(talk_energy / out_energy);
  std::printf("type %d at %d Hz: near speech in double talk loses %.2f dB\n", type, rate, loss);
  return loss;
}

TEST_P(LinearFilterTrackingTest, KeepsNearSpeechThroughDoubleTalk) {
  const TrackingCase& c = GetParam();
  EXPECT_LE(DoubleTalkSpeechLossDb(c.type, c.rate), c.speech_loss_bound_db);
}

INSTANTIATE_TEST_SUITE_P(Types, LinearFilterTrackingTest,
                         ::testing::Values(TrackingCase{0, 16000, 8.3, 0.1},
                                           TrackingCase{0, 32000, 9.2, 0.14},
                                           TrackingCase{2, 16000, 8.1, 0.32},
                                           TrackingCase{2, 32000, 4.3, 0.36}),
                         [](const auto& info) {
                           return "Type" + std::to_string(info.param.type) + "At" +
                                  std::to_string(info.param.rate);
                         });

// Type 1 updates its weights with the block's own error, by a gain that the
// smoothed error power holds down only as the talk raises it (its smoothing
// lags the onset by some 50 blocks), and outputs the error filtered with the
// updated weights: the talk comes out scaled by one minus that gain where the
// far end is strong, and the update carries some of it into the weights. No
// double-talk hold stops either, so type 1 keeps less of the near speech than
// types 0 and 2. Bounds: the first run's loss plus 0.5 dB.
struct DoubleTalkLossCase {
  int rate;
  double speech_loss_bound_db;
};

class LinearFilterAmdfDoubleTalkTest : public ::testing::TestWithParam<DoubleTalkLossCase> {};

TEST_P(LinearFilterAmdfDoubleTalkTest, LosesTheNearSpeechItsOwnUpdateTakes) {
  EXPECT_LE(DoubleTalkSpeechLossDb(1, GetParam().rate), GetParam().speech_loss_bound_db);
}

INSTANTIATE_TEST_SUITE_P(Type1, LinearFilterAmdfDoubleTalkTest,
                         ::testing::Values(DoubleTalkLossCase{16000, 1.76},
                                           DoubleTalkLossCase{32000, 2.11}),
                         [](const auto& info) { return "At" + std::to_string(info.param.rate); });

}  // namespace
}  // namespace tamrel::test
