// The denoise player's pipeline over the real chain, with a recording
// listener on the application's main queue.
#include "sdk/kelvora/denoise_player/audio_denoise_player_pipeline.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_test_support.h"
#include "sdk/kelvora/denoise_player/test/denoise_player_chain_test.h"
#include "testing/dsp/spoken_sentence.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::kelvora::player {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::FindStart;
using test::RecordedLines;

constexpr int kRate = test::kChainRate;
constexpr int kChannels = test::kChainChannels;

class RecordingListener : public AudioDenoisePlayerListener, public RecordedLines {
 public:
  void OnStarted() override { Add("started"); }
  void OnProgress(int64_t position_ms, int64_t duration_ms) override {
    Add("progress " + std::to_string(position_ms) + " " + std::to_string(duration_ms));
  }
  void OnCompleted(int32_t code, const std::string& message) override {
    Add("completed " + std::to_string(code) + (message.empty() ? "" : " " + message));
  }
};

class DenoisePlayerPipelineTest : public test::DenoisePlayerChainTest {
 protected:
  void StopPlayers() override {
    for (auto& pipeline : pipelines_) {
      if (pipeline)
        pipeline->Stop();
    }
    pipelines_.clear();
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

  std::vector<std::shared_ptr<AudioDenoisePlayerPipeline>> pipelines_;
  std::vector<std::shared_ptr<RecordingListener>> listeners_;
};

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

// Every format plays to its last decoded sample, the last frame of the
// source (shorter than the 20 ms the chain moves) too, and the last progress
// gives what was decoded as position and duration: for a file cut in half,
// not the length its header promises.
TEST_F(DenoisePlayerPipelineTest, PlainPlaybackPlaysAndReportsTheWholeFileInEveryFormat) {
  // 2.687 s: 7 ms over the last whole 20 ms frame.
  const std::vector<float> signal = tamrel::test::StereoCopy(
      tamrel::test::Multitone(kRate, 8000.0, static_cast<size_t>(kRate * 2687 / 1000)));
  const std::string master = Path("master.wav").value();
  ASSERT_TRUE(audio::test::WriteMasterWav(master, signal, kRate, kChannels, dir_.value()));
  const std::vector<std::string> sox = {"/usr/bin/sox", master};
  const std::vector<std::string> ffmpeg = {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error",
                                           "-i", master};
  const struct {
    const char* name;
    std::vector<std::string> encode;  // the tool and its arguments; the output follows
    std::vector<std::string> options;
    bool cut_in_half;
  } cases[] = {
      {"wav", sox, {"-b", "16"}, false},
      {"flac", sox, {"-b", "16"}, false},
      {"mp3", sox, {"-C", "192"}, false},
      {"opus", ffmpeg, {"-c:a", "libopus", "-b:a", "160k", "-f", "ogg"}, false},
      // With the frame count of the whole file in its header.
      {"mp3", ffmpeg, {"-c:a", "libmp3lame", "-b:a", "192k"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.cut_in_half ? " cut in half" : ""));
    const std::string file =
        Path(std::string(c.cut_in_half ? "cut." : "whole.") + c.name).value();
    std::vector<std::string> argv = c.encode;
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(file);
    ASSERT_TRUE(audio::test::RunTool(argv, dir_.value()));
    if (c.cut_in_half) {
      std::error_code error;
      const auto size = std::filesystem::file_size(file, error);
      ASSERT_FALSE(error);
      std::filesystem::resize_file(file, size / 2);
    }
    // What the decoder makes of the file is what should be heard.
    const std::vector<int16_t> decoded = test::DecodeWhole(file);
    ASSERT_GT(decoded.size(), 480u);
    const int64_t decoded_ms =
        static_cast<int64_t>(decoded.size()) / kChannels * 1000 / kRate;

    played_.clear();
    seen_.clear();
    auto pipeline = MakePipeline(MakeOptions(1.0));
    pipeline->Start({file, 0});
    ASSERT_TRUE(TickUntil(*listeners_.back(), "completed", 2000));
    EXPECT_EQ(seen_.back(), "completed 0");
    ASSERT_GE(seen_.size(), 2u);
    EXPECT_EQ(seen_[seen_.size() - 2],
              "progress " + std::to_string(decoded_ms) + " " + std::to_string(decoded_ms));
    EXPECT_EQ(pipeline->GetDuration(), decoded_ms);
    const long start = FindStart(played_, decoded);
    ASSERT_GE(start, 0);
    size_t heard = 0;
    while (heard < decoded.size() && static_cast<size_t>(start) + heard < played_.size() &&
           played_[static_cast<size_t>(start) + heard] == decoded[heard]) {
      ++heard;
    }
    const double lost_ms =
        static_cast<double>(decoded.size() - heard) / kChannels * 1000.0 / kRate;
    EXPECT_EQ(heard, decoded.size()) << lost_ms << " ms not played";
  }
}

// A file that ends in a 30 ms burst plays all of it, through the real
// suppressor too, which holds the file's last milliseconds at its end.
TEST_F(DenoisePlayerPipelineTest, PlaysTheBurstAtTheEndOfAFileWhole) {
  constexpr size_t kBurst = kRate * 30 / 1000;
  // Silence while the suppressor starts (it lets little through at first),
  // so long that the file ends on a whole 20 ms frame: no padding of the
  // last frame pushes the burst's end out.
  std::vector<float> signal(kRate * 199 / 100, 0.0f);
  const std::vector<float> burst = tamrel::test::Sine(kRate, 1000.0, 12000.0, kBurst);
  signal.insert(signal.end(), burst.begin(), burst.end());
  const std::string wav = WriteWav("end_burst.wav", tamrel::test::StereoCopy(signal));
  for (const int32_t denoiser_type : {0, 1}) {
    SCOPED_TRACE(denoiser_type);
    played_.clear();
    seen_.clear();
    auto pipeline = MakePipeline(MakeRealSuppressorOptions());
    pipeline->Start({wav, denoiser_type});
    ASSERT_TRUE(TickUntil(*listeners_.back(), "completed"));
    EXPECT_EQ(seen_.back(), "completed 0");
    // From the burst's first loud sample to its last, on the left channel.
    const auto loud = [](int16_t x) { return std::abs(x) > 3000; };
    std::vector<int16_t> left;
    for (size_t i = 0; i < played_.size(); i += kChannels)
      left.push_back(played_[i]);
    const auto first = std::find_if(left.begin(), left.end(), loud);
    ASSERT_NE(first, left.end());
    const auto last = std::find_if(left.rbegin(), left.rend(), loud).base();
    const double burst_ms = static_cast<double>(last - first) * 1000.0 / kRate;
    EXPECT_NEAR(burst_ms, 30.0, 1.0);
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

  // Energy in the pauses that follow the sentences (the first pause lets the
  // suppressor learn the noise), measured 100 ms inside each, and in the
  // sentences.
  long start = -1;  // where the file begins in played_, in frames
  struct Energies {
    double pauses = 0.0;
    double speech = 0.0;
  };
  const auto measure = [&](int32_t denoiser_type) {
    played_.clear();
    seen_.clear();
    auto pipeline = MakePipeline(MakeRealSuppressorOptions());
    pipeline->Start({wav, denoiser_type});
    EXPECT_TRUE(TickUntil(*listeners_.back(), "completed"));
    EXPECT_EQ(seen_.back(), "completed 0");
    // Unprocessed, the file comes out sample for sample: that fixes where
    // it begins in both runs.
    if (denoiser_type == 0)
      start = FindStart(played_, noisy) / kChannels;
    // The measured windows were played (they end 100 ms before the file).
    EXPECT_GE(played_.size() / kChannels, start + pauses.back().second - kRate / 10);
    Energies energies;
    size_t sentence_begin = pause;
    for (const auto& [begin, end] : pauses) {
      energies.pauses += Energy(played_, start + begin + kRate / 10, start + end - kRate / 10);
      energies.speech += Energy(played_, start + sentence_begin, start + begin);
      sentence_begin = end;
    }
    return energies;
  };
  const Energies unprocessed = measure(0);
  ASSERT_GE(start, 0);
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
      {dir_.value(), -1, {}, "completed 4 "},  // a directory cannot be opened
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

// After the source's end the chain plays out what it holds; when the device
// stops asking for audio meanwhile, the completion comes 1 s after the end.
TEST_F(DenoisePlayerScriptedTest, CompletesOneSecondAfterTheEndWhenPlayoutStops) {
  auto pipeline = MakePipeline();
  pipeline->Start({"/music/song.mp3", 0});
  ASSERT_TRUE(TickUntil(listener(), "progress 1000 1000"));
  EXPECT_EQ(seen_.front(), "started");
  const auto advance_ms = [&](int64_t ms) {
    clock_.Advance(base::TimeDelta::FromMilliseconds(ms));
    Settle();
  };
  advance_ms(999);
  EXPECT_THAT(listener().Take(true), IsEmpty());
  EXPECT_EQ(TrackCount(), tracks_before_ + 1);
  advance_ms(1);
  EXPECT_THAT(listener().Take(true), ElementsAre("completed 0"));
  EXPECT_EQ(pipeline->state(), 0);
  EXPECT_EQ(TrackCount(), tracks_before_);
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
