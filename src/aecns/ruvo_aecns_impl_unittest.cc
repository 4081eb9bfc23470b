/*
 * Unit tests for the echo-cancellation and noise-suppression core. They build cores for each rate
 * mode (use_32k) and linear filter type, then drive frames either through block_process_lowband,
 * using CoreFrameFeeder, or through RuvoAecAnsCore_Process at the caller's rate, and check fields
 * of the core and its post-processor. Fake AI filters share a probe with the test, so calls
 * forwarded by the core can be read even after the core takes ownership of the filter. Helpers
 * build delayed-echo signals, slice the post-processor's newest input frame, and read linear
 * filter weight energy and delay for whichever of the three filter types the core holds.
 */
#include "src/aecns/ruvo_aecns_impl.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/aecns/linear_filter_two_path_internal.h"
#include "src/aecns/post_processor_internal.h"
#include "src/aecns/residual_echo_estimator_internal.h"
#include "src/aecns/ruvo_aecns_impl_internal.h"
#include "src/common/ruvo_math.h"
#include "testing/dsp/fake_ai_filters.h"
#include "testing/dsp/ruvo_allocations.h"
#include "testing/dsp/ruvo_log_capture.h"
#include "testing/dsp/ruvo_scoped.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {
namespace {

using ScopedCore = RuvoScoped<RuvoAecAnsCore, RuvoAecAnsCore_Free>;

// Wraps RuvoAecAnsCore_Create so the core is freed when the holder leaves scope. An unsupported
// type gives an empty holder, which the mode test checks with ASSERT_NE before touching fields.
ScopedCore MakeCore(bool use_32k, int type) {
  return ScopedCore(RuvoAecAnsCore_Create(use_32k, type));
}

// A core with echo cancellation on at `nlp_level`.
ScopedCore MakeCancellingCore(bool use_32k, int type, int nlp_level) {
  ScopedCore core = MakeCore(use_32k, type);
  // CountFrame only advances frame_count while this is on (see
  // CountsFramesOnlyWhileEchoCancellationIsOn), so every framed test that wants a frame clock
  // starts here.
  RuvoAecAnsCore_SetAecEnable(core.get(), 1);
  RuvoAecAnsCore_SetNlpLevel(core.get(), nlp_level);
  return core;
}

// White noise at −20 dBFS as the far end, and its echo at half its level
// `delay` samples later as the near end.
struct CoreEchoSignals {
  std::vector<float> far, near;
};

// The first `delay` near samples stay zero and each later one is half the far sample `delay` back.
// For example, with delay 480, near[480] = 0.5 * far[0]. The seed picks the noise, so a test
// always gets the same signals.
CoreEchoSignals MakeCoreEcho(uint64_t seed, size_t samples, size_t delay) {
  SignalRandom random(seed);
  CoreEchoSignals s{WhiteNoise(random, samples, DbfsToAmplitude(-20.0)),
                    std::vector<float>(samples, 0.0f)};
  for (size_t i = delay; i < samples; ++i)
    s.near[i] = 0.5f * s.far[i - delay];
  return s;
}

// A fake filter of `kind` with its probe; `filter` is handed to a core,
// which owns it from then on.
struct CoreFakeFilter {
  std::shared_ptr<FakeAiFilterProbe> probe;
  void* filter;
};

// The fake and the test share the probe, so calls, enable state and destruction count stay
// readable after release() gives up the raw pointer. Whoever accepts `filter` must free it: the
// core when it takes the filter, or the test when a slot is refused. Every kind other than kAiec
// and kAinsDccrn gets a plain AI noise suppressor fake.
CoreFakeFilter MakeCoreFake(FakeAiFilterKind kind) {
  auto probe = std::make_shared<FakeAiFilterProbe>(kind);
  switch (kind) {
    case FakeAiFilterKind::kAiec:
      return {probe, MakeFakeAiecFilter(probe).release()};
    case FakeAiFilterKind::kAinsDccrn:
      return {probe, MakeFakeAinsDccrnFilter(probe).release()};
    default:
      return {probe, MakeFakeAinsFilter(probe).release()};
  }
}

// The last n samples the post-processor received of one of its inputs.
std::vector<float> PpLastFrame(const RuvoFloatVector& buffer, const RuvoPostProcessor* pp) {
  // The buffer's meaningful span is its first fft_size samples, with the newest frame at the end.
  // So the last frame_size samples before fft_size are the frame handed to the post-processor by
  // the most recent call.
  const float* end = buffer.data + pp->fft_size;
  return std::vector<float>(end - pp->frame_size, end);
}

// Exact comparison with zero: any nonzero sample, however tiny, counts as sound. The silence
// checks depend on this.
bool AllZero(const std::vector<float>& x) {
  for (float v : x) {
    if (v != 0.0f)
      return false;
  }
  return true;
}

// The energy of the linear filter's (background) weights.
double CoreFilterWeightEnergy(const RuvoAecAnsCore* core) {
  // Exactly one of mdf, amdf and two_path is non-null, depending on the type chosen at creation
  // (checked in StartsWithTheRatesBlocksRingsAndFilterOfItsMode), so the first non-null one
  // decides. Reset and a delay change must bring this value back to 0.0.
  if (core->mdf)
    return RuvoLinearFilterMdf_GetWeightEnergy(core->mdf);
  if (core->amdf)
    return RuvoLinearFilterAmdf_GetWeightEnergy(core->amdf);
  // The two-path filter has no energy getter, so its complex weights are summed directly as re² +
  // im² over every partition and bin.
  const RuvoLinearFilterTwoPath* f = core->two_path;
  double energy = 0.0;
  for (int k = 0; k < f->num_partitions; ++k) {
    for (int b = 0; b < f->num_bins; ++b)
      energy += f->weights[k].re[b] * f->weights[k].re[b] + f->weights[k].im[b] * f->weights[k].im[b];
  }
  return energy;
}

// Feeds frames of near and far end through block_process_lowband, counting
// each frame first as the processing handle does.
class CoreFrameFeeder {
 public:
  // out_ is sized once here and reused for every frame, so Frame itself allocates nothing.
  // FramesAllocateNothing depends on this.
  CoreFrameFeeder(RuvoAecAnsCore* core, int n) : core_(core), n_(n), out_(n) {}

  void Frame(const float* near, const float* far) {
    // Counting comes before processing, in the order the processing handle uses. Echo-start frames
    // and log timestamps are read from frame_count, so a frame processed uncounted would shift
    // them.
    RuvoAecAnsCore_CountFrame(core_);
    block_process_lowband(core_, near, far, out_.data(), n_);
  }

  const std::vector<float>& out() const { return out_; }

