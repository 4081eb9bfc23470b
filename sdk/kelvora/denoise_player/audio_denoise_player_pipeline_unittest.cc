// The denoise player's pipeline over the real chain: the background-music
// service (its decoding on the test's thread under virtual time), the audio
// IO service driven by a fake player pulling every 10 ms, and a listener on
// the application's main queue, which the test runs.
#include "sdk/kelvora/denoise_player/audio_denoise_player_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_decode.h"
#include "audio/engine2/bgm_service/audio_bgm_service_impl.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_test_support.h"
#include "audio/engine2/bgm_service/scripted_music_decoder.h"
#include "platform/host/app_main_queue.h"
#include "platform/host/manual_executor.h"
#include "sdk/kelvora/denoise/test/offline_denoise_models.h"
#include "sdk/kelvora/denoise_player/fixed_gain_processor.h"
#include "tamrel_base/main_queue.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/audio/io_service_loop.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/dsp/spoken_sentence.h"
#include "testing/dsp/test_signals.h"
#include "testing/tamrel/run_on_queue.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel::kelvora::player {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kRate = 48000;
constexpr int kChannels = 2;

// Every delivery as a line: "started", "progress position duration",
// "completed code [message]".
class RecordingListener : public AudioDenoisePlayerListener {
 public:
  void OnStarted() override { Add("started"); }
  void OnProgress(int64_t position_ms, int64_t duration_ms) override {
    Add("progress " + std::to_string(position_ms) + " " + std::to_string(duration_ms));
  }
  void OnCompleted(int32_t code, const std::string& message) override {
    Add("completed " + std::to_string(code) + (message.empty() ? "" : " " + message));
  }

