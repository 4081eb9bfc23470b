// Spoken sentences played through the audio IO service come back as echo:
// out through the fake player, through an 80 ms echo path with a decaying
// tail, and in through the fake recorder with pink noise at the microphone,
// all under virtual time. A reference run feeds the same far end and
// captured near end straight into the processing handle, in the order the
// 3A stage got them, set up as the default scene sets up the chain.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/statistics/audio_status_sets.h"
#include "platform/base/bind.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_config_decider.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_filter.h"
#include "src/ruvo_audio_enhance.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/audio/echo_loop.h"
#include "testing/audio/fake_dsp_filter.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/spoken_sentence.h"

namespace tamrel {
namespace {

using test::EchoLoop;
using test::EchoLoopFrame;
using test::EchoLoopOptions;

constexpr int32_t kLoopRate = 16000;
constexpr int64_t kLoopMs = 10000;
// The near end talks alone from here on.
constexpr int64_t kTalkFromMs = 7200;
// ERLE is read from here on, once the canceller has converged.
constexpr int64_t kConvergedMs = 3000;
// A frame belongs to a section when its echo (far-only) or its talk
// (near-only) is this much above everything else at the microphone.
constexpr double kSectionMarginDb = 10.0;
// What the paths add to the echo path between the echo reference and the
// captured frame, as the 3A stage sees them: the mix frame reaches it as soon
// as the player asks for its first half, the captured frame once its last
// 10 ms block has been recorded.
constexpr double kDeviceDelayMs = 20.0;

std::vector<int16_t> EchoLoopSentence(const char* text) {
  std::vector<int16_t> sentence = test::SpokenSentence(text, kLoopRate, 1);
  // 6 dB under espeak-ng's level: about -26 dBFS RMS.
  for (int16_t& sample : sentence)
    sample = static_cast<int16_t>(sample / 2);
  return sentence;
}

// The far end: two sentences with a pause between them, then silence.
std::vector<int16_t> EchoLoopFarEnd() {
  std::vector<int16_t> far =
      EchoLoopSentence("The quick brown fox jumps over the lazy dog near the river bank.");
  far.insert(far.end(), static_cast<size_t>(kLoopRate * 3 / 10), 0);
  const std::vector<int16_t> second =
      EchoLoopSentence("Please call me back when you have read the whole report.");
  far.insert(far.end(), second.begin(), second.end());
  return far;
}

std::vector<int16_t> EchoLoopNearTalk() {
  return EchoLoopSentence("Thank you, I will see you all on Monday morning.");
}

void EchoLoopQuietLog(void*, int, const char*) {}

// The handle's output frames and its delay estimate after each one.
struct EnhanceReferenceRun {
  std::vector<float> out;
  std::vector<float> delay_ms;
};

// The frames into a fresh handle in arrival order (at equal times the far
// frame first, as the preprocess queue got them), with the chain the default
// scene's configuration asks for: echo cancellation 100 (NLP 2, beginning
// mute), noise suppression 80 (classic level 3), gain control 100 (preset 1,
// adaptive), the classic VAD, on the 32 kHz core with filter type 0 and the
// fingerprint delay estimator.
EnhanceReferenceRun RunEnhanceReference(const RuvoDspConfig& config,
                                        std::span<const EchoLoopFrame> far,
                                        std::span<const EchoLoopFrame> near) {
  const RuvoLogDelegateConfig log = {EchoLoopQuietLog, nullptr};
  RuvoAudioEnhance_SetConfig(nullptr, RUVO_ENHANCE_REQUEST_LOG_DELEGATE, &log);
  std::unique_ptr<RuvoAudioEnhance, void (*)(RuvoAudioEnhance*)> handle(
      RuvoAudioEnhance_Create(config.use_32k_process ? 1 : 0, config.linear_filter_type,
                              config.linear_filter_type != 1 ? 1 : 0),
      RuvoAudioEnhance_Free);
  const RuvoAivadConfig vad = {0, 0, nullptr, nullptr};
  RuvoAudioEnhance_SetConfig(handle.get(), RUVO_ENHANCE_REQUEST_AIVAD, &vad);
  const RuvoAecConfig aec = {1, 2, config.adaptive_aec_mode, 0,
                             config.enable_aec_beginning_mute ? 1 : 0, 0, "", "", 2};
  RuvoAudioEnhance_SetConfig(handle.get(), RUVO_ENHANCE_REQUEST_AEC, &aec);
  const RuvoAnsConfig ans = {3, -1, "", "", -1.0f, 0};
  RuvoAudioEnhance_SetConfig(handle.get(), RUVO_ENHANCE_REQUEST_ANS, &ans);
  const RuvoAgcConfig agc = {1, config.agc_mode, 0.0f};
  RuvoAudioEnhance_SetConfig(handle.get(), RUVO_ENHANCE_REQUEST_AGC, &agc);

  EnhanceReferenceRun run;
  size_t f = 0;
  for (const EchoLoopFrame& frame : near) {
    for (; f < far.size() && far[f].at_ms <= frame.at_ms; ++f) {
      const int samples = static_cast<int>(far[f].samples.size());
      RuvoAudioEnhance_PushFarend(handle.get(), far[f].samples.data(), kLoopRate, 1, samples);
    }
    std::vector<int16_t> pcm = frame.samples;
    RuvoAudioEnhance_Process(handle.get(), pcm.data(), kLoopRate, 1, static_cast<int>(pcm.size()));
    run.out.insert(run.out.end(), pcm.begin(), pcm.end());
    RuvoDelayConfig delay = {-1.0f, -1.0f};
    RuvoAudioEnhance_GetConfig(handle.get(), RUVO_ENHANCE_REQUEST_DELAY, &delay);
    run.delay_ms.push_back(delay.delay_ms);
  }
  return run;
}

// One 20 ms frame of a microphone-long signal.
std::span<const float> EchoLoopFrameOf(const std::vector<float>& x, size_t f) {
  const size_t frame = static_cast<size_t>(kLoopRate * EchoLoop::kFrameMs / 1000);
  return std::span<const float>(x).subspan(f * frame, frame);
}

// The 20 ms frames of the microphone from kConvergedMs on where only the far
// end (through the echo path) or only the near end is heard above the noise.
struct EchoLoopSections {
  std::vector<size_t> far_only;
  std::vector<size_t> near_only;
};

EchoLoopSections FindEchoLoopSections(const EchoLoop& loop) {
  std::vector<float> noise(loop.mic().size());
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = loop.mic()[i] - loop.mic_echo()[i] - loop.mic_talk()[i];
  const size_t frame = static_cast<size_t>(kLoopRate * EchoLoop::kFrameMs / 1000);
  EchoLoopSections sections;
  for (size_t f = static_cast<size_t>(kConvergedMs / EchoLoop::kFrameMs);
       (f + 1) * frame <= noise.size(); ++f) {
    const double echo_db = test::RmsDbfs(EchoLoopFrameOf(loop.mic_echo(), f));
    const double talk_db = test::RmsDbfs(EchoLoopFrameOf(loop.mic_talk(), f));
    const double noise_db = test::RmsDbfs(EchoLoopFrameOf(noise, f));
    if (std::isinf(talk_db) && echo_db > noise_db + kSectionMarginDb)
      sections.far_only.push_back(f);
    else if (talk_db > std::max(echo_db, noise_db) + kSectionMarginDb)
      sections.near_only.push_back(f);
  }
  return sections;
}

// The given frames of `x`, back to back.
std::vector<float> EchoLoopPick(const std::vector<float>& x, const std::vector<size_t>& frames) {
  std::vector<float> picked;
  for (size_t f : frames) {
    const std::span<const float> part = EchoLoopFrameOf(x, f);
    picked.insert(picked.end(), part.begin(), part.end());
  }
  return picked;
}

double EchoLoopLevelDbfs(const std::vector<float>& x, const std::vector<size_t>& frames) {
  return test::RmsDbfs(EchoLoopPick(x, frames));
}

// ERLE over the given frames, read no higher than 100 dB (a silent output).
double EchoLoopErleDb(const std::vector<float>& near, const std::vector<float>& out,
                      const std::vector<size_t>& frames) {
  const std::vector<float> in = EchoLoopPick(near, frames);
  return std::min(100.0, test::ErleDb(in, EchoLoopPick(out, frames), 0, in.size()));
}

// The estimate the handle settled on: the median of its last second.
double SettledDelayMs(std::vector<float> delay_ms) {
  const size_t last = static_cast<size_t>(1000 / EchoLoop::kFrameMs);
  std::vector<float> tail(delay_ms.end() - static_cast<long>(std::min(last, delay_ms.size())),
                          delay_ms.end());
  std::sort(tail.begin(), tail.end());
  return tail.empty() ? NAN : tail[tail.size() / 2];
}

// What the default scene's chain does to a loop's frames when they are fed
// straight into the handle.
struct EchoLoopReference {
  std::vector<float> near;  // the captured frames back to back
  EchoLoopSections sections;
  double far_only_erle_db = NAN;
  double near_only_in_dbfs = NAN;
  double near_only_out_dbfs = NAN;
  double delay_ms = NAN;  // the settled estimate
};

class AudioRuvoDspEchoLoopTest : public test::AudioEngineTest {
 protected:
  static EchoLoopOptions LoopOptions() {
    EchoLoopOptions options;
    options.rate = kLoopRate;
    return options;
  }