 private:
  RuvoAecAnsCore* core_;
  int n_;
  std::vector<float> out_;
};

// For every rate mode and each type 0 to 2, the lambda reports whether creation succeeded and
// frees whatever was built. The helper's returned count must exceed 30 for each mode and type.
TEST(RuvoAecAnsCoreTest, CreationRefusesOtherFilterTypesAndHandlesEveryAllocationFailure) {
  for (bool use_32k : {false, true}) {
    for (int type : {0, 1, 2}) {
      EXPECT_GT(ExpectEveryAllocationFailureHandled([use_32k, type] {
                  RuvoAecAnsCore* core = RuvoAecAnsCore_Create(use_32k, type);
                  RuvoAecAnsCore_Free(core);
                  return core != nullptr;
                }),
                30u)
          << use_32k << type;
    }
    // Only types 0, 1 and 2 name a linear filter. Anything else, negative or above, gives no core.
    for (int type : {-1, 3, 5})
      EXPECT_EQ(nullptr, RuvoAecAnsCore_Create(use_32k, type)) << type;
  }

  // NULL is ignored everywhere; getters leave their outputs.
  RuvoAecAnsCore_Free(nullptr);
  RuvoAecAnsCore_Reset(nullptr);
  RuvoAecAnsCore_CountFrame(nullptr);
  RuvoAecAnsCore_SetNlpLevel(nullptr, 2);
  RuvoAecAnsCore_SetAinsType(nullptr, 8);
  RuvoAecAnsCore_SetDelayChangedState(nullptr, 1);
  RuvoAecAnsCore_SetDelayJitterState(nullptr, 1);
  RuvoAecAnsCore_MarkFarendActive(nullptr, 1);
  RuvoAecAnsCore_SetAiFilter(nullptr, 1, nullptr);
  // Zeroed 320-sample buffers let block_process_lowband be called with a null core without reading
  // uninitialised memory.
  float in[320] = {}, out[320] = {};
  block_process_lowband(nullptr, in, in, out, 320);
  // Sentinels: every getter is given a null core, and these must still hold 7 afterwards to prove
  // nothing was written.
  int value = 7;
  float threshold = 7.0f;
  RuvoAecAnsCore_GetAecEnable(nullptr, &value);
  RuvoAecAnsCore_GetNlpLevel(nullptr, &value);
  RuvoAecAnsCore_GetConvergenceMute(nullptr, &value);
  RuvoAecAnsCore_GetComfortNoiseFloor(nullptr, &value);
  RuvoAecAnsCore_GetFarFieldThreshold(nullptr, &threshold);
  EXPECT_EQ(7, value);
  EXPECT_EQ(7.0f, threshold);
}

TEST(RuvoAecAnsCoreTest, StartsWithTheRatesBlocksRingsAndFilterOfItsMode) {
  struct Case {
    bool use_32k;
    int type;
    int band_rate, block_size, frame_size, far_capacity, top_capacity;
  };
  // The far ring capacities are 1.5 times the band rate (72000 = 1.5 × 48000 and 48000 = 1.5 ×
  // 32000), and the top band ring holds a tenth of it. Type 1 uses larger blocks (80 and 160) than
  // types 0 and 2.
  const Case kCases[] = {
      {false, 0, 48000, 64, 320, 72000, 4800},  {false, 1, 48000, 80, 320, 72000, 4800},
      {false, 2, 48000, 64, 320, 72000, 4800},  {true, 0, 32000, 128, 640, 48000, 3200},
      {true, 1, 32000, 160, 640, 48000, 3200},  {true, 2, 32000, 128, 640, 48000, 3200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.use_32k << " type " << c.type);
    ScopedCore core = MakeCore(c.use_32k, c.type);
    ASSERT_NE(nullptr, core);
    EXPECT_EQ(c.band_rate, core->band_rate);
    EXPECT_EQ(c.block_size, core->block_size);
    EXPECT_EQ(c.type, core->linear_filter_type);
    EXPECT_EQ(c.type == 0, core->mdf != nullptr);
    EXPECT_EQ(c.type == 1, core->amdf != nullptr);
    EXPECT_EQ(c.type == 2, core->two_path != nullptr);
    EXPECT_EQ(0u, RuvoRingBuffer_AvailableRead(core->far_ring));
    EXPECT_EQ(static_cast<size_t>(c.far_capacity), RuvoRingBuffer_AvailableWrite(core->far_ring));
    // The top band ring starts with 192 samples already readable. That is the lag the upper bands
    // show in BypassedUpperBandsComeOutUnchangedAndTheTopBandLags.
    EXPECT_EQ(192u, RuvoRingBuffer_AvailableRead(core->top_band_ring));
    EXPECT_EQ(static_cast<size_t>(c.top_capacity - 192),
              RuvoRingBuffer_AvailableWrite(core->top_band_ring));
    EXPECT_EQ(c.frame_size, core->post_processor->frame_size);
    // Frames are 20 ms: 320 × 50 = 16000 and 640 × 50 = 32000.
    EXPECT_EQ(c.frame_size * 50, core->post_processor->sample_rate);
    EXPECT_EQ(c.type, core->post_processor->linear_filter_type);
    EXPECT_EQ(0, core->frame_count);
    EXPECT_EQ(-1, core->echo_start_frame);
    EXPECT_EQ(0, core->aec_enable);
    EXPECT_EQ(-1, core->nlp_level);
    EXPECT_EQ(-1, core->ains_type);
    EXPECT_EQ(0, core->standby);
  }
}

// A count made before echo cancellation is switched on is dropped, not saved up.
TEST(RuvoAecAnsCoreTest, CountsFramesOnlyWhileEchoCancellationIsOn) {
  ScopedCore core = MakeCore(false, 1);
  RuvoAecAnsCore_CountFrame(core.get());
  EXPECT_EQ(0, core->frame_count);
  RuvoAecAnsCore_SetAecEnable(core.get(), 1);
  RuvoAecAnsCore_CountFrame(core.get());
  RuvoAecAnsCore_CountFrame(core.get());
  EXPECT_EQ(2, core->frame_count);
  // Starting at INT32_MAX shows that the counter saturates instead of wrapping to a negative frame
  // number.
  core->frame_count = INT32_MAX;
  RuvoAecAnsCore_CountFrame(core.get());
  EXPECT_EQ(INT32_MAX, core->frame_count);
}

TEST(RuvoAecAnsCoreTest, ResetReturnsTheSignalPathToItsStartAndKeepsTheConfiguration) {
  for (int type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    ScopedCore core = MakeCore(false, type);
    RuvoAecAnsCore* c = core.get();
    std::vector<CoreFakeFilter> ains;
    // Fills every AI noise suppressor slot with a fake so the test can check that Reset reaches
    // each one.
    for (int p = 0; p < RUVO_AECNS_AINS_PROCESSORS; ++p) {
      ains.push_back(MakeCoreFake(FakeAiFilterKind::kAins));
      RuvoAecAnsCore_SetAinsFilter(c, static_cast<RuvoAecAnsCoreAinsProcessor>(p),
                                   ains.back().filter);
    }
    RuvoAecAnsCore_SetAecEnable(c, 1);
    RuvoAecAnsCore_SetNlpLevel(c, 1);
    RuvoAecAnsCore_SetAinsType(c, 7);
    RuvoAecAnsCore_SetConvergenceMute(c, 1);
    RuvoAecAnsCore_SetAiecAmdf(c, 1);
    RuvoAecAnsCore_SetStandby(c, 1);

    // Twelve frames of echo delayed 480 samples move the activity score, echo start and applied
    // filter delay away from their start values before Reset.
    const CoreEchoSignals echo = MakeCoreEcho(11, 320 * 12, 480);
    CoreFrameFeeder feeder(c, 320);
    for (int f = 0; f < 12; ++f)
      feeder.Frame(&echo.near[320 * f], &echo.far[320 * f]);
    // The frames alone leave these fields alone, so they are set by hand to show that Reset clears
    // them too.
    core->delay_jitter_state = 1;
    core->convergence_mute_state = 1;
    core->input_rate = 48000;
    ASSERT_EQ(12, core->frame_count);
    ASSERT_GT(core->farend_activity_score, 0.0f);
    ASSERT_GE(core->echo_start_frame, 0);
    ASSERT_NE(0, core->applied_filter_delay);
    // Clearing the probes' call logs means the later CallCount sees only calls made by Reset, so
    // exactly one Reset per filter is expected.
    for (const CoreFakeFilter& f : ains)
      f.probe->ClearCalls();

    RuvoAecAnsCore_Reset(c);
    EXPECT_EQ(0, core->frame_count);
    EXPECT_EQ(-1, core->echo_start_frame);
    EXPECT_EQ(0.0f, core->farend_activity_score);
    EXPECT_EQ(0, core->farend_activity->latched);
    EXPECT_EQ(0, core->convergence_mute_state);
    EXPECT_EQ(0, core->delay_jitter_state);
    EXPECT_EQ(0, core->input_rate);
    EXPECT_EQ(0, core->applied_filter_delay);
    EXPECT_EQ(0u, RuvoRingBuffer_AvailableRead(core->far_ring));
    EXPECT_EQ(192u, RuvoRingBuffer_AvailableRead(core->top_band_ring));
    EXPECT_EQ(0, core->post_processor->frame_count);
    // The linear filter weights go back to all zeros, whichever of the three filter types is in
    // use.
    EXPECT_EQ(0.0, CoreFilterWeightEnergy(c));
    for (const CoreFakeFilter& f : ains)
      EXPECT_EQ(1, f.probe->CallCount("Reset"));
    // The configuration stays.
    EXPECT_EQ(1, core->aec_enable);
    EXPECT_EQ(1, core->nlp_level);
    EXPECT_EQ(7, core->ains_type);
    EXPECT_EQ(1, core->convergence_mute_enable);
    EXPECT_EQ(1, core->aiec_amdf);
    EXPECT_EQ(1, core->standby);
  }
}

TEST(RuvoAecAnsCoreTest, AinsTypeEnablesItsSuppressorOnly) {
  struct Case {
    int type;
    int percepnet, df2_asr, meeting;
  };
  // Type 6 enables the percepnet slot, 7 the DF2 ASR slot and 8 the meeting slot. Any other value,
  // such as 5 or -1, leaves all three disabled. Each case runs on the same core, so a later type
  // must also turn off the one enabled before it.
  const Case kCases[] = {{6, 1, 0, 0}, {7, 0, 1, 0}, {8, 0, 0, 1}, {5, 0, 0, 0}, {-1, 0, 0, 0}};
  ScopedCore core = MakeCore(true, 0);
  std::vector<CoreFakeFilter> ains;
  for (int p = 0; p < RUVO_AECNS_AINS_PROCESSORS; ++p) {
    ains.push_back(MakeCoreFake(FakeAiFilterKind::kAins));
    RuvoAecAnsCore_SetAinsFilter(core.get(), static_cast<RuvoAecAnsCoreAinsProcessor>(p),
                                 ains.back().filter);
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    RuvoAecAnsCore_SetAinsType(core.get(), c.type);
    EXPECT_EQ(c.type, core->ains_type);
    // The type is copied into the post-processor as well as stored on the core.
    EXPECT_EQ(c.type, core->post_processor->ains_type);
    EXPECT_EQ(c.percepnet, ains[RUVO_AECNS_AINS_PERCEPNET].probe->enabled());
    EXPECT_EQ(c.df2_asr, ains[RUVO_AECNS_AINS_DF2_ASR].probe->enabled());
    EXPECT_EQ(c.meeting, ains[RUVO_AECNS_AINS_DF2_MEETING].probe->enabled());
  }
}

TEST(RuvoAecAnsCoreTest, ModelPathsAndHintsReachTheirFilters) {
  ScopedCore core = MakeCore(false, 1);
  RuvoAecAnsCore* c = core.get();
  std::vector<CoreFakeFilter> ains;
  for (int p = 0; p < RUVO_AECNS_AINS_PROCESSORS; ++p) {
    ains.push_back(MakeCoreFake(FakeAiFilterKind::kAins));
    RuvoAecAnsCore_SetAinsFilter(c, static_cast<RuvoAecAnsCoreAinsProcessor>(p),
                                 ains.back().filter);
  }
  CoreFakeFilter dccrn = MakeCoreFake(FakeAiFilterKind::kAinsDccrn);
  // The DCCRN model goes into the dedicated AI filter slot, not into one of the suppressor slots.
  RuvoAecAnsCore_SetAiFilter(c, RUVO_AECNS_AI_FILTER_DCCRN_SLOT, dccrn.filter);

  RuvoAecAnsCore_SetPercepnetModel(c, "percepnet");
  RuvoAecAnsCore_SetDf2AsrModel(c, "asr weights", "asr graph");
  RuvoAecAnsCore_SetDf2MeetingModel(c, "meeting weights", "meeting graph");
  RuvoAecAnsCore_SetDccrnModel(c, "dccrn weights", "dccrn graph");
  RuvoAecAnsCore_SetWeakSuppress(c, 1);
  RuvoAecAnsCore_SetMusicProbability(c, 0.25f);
  // The percepnet model takes a single path, and its second text arrives empty. The DF2 models
  // take a weights path and a graph path.
  const std::vector<std::vector<std::string>> kPaths = {
      {"percepnet", ""}, {"asr weights", "asr graph"}, {"meeting weights", "meeting graph"}};
  for (int p = 0; p < RUVO_AECNS_AINS_PROCESSORS; ++p) {
    SCOPED_TRACE(p);
    const std::vector<FakeAiFilterCall> calls = ains[p].probe->calls();
    ASSERT_EQ(1, ains[p].probe->CallCount("SetModelFilePath"));
    for (const FakeAiFilterCall& call : calls) {
      if (call.operation == "SetModelFilePath") {
        EXPECT_EQ(kPaths[p], call.texts);
      }
    }
    // Weak suppression and the music probability are hints for the meeting
    // suppressor only.
    const bool meeting = p == RUVO_AECNS_AINS_DF2_MEETING;
    EXPECT_EQ(meeting ? 1 : 0, ains[p].probe->CallCount("SetWeakSuppress"));
    EXPECT_EQ(meeting ? 1 : 0, ains[p].probe->CallCount("SetMusicProbability"));
  }
  EXPECT_EQ(1, ains[RUVO_AECNS_AINS_DF2_MEETING].probe->weak_suppress());
  EXPECT_EQ(1, core->post_processor->weak_suppress);
  ASSERT_EQ(1, dccrn.probe->CallCount("SetModelFilePath"));
  for (const FakeAiFilterCall& call : dccrn.probe->calls()) {
    if (call.operation == "SetModelFilePath") {
      EXPECT_EQ((std::vector<std::string>{"dccrn weights", "dccrn graph"}), call.texts);
    }
  }

  // The far-field threshold lives in the DCCRN filter.
  RuvoAecAnsCore_SetFarFieldThreshold(c, 0.625f);
  float threshold = 0.0f;
  RuvoAecAnsCore_GetFarFieldThreshold(c, &threshold);
  EXPECT_EQ(0.625f, threshold);
}

// The slot and the model version do not match one to one. For example, a model set with version 0
// reaches the filter in slot 2, and version 2 reaches slot 3.
TEST(RuvoAecAnsCoreTest, AiFilterSlotsFollowTheRequestOrder) {
  // Slot, and an echo-cancellation version whose model lives there.
  struct Case {
    int slot;
    int version;
  };
  const Case kCases[] = {{1, 1}, {2, 0}, {3, 2}, {4, 3}, {5, 5}, {6, 6}, {7, 7}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.slot);
    CoreFakeFilter aiec = MakeCoreFake(FakeAiFilterKind::kAiec);
    {
      ScopedCore core = MakeCore(false, 0);
      // The core takes ownership here. Once the scoped core is freed at the closing brace, the
      // probe must show exactly one destruction.
      RuvoAecAnsCore_SetAiFilter(core.get(), c.slot, aiec.filter);
      RuvoAecAnsCore_SetAiecModel(core.get(), "weights", "graph", c.version);
      // The version is also stored in the post-processor.
      EXPECT_EQ(c.version, core->post_processor->aiec_version);
      ASSERT_EQ(1, aiec.probe->CallCount("SetModelFilePath"));
      EXPECT_EQ((std::vector<std::string>{"weights", "graph"}), aiec.probe->calls().back().texts);
    }
    EXPECT_EQ(1, aiec.probe->destroyed_count());
  }