  // The lines so far, emptied; progress lines only when asked.
  std::vector<std::string> Take(bool with_progress = false) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> taken;
    for (const std::string& line : lines_) {
      if (with_progress || line.rfind("progress ", 0) != 0)
        taken.push_back(line);
    }
    lines_.clear();
    return taken;
  }

 private:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(line);
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class DenoisePlayerPipelineTest : public tamrel::test::StorageFolderTest {
 protected:
  void SetUp() override {
    StorageFolderTest::SetUp();
    host::AppMainQueue::SetExecutor(app_);
    loop_ = std::make_unique<tamrel::test::IoServiceLoop>(
        tamrel::test::IoServiceLoopOptions{16000, 1, kRate, kChannels}, &clock_);
    loop_->AnnounceRoute();
    bgm_ = audio::AudioBgmServiceImpl::Create([this](int64_t id) {
      return audio::AudioBgmDataProviderByDecode::Create(
          id, scripted_ ? audio::test::ScriptedMusicDecoder::Factory(script_) : nullptr, worker_);
    });
    OnMain([&] { bgm_->Init(); });
    tracks_before_ = TrackCount();
  }

  void TearDown() override {
    for (auto& pipeline : pipelines_) {
      if (pipeline)
        pipeline->Stop();
    }
    pipelines_.clear();
    Settle();
    OnMain([&] {
      for (int64_t id = 0; id < 1000; ++id)
        bgm_->Destroy(id);
    });
    bgm_.reset();
    Settle();
    models_.reset();
    loop_.reset();
    host::AppMainQueue::UseDefaultExecutor();
    StorageFolderTest::TearDown();
  }

  AudioDenoisePlayerPipeline::Options MakeOptions(double gain = 0.5) {
    AudioDenoisePlayerPipeline::Options options;
    options.bgm_service = [service = bgm_] { return std::shared_ptr<audio::BgmService>(service); };
    options.io_service = [service = loop_->service()] {
      return std::shared_ptr<AudioIOService>(service);
    };
    options.make_processor = [gain] { return std::make_unique<FixedGainProcessor>(gain); };
    return options;
  }

  // A pipeline with its own recording listener.
  std::shared_ptr<AudioDenoisePlayerPipeline> MakePipeline(
      AudioDenoisePlayerPipeline::Options options) {
    auto pipeline = AudioDenoisePlayerPipeline::Create(std::move(options));
    listeners_.push_back(std::make_shared<RecordingListener>());
    pipeline->SetListener(listeners_.back());
    pipelines_.push_back(pipeline);
    return pipeline;
  }
  std::shared_ptr<AudioDenoisePlayerPipeline> MakePipeline() { return MakePipeline(MakeOptions()); }
  RecordingListener& listener(size_t index = 0) { return *listeners_[index]; }

  void OnMain(std::function<void()> task) {
    tamrel::test::RunOnQueue(*MainQueue(), std::move(task));
    Settle();
  }

  // Runs the decoding worker, the SDK queues and the application's main
  // queue until all are idle.
  void Settle() {
    for (int round = 0; round < 3; ++round) {
      runner_.RunUntilIdle();
      if (models_)
        models_->AnswerAll();
      tamrel::test::IoServiceLoop::Drain();
      app_->RunUntilIdle();
    }
  }

  // One 10 ms pull of the player.
  void Tick() {
    loop_->BeginTick();
    runner_.RunUntilIdle();
    const std::vector<int16_t> block = loop_->MoveDevices();
    played_.insert(played_.end(), block.begin(), block.end());
    Settle();
  }

  // Ticks until `listener` got a line starting with `prefix`.
  bool TickUntil(RecordingListener& target, const std::string& prefix, int limit = 1000) {
    for (int i = 0; i < limit; ++i) {
      Tick();
      for (const std::string& line : target.Take(true)) {
        seen_.push_back(line);
        if (line.rfind(prefix, 0) == 0)
          return true;
      }
    }
    return false;
  }

  int32_t TrackCount() {
    tamrel::test::IoServiceLoop::Drain();
    return loop_->service()->GetInputTrackCount(false, 0);
  }

  std::string WriteWav(const std::string& name, const std::vector<float>& signal) {
    const std::string path = Path(name).value();
    EXPECT_TRUE(audio::test::WriteMasterWav(path, signal, kRate, kChannels, dir_.value()));
    return path;
  }

  base::test::ScopedVirtualClock clock_;
  base::test::VirtualTimeTaskRunner runner_{&clock_};
  std::shared_ptr<DispatchQueue> worker_ =
      std::make_shared<tamrel::test::VirtualTimeDispatchQueue>(runner_);
  std::shared_ptr<host::ManualExecutor> app_ = std::make_shared<host::ManualExecutor>();
  std::unique_ptr<tamrel::test::IoServiceLoop> loop_;
  bool scripted_ = false;
  std::shared_ptr<audio::test::DecoderScript> script_ =
      std::make_shared<audio::test::DecoderScript>();
  std::shared_ptr<audio::AudioBgmServiceImpl> bgm_;
  // The real suppressor's model downloads, when a test uses it.
  std::unique_ptr<tamrel::test::OfflineDenoiseModels> models_;
  std::vector<std::shared_ptr<AudioDenoisePlayerPipeline>> pipelines_;
  std::vector<std::shared_ptr<RecordingListener>> listeners_;
  std::vector<int16_t> played_;
  std::vector<std::string> seen_;
  long start_ = -1;  // where the file began in played_, in frames
  int32_t tracks_before_ = 0;
};

// Where `reference` begins in `played` (its first 480 samples match), or -1.
long FindStart(const std::vector<int16_t>& played, const std::vector<int16_t>& reference) {
  const size_t probe = 480;
  for (size_t at = 0; at + probe <= played.size(); at += kChannels) {
    if (std::equal(reference.begin(), reference.begin() + probe, played.begin() + at))
      return static_cast<long>(at);
  }
  return -1;
}