  // The far end, then the near end alone, through the whole loop; the device
  // status the 3A stage was last given while both devices ran.
  static audio::AudioDeviceStatus RunScene(EchoLoop& loop) {
    const std::vector<int16_t> far = EchoLoopFarEnd();
    EXPECT_GT(far.size(), static_cast<size_t>(kLoopRate * 6));
    EXPECT_LT(far.size(), static_cast<size_t>(kLoopRate * kTalkFromMs / 1000));
    loop.Play(far);
    loop.Talk(EchoLoopNearTalk(), kTalkFromMs);
    loop.Run(kLoopMs);
    const audio::AudioDeviceStatus status = loop.last_status();
    loop.Stop();
    return status;
  }

  // The reference run on the loop's frames, with the configuration the
  // decider gives for `status` (checked to be the default scene's).
  static EchoLoopReference RunReference(const EchoLoop& loop,
                                        const audio::AudioDeviceStatus& status) {
    EchoLoopReference reference;
    EXPECT_TRUE(status.is_playing);
    EXPECT_TRUE(status.is_capturing);
    EXPECT_EQ(status.play_route, audio::kAudioRouteSpeakerPhone);
    AudioRuvoDspConfigDecider decider;
    const RuvoDspConfig config = decider.Decide(status);
    EXPECT_EQ(decider.GetScene(), Scene::kDefault);
    EXPECT_EQ(config.aec_level, 100);
    EXPECT_EQ(config.ans_level, 80);
    EXPECT_EQ(config.agc_level, 100);
    EXPECT_EQ(config.agc_mode, RuvoAgcModeAdaptive);
    EXPECT_FALSE(config.enable_audio_content_detect);
    const std::vector<EchoLoopFrame> near_frames = loop.near_frames();
    const EnhanceReferenceRun run = RunEnhanceReference(config, loop.far_frames(), near_frames);
    reference.near = test::EchoLoopSamples(near_frames);
    reference.sections = FindEchoLoopSections(loop);
    EXPECT_GE(reference.sections.far_only.size(), 50u);
    EXPECT_GE(reference.sections.near_only.size(), 50u);
    reference.far_only_erle_db =
        EchoLoopErleDb(reference.near, run.out, reference.sections.far_only);
    reference.near_only_in_dbfs = EchoLoopLevelDbfs(reference.near, reference.sections.near_only);
    reference.near_only_out_dbfs = EchoLoopLevelDbfs(run.out, reference.sections.near_only);
    reference.delay_ms = SettledDelayMs(run.delay_ms);
    std::printf("reference: far-only ERLE %.1f dB over %zu frames, near-only %.1f dBFS in, "
                "%.1f dBFS out, delay estimate %.1f ms\n",
                reference.far_only_erle_db, reference.sections.far_only.size(),
                reference.near_only_in_dbfs, reference.near_only_out_dbfs, reference.delay_ms);
    return reference;
  }
};

TEST_F(AudioRuvoDspEchoLoopTest, APassThroughStageSeesThePathDelayPlusTheDevices) {
  auto stage = std::make_shared<test::FakeDspFilter>();
  EchoLoop loop(LoopOptions(), &clock_);
  loop.service()->AddRecordFilter(test::FakeDspFilter::kDspPosition, stage);
  loop.service()->AddPlayoutEffectFilter(test::FakeDspFilter::kDspPosition, stage);
  const audio::AudioDeviceStatus status = RunScene(loop);

  const std::vector<EchoLoopFrame> far_frames = loop.far_frames();
  const std::vector<EchoLoopFrame> near_frames = loop.near_frames();
  ASSERT_GE(near_frames.size(), static_cast<size_t>(kLoopMs / EchoLoop::kFrameMs - 1));
  // The stage gets the microphone as recorded, 20 ms at a time, and hands
  // it on unchanged; the echo reference is what the player was given.
  const std::vector<float> near = test::EchoLoopSamples(near_frames);
  for (size_t i = 0; i < near.size(); ++i)
    ASSERT_EQ(near[i], std::lround(std::clamp(loop.mic()[i], -32768.0f, 32767.0f))) << i;
  EXPECT_EQ(test::EchoLoopSamples(loop.processed_frames()), near);
  const std::vector<int16_t> far = EchoLoopFarEnd();
  const std::vector<float> reference = test::EchoLoopSamples(far_frames);
  ASSERT_GE(reference.size(), far.size());
  EXPECT_TRUE(std::equal(far.begin(), far.end(), reference.begin()));
  for (size_t f = 1; f < near_frames.size(); ++f)
    ASSERT_EQ(near_frames[f].at_ms - near_frames[f - 1].at_ms, EchoLoop::kFrameMs);
  for (size_t f = 1; f < far_frames.size(); ++f)
    ASSERT_EQ(far_frames[f].at_ms - far_frames[f - 1].at_ms, EchoLoop::kFrameMs);
  // The echo of a far frame reaches the stage the path's delay and the
  // devices' 20 ms after the far frame.
  EXPECT_EQ(loop.DeviceDelayMs(), kDeviceDelayMs);

  // The handle alone removes the echo and keeps the talk.
  const EchoLoopReference handle = RunReference(loop, status);
  EXPECT_GE(handle.far_only_erle_db, 20.0);
  EXPECT_NEAR(handle.near_only_out_dbfs, handle.near_only_in_dbfs, 6.0);
}

TEST_F(AudioRuvoDspEchoLoopTest, TheFilterAtPositionOneCancelsTheEchoAsTheHandleAlone) {
  EchoLoop loop(LoopOptions(), &clock_);
  AudioRuvoDspFilter::Options options;
  // Weakly, as the SDK holds it: the service keeps its filters, and a strong
  // hold would keep both, and the filter's resume listener, for the process.
  options.audio_io_service = base::BindRepeating(
      [](const std::weak_ptr<AudioIOService>& service) { return service.lock(); },
      std::weak_ptr<AudioIOService>(loop.service()));
  auto filter = std::make_shared<AudioRuvoDspFilter>(std::move(options));
  filter->Initialize();
  const audio::AudioDeviceStatus status = RunScene(loop);

  // The levels the filter applied and reported.
  const std::shared_ptr<audio::CaptureStatusSet> slots =
      audio::AudioStatusRegistry::GetCaptureStatusSet();
  EXPECT_EQ(slots->aec_level.GetOptional(), 100u);
  EXPECT_EQ(slots->ans_level.GetOptional(), 80u);
  EXPECT_EQ(slots->agc_level.GetOptional(), 100u);
  const EchoLoopReference handle = RunReference(loop, status);
  EXPECT_GE(handle.far_only_erle_db, 20.0);

  // The filter cancels the echo as the handle alone does and keeps the talk
  // as well; the echo delay it publishes is the loop's (the path's and the
  // devices') plus the 12 ms it adds.
  const std::vector<float> out = test::EchoLoopSamples(loop.processed_frames());
  const double erle = EchoLoopErleDb(handle.near, out, handle.sections.far_only);
  const double near_only_out_dbfs = EchoLoopLevelDbfs(out, handle.sections.near_only);
  const std::optional<uint32_t> published = slots->echo_delay.GetOptional();
  const double expected_delay_ms = LoopOptions().path_delay_ms + kDeviceDelayMs + 12.0;
  std::printf("filter: far-only ERLE %.1f dB, near-only %.1f dBFS out, published echo delay %d ms "
              "(expected %.0f ms)\n",
              erle, near_only_out_dbfs, published ? static_cast<int>(*published) : -1,
              expected_delay_ms);
  EXPECT_GE(erle, handle.far_only_erle_db - 3.0);
  EXPECT_NEAR(near_only_out_dbfs, handle.near_only_out_dbfs, 3.0);
  ASSERT_TRUE(published.has_value());
  EXPECT_NEAR(*published, expected_delay_ms, 10.0);
}

}  // namespace
}  // namespace tamrel