  // Slots outside 1 … 8 take nothing: the object stays the caller's.
  for (int slot : {0, 9}) {
    CoreFakeFilter aiec = MakeCoreFake(FakeAiFilterKind::kAiec);
    {
      ScopedCore core = MakeCore(false, 0);
      RuvoAecAnsCore_SetAiFilter(core.get(), slot, aiec.filter);
    }
    EXPECT_EQ(0, aiec.probe->destroyed_count()) << slot;
    // The core refused the object, so the test frees it. Otherwise it would leak and
    // destroyed_count would stay 0.
    delete static_cast<RuvoAiecFilter*>(aiec.filter);
  }
}

TEST(RuvoAecAnsCoreTest, SettersReachThePostProcessorAndGettersReadThemBack) {
  ScopedCore core = MakeCore(false, 2);
  RuvoAecAnsCore* c = core.get();
  RuvoPostProcessor* pp = core->post_processor;
  RuvoAecAnsCore_SetAecEnable(c, 1);
  RuvoAecAnsCore_SetConvergenceMute(c, 1);
  RuvoAecAnsCore_SetComfortNoiseFloor(c, 1);
  // NS level 2 shows up as mode 2 of the post-processor's noise estimator, read back below through
  // RuvoNoiseEstimator_GetMode.
  RuvoAecAnsCore_SetNsLevel(c, 2);
  RuvoAecAnsCore_SetAdaptiveAnsMode(c, 0);
  RuvoAecAnsCore_SetStandby(c, 1);
  RuvoAecAnsCore_SetAiecAmdf(c, 1);
  RuvoAecAnsCore_SetDelayState(c, 1);
  int aec = 0, mute = 0, comfort = 0, noise_mode = 0;
  RuvoAecAnsCore_GetAecEnable(c, &aec);
  RuvoAecAnsCore_GetConvergenceMute(c, &mute);
  RuvoAecAnsCore_GetComfortNoiseFloor(c, &comfort);
  RuvoNoiseEstimator_GetMode(pp->noise_1, &noise_mode);
  EXPECT_EQ(1, aec);
  EXPECT_EQ(1, mute);
  EXPECT_EQ(1, comfort);
  EXPECT_EQ(1, pp->comfort_noise_floor);
  EXPECT_EQ(2, noise_mode);
  EXPECT_EQ(0, pp->adaptive_ans_mode);
  EXPECT_EQ(1, core->standby);
  EXPECT_EQ(1, pp->standby);
  EXPECT_EQ(1, core->aiec_amdf);
  EXPECT_EQ(1, core->delay_state);
  // The mute switch is the core's; the post-processor gets decisions.
  EXPECT_EQ(0, pp->convergence_mute);

  // Without a DCCRN filter the threshold reading leaves its output.
  float threshold = 9.0f;
  RuvoAecAnsCore_GetFarFieldThreshold(c, &threshold);
  EXPECT_EQ(9.0f, threshold);
}