TEST_F(DenoisePlayerPipelineTest, PlaysAFileToThePlayerAndReleasesTheChain) {
  // Whole sample values, so that no rounding rule matters.
  const std::vector<int16_t> reference = tamrel::test::ToS16(tamrel::test::StereoCopy(
      tamrel::test::Multitone(kRate, 8000.0, static_cast<size_t>(kRate * 3))));
  const std::string wav =
      WriteWav("three_seconds.wav", std::vector<float>(reference.begin(), reference.end()));
  const struct {
    int32_t denoiser_type;
    double gain;
  } cases[] = {{0, 1.0}, {1, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.denoiser_type);
    played_.clear();
    seen_.clear();
    auto pipeline = MakePipeline(MakeOptions(0.5));
    RecordingListener& events = *listeners_.back();
    pipeline->Start({wav, c.denoiser_type});
    Settle();
    EXPECT_EQ(TrackCount(), tracks_before_ + 1);
    ASSERT_TRUE(TickUntil(events, "completed"));
    EXPECT_EQ(seen_.front(), "started");
    EXPECT_EQ(seen_.back(), "completed 0");
    const auto progress = std::count_if(seen_.begin(), seen_.end(), [](const std::string& line) {
      return line.rfind("progress ", 0) == 0;
    });
    EXPECT_GE(progress, 9);  // every 300 ms of 3 s
    EXPECT_EQ(TrackCount(), tracks_before_);

    std::vector<int16_t> expected = reference;
    for (int16_t& sample : expected)
      sample = static_cast<int16_t>(sample * c.gain);
    const long start = FindStart(played_, expected);
    ASSERT_GE(start, 0);
    const size_t length = std::min(expected.size(), played_.size() - static_cast<size_t>(start));
    EXPECT_GE(length, expected.size() - kRate / 50 * kChannels);  // all but the last 20 ms
    size_t differing = 0;
    for (size_t i = 0; i < length; ++i)
      differing += played_[static_cast<size_t>(start) + i] != expected[i];
    EXPECT_EQ(differing, 0u);
    // After the end nothing resumes.
    pipeline->Resume();
    Settle();
    EXPECT_EQ(pipeline->state(), 0);
    EXPECT_THAT(events.Take(true), IsEmpty());
  }
}

// Energy of the left channel's frames [begin, end) of an interleaved signal.
double Energy(const std::vector<int16_t>& pcm, size_t begin, size_t end) {
  double sum = 0.0;
  for (size_t i = begin * kChannels; i < end * kChannels && i < pcm.size(); i += kChannels)
    sum += static_cast<double>(pcm[i]) * pcm[i];
  return sum;
}

TEST_F(DenoisePlayerPipelineTest, TheRealSuppressorQuietensNoiseInSpeechPauses) {
  // Pause, sentence, pause, sentence, pause; white noise at 10 dB SNR.
  const std::vector<int16_t> sentence =
      tamrel::test::SpokenSentence("Quiet pauses make clear speech.", kRate, 1);
  ASSERT_FALSE(sentence.empty());
  const size_t pause = kRate * 7 / 10;
  std::vector<float> clean(pause);
  std::vector<std::pair<size_t, size_t>> pauses;
  for (int i = 0; i < 2; ++i) {
    clean.insert(clean.end(), sentence.begin(), sentence.end());
    pauses.emplace_back(clean.size(), clean.size() + pause);
    clean.resize(clean.size() + pause);
  }
  tamrel::test::SignalRandom random(11);
  const std::vector<float> noise = tamrel::test::WhiteNoise(random, clean.size(), 1000.0);
  const std::vector<int16_t> noisy = tamrel::test::ToS16(
      tamrel::test::StereoCopy(tamrel::test::MixAtSnr(clean, noise, 10.0)));
  const std::string wav =
      WriteWav("noisy_speech.wav", std::vector<float>(noisy.begin(), noisy.end()));

  models_ = std::make_unique<tamrel::test::OfflineDenoiseModels>(worker_);
  // Energy in the pauses that follow the sentences (the first pause lets the
  // suppressor learn the noise), measured 100 ms inside each, and in the
  // sentences.
  struct Energies {
    double pauses = 0.0;
    double speech = 0.0;
  };
  const auto measure = [&](int32_t denoiser_type) {
    played_.clear();
    seen_.clear();
    AudioDenoisePlayerPipeline::Options options = MakeOptions();
    options.make_processor = nullptr;
    options.processor_options = models_->ProcessorOptions();
    auto pipeline = MakePipeline(std::move(options));
    pipeline->Start({wav, denoiser_type});
    EXPECT_TRUE(TickUntil(*listeners_.back(), "completed"));
    EXPECT_EQ(seen_.back(), "completed 0");
    // Unprocessed, the file comes out sample for sample: that fixes where
    // it begins in both runs.
    if (denoiser_type == 0)
      start_ = FindStart(played_, noisy) / kChannels;
    // The measured windows were played (they end 100 ms before the file).
    EXPECT_GE(played_.size() / kChannels, start_ + pauses.back().second - kRate / 10);
    Energies energies;
    size_t sentence_begin = pause;
    for (const auto& [begin, end] : pauses) {
      energies.pauses += Energy(played_, start_ + begin + kRate / 10, start_ + end - kRate / 10);
      energies.speech += Energy(played_, start_ + sentence_begin, start_ + begin);
      sentence_begin = end;
    }
    return energies;
  };
  const Energies unprocessed = measure(0);
  ASSERT_GE(start_, 0);
  const Energies denoised = measure(1);
  // At least 6 dB less noise, the speech kept within 3 dB.
  EXPECT_GT(unprocessed.pauses, 0.0);
  EXPECT_LE(denoised.pauses, unprocessed.pauses * std::pow(10.0, -0.6));
  EXPECT_GE(denoised.speech, unprocessed.speech * std::pow(10.0, -0.3));
}

// Scripted decoders: 1 s of audio unless a test changes the script.
class DenoisePlayerScriptedTest : public DenoisePlayerPipelineTest {
 protected:
  void SetUp() override {
    scripted_ = true;
    script_->duration_ms = 1000;
    DenoisePlayerPipelineTest::SetUp();
  }
};

TEST_F(DenoisePlayerScriptedTest, StartStopPauseAndResumeFollowTheStateTable) {
  auto pipeline = MakePipeline();
  // Idle: stop, pause and resume do nothing.
  pipeline->Stop();
  pipeline->Pause();
  pipeline->Resume();
  Settle();
  EXPECT_EQ(pipeline->state(), 0);
  EXPECT_THAT(listener().Take(), IsEmpty());

  // Starting: pause and resume are ignored; the start event makes it play.
  const int64_t first_id = pipeline->bgm_id();
  pipeline->Start({"/music/song.mp3", 1});
  pipeline->Pause();
  pipeline->Resume();
  Tick();
  EXPECT_GT(pipeline->bgm_id(), first_id);
  EXPECT_EQ(pipeline->state(), 2);
  EXPECT_THAT(listener().Take(), ElementsAre("started"));

  // Playing: resume does nothing, pause pauses; paused: pause does nothing,
  // resume plays.
  const struct {
    void (AudioDenoisePlayerPipeline::*call)();
    int32_t state;
  } rows[] = {{&AudioDenoisePlayerPipeline::Resume, 2},
              {&AudioDenoisePlayerPipeline::Pause, 3},
              {&AudioDenoisePlayerPipeline::Pause, 3},
              {&AudioDenoisePlayerPipeline::Resume, 2}};
  for (const auto& row : rows) {
    ((*pipeline).*row.call)();
    Settle();
    EXPECT_EQ(pipeline->state(), row.state);
  }
  // Playing, paused or starting: stop completes with 1.
  pipeline->Pause();
  pipeline->Stop();
  Settle();
  EXPECT_EQ(pipeline->state(), 0);
  EXPECT_THAT(listener().Take(), ElementsAre("completed 1"));
  EXPECT_EQ(TrackCount(), tracks_before_);
}