// Setting the NLP level again to its current value keeps the post-processor's state. A different
// value resets it (frame_count back to 0) and stores the new level.
TEST(RuvoAecAnsCoreTest, NlpLevelChangeResetsThePostProcessor) {
  ScopedCore core = MakeCancellingCore(false, 1, 1);
  RuvoAecAnsCore* c = core.get();
  RuvoPostProcessor* pp = core->post_processor;
  const std::vector<float> silence(320, 0.0f);
  CoreFrameFeeder feeder(c, 320);
  // One processed frame makes the post-processor's frame_count 1, so a reset becomes visible as 0.
  feeder.Frame(silence.data(), silence.data());
  ASSERT_EQ(1, pp->frame_count);

  RuvoAecAnsCore_SetNlpLevel(c, 1);
  EXPECT_EQ(1, pp->frame_count);
  RuvoAecAnsCore_SetNlpLevel(c, 3);
  EXPECT_EQ(0, pp->frame_count);
  EXPECT_EQ(3, pp->nlp_level);
  int level = 0;
  RuvoAecAnsCore_GetNlpLevel(c, &level);
  EXPECT_EQ(3, level);
}

TEST(RuvoAecAnsCoreTest, DelayChangeResetsOnlyTheLinearFilterAndLogsItsTime) {
  for (int type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    ScopedCore core = MakeCancellingCore(false, type, 1);
    RuvoAecAnsCore* c = core.get();
    // 250 frames (5 s at 20 ms) of echo delayed 160 samples let every filter type adapt to nonzero
    // weights.
    const CoreEchoSignals echo = MakeCoreEcho(5, 320 * 250, 160);
    CoreFrameFeeder feeder(c, 320);
    for (int f = 0; f < 250; ++f)
      feeder.Frame(&echo.near[320 * f], &echo.far[320 * f]);
    ASSERT_NE(0.0, CoreFilterWeightEnergy(c));
    const size_t far_buffered = RuvoRingBuffer_AvailableRead(core->far_ring);
    const int pp_frames = core->post_processor->frame_count;

    ScopedRuvoLogCapture log;
    // Only state 1 counts as a delay change. States 0 and 2 must neither reset nor log.
    RuvoAecAnsCore_SetDelayChangedState(c, 0);
    RuvoAecAnsCore_SetDelayChangedState(c, 2);
    EXPECT_TRUE(log.lines().empty());
    RuvoAecAnsCore_SetDelayChangedState(c, 1);
    ASSERT_EQ(1u, log.lines().size());
    // The timestamp is 250 frames × 20 ms = 5000 ms, taken from the frame count. The reset clears
    // only the linear filter: far samples already buffered and the post-processor's frame count
    // stay as they were.
    EXPECT_EQ(6, log.lines()[0].code);
    EXPECT_EQ("delay compenstate: pts 5000 ms, reset linear filter because of delay "
              "change/compensate",
              log.lines()[0].text);
    EXPECT_EQ(0.0, CoreFilterWeightEnergy(c));
    EXPECT_EQ(far_buffered, RuvoRingBuffer_AvailableRead(core->far_ring));
    EXPECT_EQ(pp_frames, core->post_processor->frame_count);
  }
}