TEST_F(DenoisePlayerScriptedTest, StartsReplaceEachOtherSilently) {
  auto pipeline = MakePipeline();
  const int64_t before = pipeline->bgm_id();
  pipeline->Start({"/music/a.mp3", 1});
  pipeline->Start({"/music/b.mp3", 1});
  Settle();
  const int64_t second = pipeline->bgm_id();
  EXPECT_GE(second, before + 2);  // each start takes a new id
  EXPECT_EQ(TrackCount(), tracks_before_ + 1);
  for (int64_t id = before; id < second; ++id)
    EXPECT_EQ(bgm_->FindSource(id), nullptr);
  ASSERT_TRUE(TickUntil(listener(), "completed"));
  EXPECT_THAT(seen_, ::testing::Contains("started").Times(1));
  EXPECT_EQ(seen_.back(), "completed 0");
}

TEST_F(DenoisePlayerScriptedTest, StopWhileStartingIgnoresTheLateStart) {
  auto pipeline = MakePipeline();
  OnMain([&] {
    pipeline->Start({"/music/song.mp3", 1});
    pipeline->Stop();
  });
  for (int i = 0; i < 20; ++i)
    Tick();
  EXPECT_THAT(listener().Take(true), ElementsAre("completed 1"));
  EXPECT_EQ(pipeline->state(), 0);
}

TEST_F(DenoisePlayerScriptedTest, TwoPlayersKeepTheirOwnEvents) {
  auto first = MakePipeline();
  auto second = MakePipeline();
  first->Start({"/music/a.mp3", 1});
  second->Start({"/music/b.mp3", 0});
  Tick();
  EXPECT_NE(first->bgm_id(), second->bgm_id());
  EXPECT_EQ(TrackCount(), tracks_before_ + 2);
  EXPECT_THAT(listener(0).Take(), ElementsAre("started"));
  EXPECT_THAT(listener(1).Take(), ElementsAre("started"));
  first->Stop();
  Settle();
  EXPECT_THAT(listener(0).Take(), ElementsAre("completed 1"));
  EXPECT_THAT(listener(1).Take(), IsEmpty());
  EXPECT_EQ(second->state(), 2);
}

TEST_F(DenoisePlayerScriptedTest, VolumeIsClampedAndDurationFollowsTheEvents) {
  auto pipeline = MakePipeline();
  const struct {
    int32_t asked;
    int32_t stored;
  } volumes[] = {{250, 200}, {-5, 0}, {100, 100}};
  for (const auto& v : volumes) {
    pipeline->SetVolume(v.asked);
    Settle();
    EXPECT_EQ(pipeline->volume(), v.stored);
  }
  EXPECT_EQ(pipeline->GetDuration(), -1);  // no source yet
  script_->duration_ms = 1500;
  pipeline->Start({"/music/song.mp3", 1});
  Tick();
  EXPECT_EQ(pipeline->GetDuration(), 1500);  // the service's at the start event
  EXPECT_EQ(pipeline->CallExperimentalAPI("{\"any\":1}"), "");
}

TEST_F(DenoisePlayerScriptedTest, FailuresMapToCompletionCodes) {
  const struct {
    std::string source;
    int32_t factory_code;
    std::pair<int32_t, std::string> decode_error;
    std::string completion;
  } cases[] = {
      {"/music/missing.mp3", -1, {}, "completed 4 "},
      {"https://example.com/song.mp3", -1, {}, "completed 5 "},
      {"HTTPS://example.com/song.mp3", -1, {}, "completed 4 "},
      {"/music/song.mp3", 0, {-4002, "decode error"}, "completed 6 decode error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    script_->factory_code = c.factory_code;
    script_->errors.clear();
    if (c.decode_error.first != 0)
      script_->errors[1] = c.decode_error;
    auto pipeline = MakePipeline();
    RecordingListener& events = *listeners_.back();
    pipeline->Start({c.source, 1});
    seen_.clear();
    ASSERT_TRUE(TickUntil(events, "completed", 100));
    EXPECT_EQ(seen_.back().rfind(c.completion, 0), 0u) << seen_.back();
    EXPECT_EQ(pipeline->state(), 0);
    EXPECT_EQ(TrackCount(), tracks_before_);
  }
}

TEST_F(DenoisePlayerScriptedTest, MissingServicesEndTheStartWithCodeThree) {
  auto no_bgm = MakeOptions();
  no_bgm.bgm_service = [] { return std::shared_ptr<audio::BgmService>(); };
  auto no_io = MakeOptions();
  no_io.io_service = [] { return std::shared_ptr<AudioIOService>(); };
  auto first = MakePipeline(no_bgm);
  auto second = MakePipeline(no_io);
  first->Start({"/music/song.mp3", 1});
  second->Start({"/music/song.mp3", 1});
  Settle();
  EXPECT_THAT(listener(0).Take(), ElementsAre("completed 3 audio bgm service unavailable"));
  EXPECT_THAT(listener(1).Take(), ElementsAre("completed 3 create playout track failed"));
  EXPECT_EQ(first->state(), 0);
  EXPECT_EQ(second->state(), 0);
  EXPECT_EQ(bgm_->FindSource(second->bgm_id()), nullptr);
}

TEST_F(DenoisePlayerScriptedTest, DestructionWithoutStop) {
  script_->duration_ms = 10000;
  // On the main queue: the chain goes, nobody hears of it.
  auto pipeline = MakePipeline();
  pipeline->Start({"/music/song.mp3", 1});
  Tick();
  pipelines_.clear();
  const int64_t id = pipeline->bgm_id();
  OnMain([&pipeline] { pipeline.reset(); });
  EXPECT_EQ(TrackCount(), tracks_before_);
  EXPECT_EQ(bgm_->FindSource(id), nullptr);
  EXPECT_THAT(listener(0).Take(), ElementsAre("started"));

  // A stop just before the last reference runs first.
  pipeline = AudioDenoisePlayerPipeline::Create(MakeOptions());
  pipeline->Start({"/music/song.mp3", 1});
  Tick();
  pipeline->Stop();
  pipeline.reset();
  Settle();
  EXPECT_EQ(TrackCount(), tracks_before_);

  // Off the main queue: only a warning, the services keep the chain.
  pipeline = AudioDenoisePlayerPipeline::Create(MakeOptions());
  pipeline->Start({"/music/song.mp3", 1});
  Tick();
  const int64_t leaked = pipeline->bgm_id();
  ASSERT_EQ(pipeline->state(), 2);
  ASSERT_EQ(pipeline.use_count(), 1);
  pipeline.reset();
  Settle();
  EXPECT_EQ(TrackCount(), tracks_before_ + 1);
  EXPECT_NE(bgm_->FindSource(leaked), nullptr);
}

TEST_F(DenoisePlayerScriptedTest, PublicCallsFromFourThreadsDuringPlayback) {
  script_->duration_ms = 60000;
  auto pipeline = MakePipeline();
  pipeline->Start({"/music/song.mp3", 1});
  Tick();
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        switch ((i + t) % 4) {
          case 0:
            pipeline->SetVolume(i % 220);
            break;
          case 1:
            pipeline->SeekTo(i * 10);
            break;
          case 2:
            (i % 8 < 4) ? pipeline->Pause() : pipeline->Resume();
            break;
          default:
            pipeline->GetDuration();
            pipeline->CallExperimentalAPI("{}");
            break;
        }
      }
    });
  }
  // The playout and the main queue go on meanwhile.
  for (int i = 0; i < 50; ++i)
    Tick();
  for (std::thread& caller : callers)
    caller.join();
  for (int i = 0; i < 10; ++i)
    Tick();
  EXPECT_NE(pipeline->state(), 0);
  pipeline->Stop();
  Settle();
  EXPECT_THAT(listener().Take(), ElementsAre("started", "completed 1"));
}

}  // namespace
}  // namespace tamrel::kelvora::player