TEST(RuvoAecAnsCoreTest, JitterCountsOnlyWhileBothEndsAreActive) {
  struct Case {
    int jitter, near_active, far_active, aiec_amdf, before;
    int after;
    const char* line;  // NULL: none
  };
  // Columns: requested jitter state, near and far activity in the post-processor, the aiec_amdf
  // flag, the state before, the state after, and the expected log line. Jitter starts only from
  // state 0, with state 1 requested, while the near end is active and either the far end is active
  // or aiec_amdf is set. While it runs, any request whose conditions fail stops it and logs the
  // stop, as in the last case, where the far end is inactive and aiec_amdf is 0.
  const Case kCases[] = {
      {1, 1, 0, 0, 0, 0, nullptr},
      {1, 1, 1, 0, 0, 1, "delay compenstate: pts 2460 ms, start delay jitter"},
      {1, 1, 0, 1, 0, 1, "delay compenstate: pts 2460 ms, start delay jitter"},
      {1, 0, 1, 1, 0, 0, nullptr},
      {1, 1, 1, 0, 1, 1, nullptr},
      {2, 1, 1, 1, 0, 0, nullptr},
      {0, 1, 1, 1, 1, 0, "delay compenstate: pts 2460 ms, stop delay jitter"},
      {1, 1, 0, 0, 1, 0, "delay compenstate: pts 2460 ms, stop delay jitter"},
  };
  ScopedCore core = MakeCore(false, 1);
  // Frame 123 × 20 ms gives the 2460 ms timestamp expected in every jitter log line.
  core->frame_count = 123;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.jitter << c.near_active << c.far_active << c.aiec_amdf
                                    << c.before);
    core->post_processor->near_end_active = c.near_active;
    core->post_processor->far_end_active = c.far_active;
    core->aiec_amdf = c.aiec_amdf;
    core->delay_jitter_state = c.before;
    ScopedRuvoLogCapture log;
    RuvoAecAnsCore_SetDelayJitterState(core.get(), c.jitter);
    EXPECT_EQ(c.after, core->delay_jitter_state);
    if (c.line) {
      ASSERT_EQ(1u, log.lines().size());
      EXPECT_EQ(1, log.lines()[0].code);
      EXPECT_EQ(c.line, log.lines()[0].text);
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST(RuvoAecAnsCoreTest, EchoStartIsMarkedOnceUntilReset) {
  ScopedCore core = MakeCore(false, 1);
  RuvoAecAnsCore* c = core.get();
  core->frame_count = 40;
  // Values other than 1 are ignored, so the echo start stays at -1.
  RuvoAecAnsCore_MarkFarendActive(c, 0);
  RuvoAecAnsCore_MarkFarendActive(c, 2);
  EXPECT_EQ(-1, core->echo_start_frame);
  RuvoAecAnsCore_MarkFarendActive(c, 1);
  EXPECT_EQ(40, core->echo_start_frame);
  core->frame_count = 90;
  // Once set, the echo start keeps its first frame (40) until Reset, even though the count has
  // moved to 90.
  RuvoAecAnsCore_MarkFarendActive(c, 1);
  EXPECT_EQ(40, core->echo_start_frame);
  RuvoAecAnsCore_Reset(c);
  EXPECT_EQ(-1, core->echo_start_frame);
}

// Dispatches by filter type, as CoreFilterWeightEnergy does. Only one of the three filters exists
// per core.
int CoreFilterDelay(const RuvoAecAnsCore* core) {
  if (core->mdf)
    return RuvoLinearFilterMdf_GetDelay(core->mdf);
  if (core->amdf)
    return RuvoLinearFilterAmdf_GetDelay(core->amdf);
  return RuvoLinearFilterTwoPath_GetDelay(core->two_path);
}

TEST(RuvoAecAnsCoreTest, FarRingFollowsTheFilterDelayOnEveryTenthFrame) {
  // The echo path's delay moves at frames 11 and 21, each time reported as a
  // delay change; the far ring follows on frames 10, 20 and 30 only.
  const auto echo_delay = [](int frame) { return frame < 11 ? 480 : frame < 21 ? 960 : 320; };
  for (int type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    ScopedCore core = MakeCancellingCore(false, type, 1);
    RuvoAecAnsCore* c = core.get();
    constexpr int kFrames = 35;
    SignalRandom random(3);
    const std::vector<float> far = WhiteNoise(random, 320 * kFrames, DbfsToAmplitude(-20.0));
    std::vector<float> near(far.size(), 0.0f);
    for (int i = 0; i < 320 * kFrames; ++i) {
      // Frame numbers here count from 1, so sample i belongs to frame i / 320 + 1. Samples before
      // the delay are zero.
      const int d = echo_delay(i / 320 + 1);
      near[i] = i >= d ? 0.5f * far[i - d] : 0.0f;
    }
    CoreFrameFeeder feeder(c, 320);
    for (int f = 1; f <= kFrames; ++f) {
      // Holds the applied delay from before the frame, to prove that frames not divisible by ten
      // leave it unchanged.
      const int before = core->applied_filter_delay;
      if (f == 11 || f == 21)
        RuvoAecAnsCore_SetDelayChangedState(c, 1);
      feeder.Frame(&near[320 * (f - 1)], &far[320 * (f - 1)]);
      const int applied = core->applied_filter_delay;
      if (f % 10 == 0) {
        // On every tenth frame the applied delay is copied from the filter's estimate. The
        // estimate must lie within one block of the true echo delay. For example, at frame 20 with
        // a 960-sample delay and type 1 (80-sample blocks), any value from 880 to 1040 passes.
        EXPECT_EQ(CoreFilterDelay(c), applied) << f;
        EXPECT_NEAR(echo_delay(f), applied, core->block_size) << f;
      } else {
        EXPECT_EQ(before, applied) << f;
      }
      // By frame 9 the filter already estimates a nonzero delay, yet the applied delay may only
      // move at frame 10.
      if (f == 9) {
        EXPECT_NE(0, CoreFilterDelay(c));
      }
      // The post-processor's far end is the far end delayed by the applied
      // delay.
      const std::vector<float> got =
          PpLastFrame(core->post_processor->far_buffer, core->post_processor);
      for (int i = 0; i < 320; ++i) {
        // The sample the post-processor sees at position i is the far sample `applied` earlier.
        // For example, at frame 10 with applied delay 480, position 0 is far[2880 − 480] =
        // far[2400]. Positions before the start of the signal must be zero.
        const int at = 320 * (f - 1) + i - applied;
        ASSERT_EQ(at >= 0 ? far[at] : 0.0f, got[i]) << f << " " << i;
      }
    }
  }
}

TEST(RuvoAecAnsCoreTest, NlpLevelOffHandsZeroFarEndAndEchoEstimate) {
  for (int type : {0, 1, 2}) {
    for (int level : {-1, 1}) {
      SCOPED_TRACE(testing::Message() << type << " level " << level);
      ScopedCore core = MakeCancellingCore(false, type, level);
      RuvoAecAnsCore* c = core.get();
      SignalRandom random(8);
      const std::vector<float> far = WhiteNoise(random, 320 * 30, DbfsToAmplitude(-20.0));
      CoreFrameFeeder feeder(c, 320);
      const RuvoPostProcessor* pp = core->post_processor;
      bool any_far = false, any_echo = false;
      for (int f = 0; f < 30; ++f) {
        // The same noise is fed as near and far end: an echo with no delay, so the linear filter
        // has something to estimate.
        feeder.Frame(&far[320 * f], &far[320 * f]);
        any_far = any_far || !AllZero(PpLastFrame(pp->far_buffer, pp));
        any_echo = any_echo || !AllZero(PpLastFrame(pp->echo_buffer, pp));
      }
      // At NLP level -1 the post-processor receives only zeros for the far end and the echo
      // estimate across all 30 frames. At level 1 some nonzero frame appears.
      EXPECT_EQ(level != -1, any_far);
      EXPECT_EQ(level != -1, any_echo);
    }
  }
}

TEST(RuvoAecAnsCoreTest, PreFilterByTypeAndNoFilteringWithEchoCancellationOff) {
  struct Case {
    int type;
    int aec;
    bool high_passed;
  };
  // The high-pass runs only for types 0 and 2 with echo cancellation on. Type 1, and any type with
  // it off, hands the near end through unfiltered.
  const Case kCases[] = {{0, 1, true}, {2, 1, true}, {1, 1, false}, {0, 0, false}, {2, 0, false}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(testing::Message() << k.type << " aec " << k.aec);
    ScopedCore core = MakeCore(false, k.type);
    RuvoAecAnsCore* c = core.get();
    RuvoAecAnsCore_SetAecEnable(c, k.aec);
    RuvoAecAnsCore_SetNlpLevel(c, 1);
    // A separate high-pass at 16000 Hz is fed the same frames in the same order. Its state then
    // stays in step with the core's pre-filter, so its output must match bit for bit.
    RuvoScoped<RuvoHighPassFilter, RuvoHighPassFilter_Free> shadow(RuvoHighPassFilter_Create(16000));
    SignalRandom random(4);
    std::vector<float> near = WhiteNoise(random, 320 * 3, DbfsToAmplitude(-20.0));
    for (float& v : near)
      v += 3000.0f;  // DC that the high-pass removes
    const std::vector<float> far(320 * 3, 0.0f);
    CoreFrameFeeder feeder(c, 320);
    const RuvoPostProcessor* pp = core->post_processor;
    for (int f = 0; f < 3; ++f) {
      std::vector<float> expected(&near[320 * f], &near[320 * f] + 320);
      std::vector<float> filtered(320);
      // The shadow filter runs on every frame even when its output is not used, so its state stays
      // aligned across the three frames.
      RuvoHighPassFilter_Process(shadow.get(), expected.data(), 320, filtered.data());
      if (k.high_passed)
        expected = filtered;
      feeder.Frame(&near[320 * f], far.data());
      EXPECT_EQ(expected, PpLastFrame(pp->near_buffer, pp)) << f;
      // With echo cancellation off, the error signal is the near input itself, and the far end and
      // echo estimate passed on are all zeros.
      if (k.aec == 0) {
        EXPECT_EQ(expected, PpLastFrame(pp->error_buffer, pp)) << f;
        EXPECT_TRUE(AllZero(PpLastFrame(pp->far_buffer, pp)));
        EXPECT_TRUE(AllZero(PpLastFrame(pp->echo_buffer, pp)));
      }
    }
  }
}

TEST(RuvoAecAnsCoreTest, ConvergenceMuteFollowsTheEchoStartAndTheActivityScore) {
  // Echo marked at frame 100; a loud far end from then on, or silence.
  struct Case {
    int type, nlp_level, mute_enable;
    bool loud_far;
    int last_muted;  // 0: never muted; -1: the frame the score first exceeds A
    int last_early;  // likewise, for the early phase
  };
  // Columns: filter type, NLP level, mute switch, loud far end after frame 100, last muted frame
  // and last frame of the residual estimator's early phase. The inline notes give the allowed span
  // after the echo start. For example, 160 = 100 + 60 and 130 = 100 + 30. A value of -1 means the
  // frame before the activity score first exceeds A.
  const Case kCases[] = {
      {1, 2, 1, false, 160, 160},  // e ≤ 60
      {1, 1, 1, false, 160, 280},  // early: e ≤ 180
      {1, 0, 1, false, 130, 130},  // e ≤ 30
      {1, 3, 1, false, 130, 130},  // e ≤ 30 whatever the score
      {0, 2, 1, false, 200, 200},  // A = 50
      {0, -1, 1, false, 150, 150},
      {1, 2, 0, false, 0, 160},
      {1, 2, 1, true, -1, -1},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(testing::Message() << "type " << k.type << " level " << k.nlp_level << " mute "
                                    << k.mute_enable << " loud " << k.loud_far);
    ScopedCore core = MakeCancellingCore(false, k.type, k.nlp_level);
    RuvoAecAnsCore* c = core.get();
    RuvoAecAnsCore_SetConvergenceMute(c, k.mute_enable);
    SignalRandom random(9);
    const std::vector<float> near = WhiteNoise(random, 320, DbfsToAmplitude(-60.0));
    const std::vector<float> loud = WhiteNoise(random, 320 * 300, DbfsToAmplitude(-10.0));
    const std::vector<float> silence(320, 0.0f);
    CoreFrameFeeder feeder(c, 320);
    ScopedRuvoLogCapture log;
    int first_muted = 0, last_muted = 0, last_early = 0, score_over = 0;
    // A is the activity score threshold: 30 for type 1 and 50 for the other types, as in the case
    // notes.
    const int a = k.type == 1 ? 30 : 50;
    std::vector<bool> silent(301);
    for (int f = 1; f <= 300; ++f) {
      // Frames are counted by hand, not through CoreFrameFeeder, so the echo start can be marked
      // between counting and processing on frame 100.
      RuvoAecAnsCore_CountFrame(c);
      if (f == 100)
        RuvoAecAnsCore_MarkFarendActive(c, 1);
      const float* far = k.loud_far && f >= 100 ? &loud[320 * (f - 1)] : silence.data();
      std::vector<float> out(320);
      block_process_lowband(c, near.data(), far, out.data(), 320);
      silent[f] = AllZero(out);
      if (f < 100) {
        ASSERT_EQ(-1, core->echo_start_frame) << f;
      }
      const int muted = core->post_processor->convergence_mute;
      ASSERT_EQ(muted, core->convergence_mute_state);
      if (muted) {
        first_muted = first_muted ? first_muted : f;
        // The first muted frame compares f with itself. After that a muted frame must come right
        // after the last muted one, so muting forms one unbroken run.
        ASSERT_EQ(f, last_muted + (last_muted ? 1 : f)) << "muted twice";
        last_muted = f;
      }
      if (core->post_processor->residual_echo->early_phase)
        last_early = f;
      if (!score_over && core->farend_activity_score > a)
        score_over = f;
    }
    EXPECT_EQ(100, core->echo_start_frame);
    // With a loud far end, muting and the early phase end the frame before the score first passes
    // A. Otherwise they end at the fixed frame in the table.
    const int want_muted = k.last_muted == -1 ? score_over - 1 : k.last_muted;
    const int want_early = k.last_early == -1 ? score_over - 1 : k.last_early;
    EXPECT_EQ(want_muted, last_muted);
    EXPECT_EQ(want_early, last_early);
    if (k.loud_far) {
      EXPECT_LT(score_over, 160);
    }
    std::vector<std::string> lines = log.TextsContaining("convergence mute");
    if (want_muted == 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(100, first_muted);
      // Silent from the frame after the first muted one (the overlap-add
      // still holds the frame before) through the last, not after; with
      // everything off the post-processor passes the frames untouched.
      for (int f = first_muted + 1; f <= want_muted; ++f)
        EXPECT_EQ(k.nlp_level != -1, silent[f]) << f;
      bool sound_after = false;
      // Sound must return within two frames after the last muted one, so the mute has really
      // lifted.
      for (int f = want_muted + 2; f <= 300; ++f)
        sound_after = sound_after || !silent[f];
      EXPECT_TRUE(sound_after);
      EXPECT_FALSE(silent[99]);
      ASSERT_EQ(2u, lines.size());
      // The mute starts at frame 100 × 20 ms = 2000 ms. It is logged as lifted at the first
      // unmuted frame, (want_muted + 1) × 20 ms. Both lines carry log code -1.
      EXPECT_EQ("post process: pts 2000 ms, convergence mute state 0 -> 1", lines[0]);
      EXPECT_EQ("post process: pts " + std::to_string((want_muted + 1) * 20) +
                    " ms, convergence mute state 1 -> 0",
                lines[1]);
      for (const ScopedRuvoLogCapture::Line& line : log.lines())
        EXPECT_EQ(-1, line.code);
    }
  }
}

TEST(RuvoAecAnsCoreTest, JitterReachesThePostProcessorExceptForAiEchoCancellation) {
  for (int level : {1, 3}) {
    ScopedCore core = MakeCancellingCore(false, 1, level);
    RuvoAecAnsCore* c = core.get();
    // The jitter state is set directly on the core. One frame must carry it into the
    // post-processor at level 1 but not at level 3.
    core->delay_jitter_state = 1;
    const std::vector<float> silence(320, 0.0f);
    CoreFrameFeeder feeder(c, 320);
    feeder.Frame(silence.data(), silence.data());
    EXPECT_EQ(level == 3 ? 0 : 1, core->post_processor->jitter) << level;
  }
}

TEST(RuvoAecAnsCoreTest, ActiveFarEndMarksTheEchoStartByItself) {
  ScopedCore core = MakeCancellingCore(true, 0, 1);
  RuvoAecAnsCore* c = core.get();
  SignalRandom random(2);
  const std::vector<float> far = WhiteNoise(random, 640 * 30, DbfsToAmplitude(-10.0));
  const std::vector<float> silence(640, 0.0f);
  CoreFrameFeeder feeder(c, 640);
  int first_active = 0;
  for (int f = 1; f <= 40; ++f) {
    // The first ten frames have a silent far end. Then loud noise starts, taken from the beginning
    // of `far`.
    feeder.Frame(silence.data(), f <= 10 ? silence.data() : &far[640 * (f - 11)]);
    const bool active =
        core->post_processor->far_end_active == 1 || core->farend_activity_score > 0.0f;
    if (active && !first_active)
      first_active = f;
    // The echo start stays -1 until the first frame the far end counts as active, then stays at
    // that frame with no MarkFarendActive call.
    EXPECT_EQ(first_active ? first_active : -1, core->echo_start_frame) << f;
  }
  EXPECT_GT(first_active, 10);
}

TEST(RuvoAecAnsCoreTest, FramesAllocateNothing) {
  for (bool use_32k : {false, true}) {
    for (int type : {0, 1, 2}) {
      ScopedCore core = MakeCancellingCore(use_32k, type, 2);
      RuvoAecAnsCore* c = core.get();
      RuvoAecAnsCore_SetNsLevel(c, 2);
      const int n = use_32k ? 640 : 320;
      SignalRandom random(1);
      const std::vector<float> far = WhiteNoise(random, n * 12, DbfsToAmplitude(-20.0));
      CoreFrameFeeder feeder(c, n);
      // Counts allocations over twelve frames for each mode and type, with the NLP and noise
      // suppressor both active. The core is built before the measurement, so its creation is not
      // counted.
      EXPECT_EQ(0u, RuvoAllocationsDuring([&] {
                  for (int f = 0; f < 12; ++f)
                    feeder.Frame(&far[n * f], &far[n * f]);
                }))
          << use_32k << type;
    }
  }
}

// --- Whole frames at the caller's rate.

// Runs 48 kHz frames of `near` (and a silent far end) through the core.
std::vector<int16_t> CoreRun(RuvoAecAnsCore* core, const std::vector<int16_t>& near, int rate) {
  // n is one 20 ms frame at the caller's rate, for example 882 samples at 44100. The far end is
  // always a silent 960-sample frame at 48000. Trailing near samples that do not fill a frame are
  // skipped, and their output stays zero.
  const int n = rate / 50;
  const std::vector<int16_t> far(960, 0);
  std::vector<int16_t> out(near.size());
  for (size_t at = 0; at + n <= near.size(); at += n) {
    RuvoAecAnsCore_CountFrame(core);
    RuvoAecAnsCore_Process(core, &near[at], rate, 1, n, far.data(), 48000, 1, 960, &out[at]);
  }
  return out;
}

TEST(RuvoAecAnsCoreTest, EveryInputRateComesBackAtItsRateAndLength) {
  for (bool use_32k : {false, true}) {
    for (int rate : {16000, 32000, 44100, 48000}) {
      SCOPED_TRACE(testing::Message() << "32k " << use_32k << " rate " << rate);
      ScopedCore core = MakeCore(use_32k, 1);
      // Each frame is a 20 ms slice. Forty frames give the resampling path time to settle before
      // the tail is measured.
      const int n = rate / 50;
      const std::vector<int16_t> near =
          ToS16(Sine(rate, 1000.0, DbfsToAmplitude(-20.0), static_cast<size_t>(n) * 40));
      const std::vector<int16_t> far(960, 0);
      std::vector<int16_t> out(near.size());
      for (int f = 0; f < 40; ++f) {
        // A guard past the frame stays untouched.
        std::vector<int16_t> frame(n + 8, 0x5a5a);
        RuvoAecAnsCore_Process(core.get(), &near[n * f], rate, 1, n, far.data(), 48000, 1, 960,
                               frame.data());
        for (int i = n; i < n + 8; ++i)
          ASSERT_EQ(0x5a5a, frame[i]);
        std::copy(frame.begin(), frame.begin() + n, out.begin() + n * f);
      }
      // input_rate records the rate of the near frames last accepted.
      EXPECT_EQ(rate, core->input_rate);
      // Everything off: the tone comes through at its level.
      const std::vector<int16_t> tail(out.end() - n * 20, out.end());
      EXPECT_NEAR(DbfsToAmplitude(-20.0), ToneAmplitude(ToFloat(tail), rate, 1000.0),
                  DbfsToAmplitude(-20.0) * 0.05);
    }
  }
  // Frames of another length, another channel count or no buffer: nothing.
  ScopedCore core = MakeCore(false, 1);
  // 961 samples is not 48000 / 50, so the first call is refused. The second passes two channels,
  // and the third has no output buffer. All three must leave `out` as it was and input_rate at 0.
  std::vector<int16_t> near(961, 1000), out(961, 7);
  const std::vector<int16_t> far(960, 0);
  RuvoAecAnsCore_Process(core.get(), near.data(), 48000, 1, 961, far.data(), 48000, 1, 960,
                         out.data());
  RuvoAecAnsCore_Process(core.get(), near.data(), 48000, 2, 960, far.data(), 48000, 1, 960,
                         out.data());
  RuvoAecAnsCore_Process(core.get(), near.data(), 48000, 1, 960, far.data(), 48000, 1, 960,
                         nullptr);
  EXPECT_EQ(std::vector<int16_t>(961, 7), out);
  EXPECT_EQ(0, core->input_rate);
}

TEST(RuvoAecAnsCoreTest, BypassedUpperBandsComeOutUnchangedAndTheTopBandLags) {
  // Everything off, so the low band passes the post-processor's bypass:
  // all three bands come out 192 samples late and unscaled.
  ScopedCore core = MakeCore(false, 1);
  RuvoPostProcessor* pp = core->post_processor;
  constexpr int kFrames = 20;
  SignalRandom random(6);
  const std::vector<int16_t> near =
      ToS16(WhiteNoise(random, 960 * kFrames, DbfsToAmplitude(-20.0)));
  const std::vector<int16_t> far(960, 0);
  std::vector<int16_t> out(near.size());

  // The reference side uses its own band splitter of 320 samples per band, matching the core's
  // three bands in a 960-sample frame.
  RuvoScoped<RuvoBandSplitter, RuvoBandSplitter_Free> splitter(RuvoBandSplitter_Create(320));
  std::vector<std::vector<int16_t>> delayed(3, std::vector<int16_t>(192, 0));
  std::vector<int16_t> expected(near.size());
  for (int f = 0; f < kFrames; ++f) {
    RuvoAecAnsCore_Process(core.get(), &near[960 * f], 48000, 1, 960, far.data(), 48000, 1, 960,
                           &out[960 * f]);
    ASSERT_EQ(1.0f, RuvoPostProcessor_GetHighBandGain(pp));

    int16_t bands[960];
    RuvoBandSplitter_Analysis(splitter.get(), &near[960 * f], 960, bands);
    for (int b = 0; b < 3; ++b) {
      // Each band goes through a queue that starts with 192 zeros. Appending 320 samples, taking
      // the first 320 and dropping them leaves 192 pending, so each band comes out 192 samples
      // late.
      delayed[b].insert(delayed[b].end(), bands + 320 * b, bands + 320 * (b + 1));
      std::copy(delayed[b].begin(), delayed[b].begin() + 320, bands + 320 * b);
      delayed[b].erase(delayed[b].begin(), delayed[b].begin() + 320);
    }
    RuvoBandSplitter_Synthesis(splitter.get(), bands, 960, &expected[960 * f]);
  }
  int worst = 0;
  for (size_t i = 0; i < out.size(); ++i)
    worst = std::max(worst, std::abs(out[i] - expected[i]));
  // The output must match the delayed resynthesis to within 4 steps on every sample, allowing for
  // rounding in the splitter.
  EXPECT_LE(worst, 4);
}

TEST(RuvoAecAnsCoreTest, TopBandIsScaledByTheHighBandGain) {
  // Steady noise suppressed at level 2 lowers the high-band gain; a 20 kHz
  // tone, alone in the top band, comes out scaled by it.
  ScopedCore core = MakeCore(false, 1);
  RuvoAecAnsCore_SetNsLevel(core.get(), 2);
  RuvoPostProcessor* pp = core->post_processor;
  constexpr int kFrames = 150, kSettled = 50;
  SignalRandom random(16);
  std::vector<float> input = WhiteNoise(random, 960 * kFrames, DbfsToAmplitude(-40.0));
  const double tone = DbfsToAmplitude(-20.0);
  // With three equal bands at 48000, the top band spans 16 to 24 kHz, so a 20 kHz tone lies in it
  // alone, above the -40 dBFS noise.
  for (size_t i = 0; i < input.size(); ++i)
    input[i] += static_cast<float>(tone * sin(2.0 * M_PI * 20000.0 * i / 48000.0));
  const std::vector<int16_t> near = ToS16(input);
  const std::vector<int16_t> far(960, 0);
  std::vector<int16_t> out(near.size());
  float lowest = 1.0f, highest = 0.0f;
  for (int f = 0; f < kFrames; ++f) {
    RuvoAecAnsCore_Process(core.get(), &near[960 * f], 48000, 1, 960, far.data(), 48000, 1, 960,
                           &out[960 * f]);
    // The first 50 frames are left out while suppression settles. The range of high-band gains
    // seen after that bounds the tone ratio.
    if (f >= kSettled) {
      const float g = RuvoPostProcessor_GetHighBandGain(pp);
      lowest = std::min(lowest, g);
      highest = std::max(highest, g);
    }
  }
  ASSERT_LT(highest, 0.5f);
  const std::vector<float> tail = ToFloat(
      std::vector<int16_t>(out.begin() + 960 * (kSettled + 1), out.end()));
  const std::vector<float> source = ToFloat(
      std::vector<int16_t>(near.begin() + 960 * (kSettled + 1), near.end()));
  const double ratio =
      ToneAmplitude(tail, 48000, 20000.0) / ToneAmplitude(source, 48000, 20000.0);
  // 10% slack on each side allows for the gain changing from frame to frame and for measurement
  // error in ToneAmplitude.
  EXPECT_GE(ratio, 0.9 * lowest);
  EXPECT_LE(ratio, 1.1 * highest);
}

TEST(RuvoAecAnsCoreTest, AiNoiseSuppressorsRunByTypeAndNeverInStandby) {
  enum Runs { kNone = -1, kPercepnet = 0, kDf2Asr = 1, kMeeting = 2 };
  struct Case {
    bool use_32k;
    int type, standby, meeting_pending;
    int runs;
  };
  // In the 32k mode, a meeting suppressor with frames pending runs even when another type, or no
  // type, is selected, unless in standby. In the 16k mode pending frames do not make it run.
  // Standby stops every suppressor.
  const Case kCases[] = {
      {false, 6, 0, 0, kPercepnet}, {false, 7, 0, 0, kDf2Asr},  {false, 8, 0, 0, kMeeting},
      {false, 8, 1, 0, kNone},      {false, 6, 1, 0, kNone},    {false, -1, 0, 1, kNone},
      {true, 6, 0, 0, kPercepnet},  {true, 7, 0, 0, kDf2Asr},   {true, 8, 0, 0, kMeeting},
      {true, 8, 1, 1, kNone},       {true, 7, 1, 0, kNone},     {true, -1, 0, 1, kMeeting},
      {true, 5, 0, 1, kMeeting},    {true, -1, 0, 0, kNone},    {true, 6, 0, 1, kPercepnet},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(testing::Message() << "32k " << k.use_32k << " type " << k.type << " standby "
                                    << k.standby << " pending " << k.meeting_pending);
    ScopedCore core = MakeCore(k.use_32k, 1);
    RuvoAecAnsCore* c = core.get();
    std::vector<CoreFakeFilter> ains;
    for (int p = 0; p < RUVO_AECNS_AINS_PROCESSORS; ++p) {
      ains.push_back(MakeCoreFake(FakeAiFilterKind::kAins));
      // Gain 0 makes an enabled fake zero its frames, so its effect on the output can be seen.
      ains.back().probe->set_pcm_gain(0.0f);
      RuvoAecAnsCore_SetAinsFilter(c, static_cast<RuvoAecAnsCoreAinsProcessor>(p),
                                   ains.back().filter);
    }
    ains[kMeeting].probe->set_pending_frame_count(k.meeting_pending);
    RuvoAecAnsCore_SetAinsType(c, k.type);
    RuvoAecAnsCore_SetStandby(c, k.standby);
    SignalRandom random(7);
    const std::vector<int16_t> out =
        CoreRun(c, ToS16(WhiteNoise(random, 960 * 5, DbfsToAmplitude(-20.0))), 48000);

    const char* op = k.use_32k ? "Process32khz" : "lowband_process";
    for (int p = 0; p < RUVO_AECNS_AINS_PROCESSORS; ++p) {
      EXPECT_EQ(p == k.runs ? 5 : 0, ains[p].probe->CallCount(op)) << p;
      EXPECT_EQ(0, ains[p].probe->CallCount(k.use_32k ? "lowband_process" : "Process32khz"));
    }
    if (k.runs == kNone)
      continue;
    for (const FakeAiFilterCall& call : ains[k.runs].probe->calls()) {
      if (call.operation == op) {
        const std::vector<double> want =
            k.use_32k ? std::vector<double>{640} : std::vector<double>{960, 320};
        EXPECT_EQ(want, call.values);
      }
    }
    // The suppressor works in place on what the core returns: an enabled
    // fake silences its frames, so the last frames come out silent (a
    // disabled one leaves them).
    if (k.type != k.runs + 6)
      continue;
    // Only the fifth frame is checked, so earlier frames still warming up cannot cause a false
    // failure.
    for (size_t i = 960 * 4; i < out.size(); ++i)
      ASSERT_EQ(0, out[i]) << i;
  }
}

TEST(RuvoAecAnsCoreTest, MeetingSuppressorHearsTheResidualLevelWhileTheDelayHolds) {
  for (int delay_state : {1, 0, -1}) {
    SCOPED_TRACE(delay_state);
    ScopedCore core = MakeCancellingCore(true, 1, 1);
    RuvoAecAnsCore* c = core.get();
    CoreFakeFilter meeting = MakeCoreFake(FakeAiFilterKind::kAins);
    RuvoAecAnsCore_SetAinsFilter(c, RUVO_AECNS_AINS_DF2_MEETING, meeting.filter);
    RuvoAecAnsCore_SetAinsType(c, 8);
    RuvoAecAnsCore_SetDelayState(c, delay_state);
    // An echo one full 48000 Hz frame (960 samples) late, over ten frames, in the 32k mode with
    // echo cancellation on.
    const CoreEchoSignals echo = MakeCoreEcho(12, 960 * 10, 960);
    const std::vector<int16_t> near = ToS16(echo.near), far = ToS16(echo.far);
    for (int f = 0; f < 10; ++f) {
      int16_t out[960];
      RuvoAecAnsCore_CountFrame(c);
      RuvoAecAnsCore_Process(c, &near[960 * f], 48000, 1, 960, &far[960 * f], 48000, 1, 960,
                             out);
      float level = 0.0f;
      // With delay state 1, the meeting suppressor is given the post-processor's level. Any other
      // state gives it 0.
      if (delay_state == 1)
        RuvoPostProcessor_GetLevelDb(core->post_processor, &level);
      const std::vector<FakeAiFilterCall> calls = meeting.probe->calls();
      ASSERT_GE(calls.size(), 2u);
      // The level arrives just before each Process32khz call, so the suppressor uses the current
      // frame's value.
      EXPECT_EQ("SetFrameLevelDb", calls[calls.size() - 2].operation);
      EXPECT_EQ((std::vector<double>{level}), calls[calls.size() - 2].values);
      EXPECT_EQ("Process32khz", calls.back().operation);
    }
  }
}

TEST(RuvoAecAnsCoreTest, ReadingsComeFromThePostProcessor) {
  for (bool use_32k : {false, true}) {
    SCOPED_TRACE(use_32k);
    ScopedCore core = MakeCancellingCore(use_32k, 0, 2);
    RuvoAecAnsCore* c = core.get();
    const RuvoPostProcessor* pp = core->post_processor;
    RuvoAecAnsCore_SetNsLevel(c, 2);
    const CoreEchoSignals echo = MakeCoreEcho(13, 320 * 20, 320);
    const std::vector<int16_t> near = ToS16(echo.near), far16 = ToS16(echo.far);
    const std::vector<int16_t> far(960, 0);
    for (int f = 0; f < 20; ++f) {
      int16_t out[320];
      RuvoAecAnsCore_CountFrame(c);
      RuvoAecAnsCore_Process(c, &near[320 * f], 16000, 1, 320, &far16[320 * f], 16000, 1, 320,
                             out);
    }
    using CoreReading = void (*)(const RuvoAecAnsCore*, float*);
    using PpReading = void (*)(const RuvoPostProcessor*, float*);
    // Each core getter must give exactly what the matching post-processor getter gives. The core's
    // echo spectrum reading is the post-processor's output spectrum.
    const std::vector<std::pair<CoreReading, PpReading>> kReadings = {
        {RuvoAecAnsCore_GetNoiseLevel, RuvoPostProcessor_GetNoiseLevel},
        {RuvoAecAnsCore_GetPostRatioMean, RuvoPostProcessor_GetRatioMean},
        {RuvoAecAnsCore_GetPostLevelMean, RuvoPostProcessor_GetLevelMean},
        {RuvoAecAnsCore_GetAiecInferenceMs, RuvoPostProcessor_GetAiecInferenceMs},
        {RuvoAecAnsCore_GetPostLevelDb, RuvoPostProcessor_GetLevelDb},
        {RuvoAecAnsCore_GetDccrnReadingA, RuvoPostProcessor_GetDccrnReadingA},
        {RuvoAecAnsCore_GetDccrnReadingB, RuvoPostProcessor_GetDccrnReadingB},
        {RuvoAecAnsCore_GetPostInputSpectrum, RuvoPostProcessor_GetInputSpectrum},
        {RuvoAecAnsCore_GetPostEchoSpectrum, RuvoPostProcessor_GetOutputSpectrum},
    };
    for (size_t r = 0; r < kReadings.size(); ++r) {
      // 513 floats leave room for the spectrum readings. Filling both with -7 shows that untouched
      // entries agree as well.
      std::vector<float> got(513, -7.0f), want(513, -7.0f);
      kReadings[r].first(c, got.data());
      kReadings[r].second(pp, want.data());
      EXPECT_EQ(want, got) << r;
      // A null core writes nothing, so `got` still equals `want`.
      kReadings[r].first(nullptr, got.data());
      EXPECT_EQ(want, got) << r;
    }
    // The bandwidth is capped at half the 16 kHz input rate.
    int32_t hz = -1, pp_hz = -1;
    RuvoAecAnsCore_GetEffectiveBandwidth(c, &hz);
    // The post-processor's bandwidth reading takes the input rate, and the core passes 16000, the
    // rate of the frames it was given.
    RuvoPostProcessor_GetEffectiveBandwidth(pp, 16000, &pp_hz);
    EXPECT_EQ(pp_hz, hz);
    EXPECT_LE(hz, 8000);
    int16_t frame[640];
    int samples = 0, rate = 0;
    RuvoAecAnsCore_GetLowbandFrame(c, frame, &samples, &rate);
    // The low band frame reports the core's internal frame: 320 samples at 16000, or 640 at 32000,
    // whatever the input rate.
    EXPECT_EQ(use_32k ? 640 : 320, samples);
    EXPECT_EQ(use_32k ? 32000 : 16000, rate);
  }
}

TEST(RuvoAecAnsCoreTest, ProcessAllocatesNothingAfterTheFirstFrame) {
  for (bool use_32k : {false, true}) {
    for (int rate : {16000, 44100}) {
      ScopedCore core = MakeCancellingCore(use_32k, 2, 2);
      RuvoAecAnsCore* c = core.get();
      RuvoAecAnsCore_SetNsLevel(c, 2);
      const int n = rate / 50;
      SignalRandom random(1);
      const std::vector<int16_t> near =
          ToS16(WhiteNoise(random, static_cast<size_t>(n) * 10, DbfsToAmplitude(-20.0)));
      const std::vector<int16_t> far = ToS16(WhiteNoise(random, 960, DbfsToAmplitude(-20.0)));
      std::vector<int16_t> out(n);
      // This first call at the new rate is made outside the measurement, so any setup done for
      // that rate is not counted. The nine frames after it must allocate nothing.
      RuvoAecAnsCore_Process(c, near.data(), rate, 1, n, far.data(), 48000, 1, 960, out.data());
      EXPECT_EQ(0u, RuvoAllocationsDuring([&] {
                  for (int f = 1; f < 10; ++f) {
                    RuvoAecAnsCore_CountFrame(c);
                    RuvoAecAnsCore_Process(c, &near[n * f], rate, 1, n, far.data(), 48000, 1, 960,
                                           out.data());
                  }
                }))
          << use_32k << rate;
    }
  }
}

}  // namespace
}  // namespace tamrel::test
