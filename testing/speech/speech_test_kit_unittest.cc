// The speech services' test kit: the model file seam and its fake, the audio
// harness against sox and a tone fit, the metric and dump read-back, and
// virtual time across the SDK's queues and the application's main queue.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_track.h"
#include "common_audio/wav_file.h"
#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/host/app_main_queue.h"
#include "sdk/kelvora/data_report/key_metrics_report.h"
#include "sdk/kelvora/model_file/speech_model_file_source.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/repeating_timer.h"
#include "tamrel_base/thread_manager.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/audio/audio_test_frames.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/spoken_sentence.h"
#include "testing/dsp/test_signals.h"
#include "testing/net/child_program.h"
#include "testing/speech/fake_model_file_manager.h"
#include "testing/speech/pcm_block_source.h"
#include "testing/speech/speech_audio_loop.h"
#include "testing/speech/speech_dumps.h"
#include "testing/speech/speech_test_clock.h"

namespace tamrel::test {
namespace {

using kelvora::SpeechModelFileSource;

// The model worker queue, the same id SpeechTestClock watches; answers are checked to arrive on
// it.
constexpr uint32_t kModelQueue = 701;

// Storage folders in the test's own folder, for the process-wide stores the
// model file manager and the configuration center open.
class SpeechKitTest : public StorageFolderTest {
 protected:
  // A member, so each test gets its own virtual clock and manual app executor, and the default
  // executor is back once the test ends.
  SpeechTestClock clock_;
};

// One callback as its owner saw it; on_model_queue records whether it ran on the model queue's
// sequence, so a wrong thread shows as an unequal answer.
struct ModelAnswer {
  std::string owner;
  int32_t id = 0;
  bool success = false;
  std::string dir;
  bool on_model_queue = false;
  bool operator==(const ModelAnswer&) const = default;
};

void PrintTo(const ModelAnswer& answer, std::ostream* out) {
  *out << answer.owner << " id " << answer.id << (answer.success ? " ok " : " failed ")
       << answer.dir << (answer.on_model_queue ? "" : " off the model queue");
}

// Owners of model requests, writing their answers into one shared log.
class ModelOwner final : public ModelFileCallback {
 public:
  // The mutex is needed because answers are written on the model queue's thread and read on the
  // test thread.
  struct Log {
    std::mutex mutex;
    std::vector<ModelAnswer> answers;
  };

  ModelOwner(std::string name, std::shared_ptr<Log> log)
      : name_(std::move(name)), log_(std::move(log)) {}

  void OnModelFileCompleted(int32_t id, bool success, bool /*is_local_cached*/,
                            const base::FilePath& model_dir,
                            const std::string& /*version*/) override {
    // Checked while the callback runs, so it reflects the thread the fake answered on.
    const bool on_queue = ThreadManager::GetDispatchQueue(kModelQueue)->RunsTasksInCurrentSequence();
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->answers.push_back({name_, id, success, model_dir.value(), on_queue});
  }

 private:
  const std::string name_;
  const std::shared_ptr<Log> log_;
};

class FakeModelFileManagerTest : public SpeechKitTest {
 protected:
  void SetUp() override {
    SpeechKitTest::SetUp();
    fake_.Install();
  }

  std::shared_ptr<ModelOwner> Owner(const std::string& name) {
    return std::make_shared<ModelOwner>(name, log_);
  }
  // Draining first lets queued answers land; then the log is copied under its lock.
  std::vector<ModelAnswer> Answers() {
    clock_.RunUntilIdle();
    std::lock_guard<std::mutex> lock(log_->mutex);
    return log_->answers;
  }

  FakeModelFileManager fake_;
  const std::shared_ptr<ModelOwner::Log> log_ = std::make_shared<ModelOwner::Log>();
};

TEST_F(FakeModelFileManagerTest, AnswersLiveOwnersInOrderOnTheModelQueue) {
  // Held until every owner is in place: the model queue is a thread of its
  // own, and an answer given at once would race with the later requests.
  fake_.AnswerWith(42, base::FilePath("/models/voiceprint"),
                   FakeModelFileManager::When::kOnRelease);
  SpeechModelFileSource* source = SpeechModelFileSource::Get();
  ASSERT_EQ(source, &fake_);
  auto first = Owner("first");
  auto second = Owner("second");
  auto cancelled = Owner("cancelled");
  auto gone = Owner("gone");
  // The bind is recorded as a call, but the scripted answer's directory is what owners receive.
  source->BindExternalModelFile(42, "/elsewhere");
  source->RequestModelFile(42, first, 0, false);
  source->RequestModelFile(42, cancelled, 0, false);
  source->RequestModelFile(42, second, 1, true);
  source->RequestModelFile(42, gone, 0, false);
  // Three requests still wait, the cancelled one excluded; the destroyed owner is counted as
  // waiting but gets no answer, so only first and second are answered, in request order.
  source->CancelModelFile(42, cancelled);
  gone.reset();
  EXPECT_EQ(fake_.waiting(42), 3u);
  fake_.Release(42);

  EXPECT_EQ(Answers(), (std::vector<ModelAnswer>{{"first", 42, true, "/models/voiceprint", true},
                                                 {"second", 42, true, "/models/voiceprint", true}}));
  EXPECT_EQ(fake_.waiting(42), 0u);
  const std::vector<FakeModelFileManager::Call> calls = fake_.calls();
  // Calls in the order made: bind, four requests, cancel; index 3 is the second owner's request
  // with env 1 and local allowed.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].kind, FakeModelFileManager::Call::kBind);
  EXPECT_EQ(calls[0].path, "/elsewhere");
  EXPECT_EQ(calls[3].kind, FakeModelFileManager::Call::kRequest);
  EXPECT_EQ(calls[3].env, 1);
  EXPECT_TRUE(calls[3].allow_local);
  EXPECT_EQ(calls[5].kind, FakeModelFileManager::Call::kCancel);
}

TEST_F(FakeModelFileManagerTest, AnswersFailuresAndWhenScripted) {
  // Three scripts: 40 fails at once, 38 answers after 3 s of virtual time, and 39 answers only on
  // Release.
  fake_.FailWith(40);
  fake_.AnswerWith(38, base::FilePath("/models/voice"), FakeModelFileManager::When::kAfterDelay,
                   base::TimeDelta::FromSeconds(3));
  fake_.AnswerWith(39, base::FilePath("/models/common"),
                   FakeModelFileManager::When::kOnRelease);
  auto owner = Owner("owner");
  for (int32_t id : {40, 38, 39})
    SpeechModelFileSource::Get()->RequestModelFile(id, owner, 0, false);

  EXPECT_EQ(Answers(), (std::vector<ModelAnswer>{{"owner", 40, false, "", true}}));
  // At 2999 ms the delayed answer is still pending; the next 1 ms reaches exactly 3000 ms and
  // fires it.
  clock_.AdvanceMs(2999);
  EXPECT_EQ(Answers().size(), 1u);
  clock_.AdvanceMs(1);
  EXPECT_EQ(Answers().back(), (ModelAnswer{"owner", 38, true, "/models/voice", true}));
  // A minute of virtual time does not answer 39, since kOnRelease waits for Release alone.
  clock_.AdvanceMs(60000);
  EXPECT_EQ(Answers().size(), 2u);
  fake_.Release(39);
  EXPECT_EQ(Answers().back(), (ModelAnswer{"owner", 39, true, "/models/common", true}));
}

TEST_F(FakeModelFileManagerTest, TheProductionFormReachesTheModelFileManager) {
  // With the fake uninstalled, Get returns the production source, so these requests reach the real
  // manager.
  fake_.Uninstall();
  SpeechModelFileSource* source = SpeechModelFileSource::Get();
  ASSERT_NE(source, &fake_);
  auto owner = Owner("owner");
  // An id the manager does not know is refused without an answer; a known id
  // bound to a path that holds no package is answered with a failure.
  source->RequestModelFile(9999, owner, 0, false);
  source->BindExternalModelFile(42, dir_.Append("no_such_package").value());
  source->RequestModelFile(42, owner, 0, false);
  // Only the failure for 42 is logged; the unknown 9999 yields no answer at all.
  EXPECT_EQ(Answers(), (std::vector<ModelAnswer>{{"owner", 42, false, "", true}}));
}

// The first `count` samples of `channel` of interleaved `pcm`, as floats.
std::vector<float> Channel(const std::vector<int16_t>& pcm, int channels, int channel,
                           size_t skip_frames = 0) {
  // Starts at `channel` of frame `skip_frames` and steps one frame at a time to the end: with 2
  // channels, channel 0 and 4800 frames skipped, it takes indexes 9600, 9602 and on.
  std::vector<float> samples;
  for (size_t i = skip_frames * channels + channel; i < pcm.size(); i += channels)
    samples.push_back(pcm[i]);
  return samples;
}

TEST_F(SpeechKitTest, CapturedWavReachesACaptureTrackAsSoxConvertsIt) {
  constexpr int kRate = 48000;
  // Speech with nothing above 3.5 kHz: the comparison is of the paths, not
  // of two resamplers' transition bands (the engine's starts below sox's).
  const std::vector<int16_t> narrow = SpokenSentence("The capture path hears this.", 16000, 1);
  ASSERT_FALSE(narrow.empty());
  const base::FilePath narrow_wav = Path("narrow.wav");
  {
    // The writer is closed at the end of this block, before sox reads the file.
    audio::WavWriter writer(narrow_wav, 16000, 1, false);
    writer.WriteSamples(narrow.data(), narrow.size());
  }
  const base::FilePath wav = Path("speech.wav");
  // sox makes the 48 kHz stereo capture input with a 3.5 kHz low-pass; the second run takes that
  // same file down to 16 kHz mono as the reference.
  ASSERT_TRUE(RunProgram({"/usr/bin/sox", "-D", narrow_wav.value(), "-r", "48000", "-c", "2",
                          "-b", "16", wav.value(), "sinc", "-3500"},
                         Path("sox.log").value()));
  const base::FilePath sox_file = Path("sox.raw");
  ASSERT_TRUE(RunProgram({"/usr/bin/sox", "-D", wav.value(), "-r", "16000", "-c", "1", "-b", "16",
                          "-e", "signed-integer", "-t", "raw", sox_file.value()},
                         Path("sox.log").value()));
  std::string sox_bytes;
  ASSERT_TRUE(base::ReadFileToString(sox_file, &sox_bytes));
  // Two bytes per 16-bit sample, read as native-endian int16.
  std::vector<float> reference(sox_bytes.size() / 2);
  for (size_t i = 0; i < reference.size(); ++i)
    reference[i] = reinterpret_cast<const int16_t*>(sox_bytes.data())[i];

  std::optional<PcmBlockSource> source = PcmBlockSource::FromWavFile(wav);
  ASSERT_TRUE(source);
  SpeechAudioLoop loop({kRate, 2, kRate, 2}, &clock_);
  loop.Capture(*source);
  const std::shared_ptr<audio::AudioTrack> track =
      audio::CreateAudioTrack(audio::kVoicePublish, "kit capture");
  loop.service()->AddOutputTrack(track->AsTrackWriter());
  std::vector<float> captured;
  // Frames are samples over 2 channels, times 1000 over 48000 gives ms, plus 300 ms of drain:
  // 96000 frames run 2300 ms.
  const int64_t ms = static_cast<int64_t>(source->pcm().size() / 2) * 1000 / kRate + 300;
  for (int64_t elapsed = 0; elapsed < ms; elapsed += 20) {
    loop.Run(20);
    while (std::shared_ptr<audio::AudioFrame> frame = track->ReadFrame({16000, 1}, 20)) {
      for (int16_t sample : PcmSamples(*frame))
        captured.push_back(sample);
    }
  }
  loop.service()->RemoveOutputTrack(track->AsTrackWriter());
  EXPECT_TRUE(source->finished());

  int lag = 0;
  // The SNR is taken at the best lag within 1600 samples, 100 ms at 16 kHz, allowing for the
  // capture path's delay against the reference.
  const double snr = SnrAtBestLagDb(reference, captured, 1600, &lag);
  EXPECT_GE(snr, 35.0) << "lag " << lag;
}

TEST_F(SpeechKitTest, ToneInAnInputTrackReachesThePlayerAtTheDeviceRate) {
  constexpr int kDeviceRate = 48000;
  SpeechAudioLoop loop({16000, 1, kDeviceRate, 2}, &clock_);
  const std::shared_ptr<audio::AudioTrack> track =
      audio::CreateAudioTrack(audio::kExternalPlayout, "kit tone");
  // The cache limit is raised so the whole tone, written up front, stays queued.
  track->SetMaxCacheMs(audio::AudioTrack::kMaxCacheLimitMs);
  const std::vector<float> tone = Sine(16000, 1000.0, 8000.0, 16000);
  // 320 samples are 20 ms at 16 kHz; a tail shorter than one frame is dropped.
  for (size_t at = 0; at + 320 <= tone.size(); at += 320) {
    std::vector<int16_t> frame(tone.begin() + static_cast<long>(at),
                               tone.begin() + static_cast<long>(at + 320));
    track->WriteFrame(std::make_shared<audio::AudioFrame>(PcmFrame(frame, 16000, 1)));
  }
  loop.service()->AddInputTrack(track);
  loop.Run(900);
  loop.service()->RemoveInputTrack(track);

  // Past the player's start, before the tone runs out.
  const std::vector<int16_t> played = loop.played();
  // At least 0.8 s of stereo must arrive (76800 samples); 0.1 s, 4800 frames, is skipped for the
  // player's start and 0.6 s, 28800 left samples, is fitted.
  ASSERT_GE(played.size(), static_cast<size_t>(kDeviceRate * 2 * 8 / 10));
  std::vector<float> left = Channel(played, 2, 0, kDeviceRate / 10);
  left.resize(kDeviceRate * 6 / 10);
  EXPECT_GE(ToneFitSnrDb(left, kDeviceRate, 1000.0), 40.0);
}

TEST_F(SpeechKitTest, ReadsCollectedKeyMetricsBack) {
  constexpr uint64_t kKey = 900001;
  kelvora::KeyMetricsReport* report = kelvora::KeyMetricsReport::GetInstance();
  // Counts add up per business and key: two adds of 1 make 2, and the TTS business keeps its own
  // 5.
  report->Add(kelvora::KeyMetricsReport::kAsrBusiness, kKey, 1);
  report->Add(kelvora::KeyMetricsReport::kAsrBusiness, kKey, 1);
  report->Add(kelvora::KeyMetricsReport::kTtsBusiness, kKey, 5);
  EXPECT_EQ(report->TakeCollectedForTesting(kelvora::KeyMetricsReport::kAsrBusiness)[kKey], 2u);
  EXPECT_EQ(report->TakeCollectedForTesting(kelvora::KeyMetricsReport::kTtsBusiness)[kKey], 5u);
  // A take empties what it returns, so a second take no longer holds the key.
  EXPECT_FALSE(
      report->TakeCollectedForTesting(kelvora::KeyMetricsReport::kAsrBusiness).contains(kKey));
}

class SpeechDumpsTest : public SpeechDumpTest {};

TEST_F(SpeechDumpsTest, ReadsWhatADumpPointReceivedBack) {
  const std::string first = "\x01\x02\x03\x04";
  const std::string second = "\x05\x06";
  // Two writes with the same point, suffix and tag land in one file, whose bytes are their
  // concatenation.
  dump_writer()->Write(kAsrSend, "voice_16000-1.pcm", first.data(), first.size(), "1407");
  dump_writer()->Write(kAsrSend, "voice_16000-1.pcm", second.data(), second.size(), "1407");
  dump_writer()->Write(kTtsReceive, "a1_16000-1.pcm", first.data(), 2, "");
  // audio_raw_capture is not among the points Dumps reads, so exactly two files come back.
  dump_writer()->Write("audio_raw_capture", "48000-2.pcm", first.data(), 2, "");
  const std::vector<SpeechDumpFile> files = Dumps();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].point, kAsrSend);
  EXPECT_EQ(files[0].tag, "1407");
  EXPECT_EQ(files[0].suffix, "voice_16000-1.pcm");
  EXPECT_EQ(files[0].bytes, first + second);
  EXPECT_EQ(files[1].point, kTtsReceive);
  EXPECT_EQ(files[1].tag, "");
  EXPECT_EQ(files[1].suffix, "a1_16000-1.pcm");
  EXPECT_EQ(files[1].bytes, first.substr(0, 2));
}

TEST_F(SpeechKitTest, TimersFireOnVirtualTimeAndTheAppQueueIsPumped) {
  // Atomics, because the timer runs on the SDK main queue's thread while the test thread reads the
  // counts.
  std::atomic<int> fired{0};
  std::atomic<int> app_ran{0};
  auto timer = std::make_shared<RepeatingTimer>(MainQueue());
  timer->Start(FROM_HERE, base::TimeDelta::FromMilliseconds(5000),
               base::BindRepeating(
                   [](std::atomic<int>* fired, std::atomic<int>* app_ran) {
                     ++*fired;
                     // The application's main queue runs only when the clock pumps the manual
                     // executor, so app_ran counts pumped closures.
                     host::AppMainQueue::Post(base::BindOnce([](std::atomic<int>* ran) { ++*ran; },
                                                             app_ran));
                   },
                   &fired, &app_ran));
  const auto wall_start = std::chrono::steady_clock::now();
  // 4999 ms leaves the 5000 ms timer unfired; the rest of the 50 s brings ten firings, at 5, 10
  // and on to 50 s.
  clock_.AdvanceMs(4999);
  EXPECT_EQ(fired.load(), 0);
  clock_.AdvanceMs(50000 - 4999);
  const auto wall = std::chrono::steady_clock::now() - wall_start;
  EXPECT_EQ(fired.load(), 10);
  EXPECT_EQ(app_ran.load(), 10);
  // 50 virtual seconds must take under 20 s of real time, showing that Advance does not wait.
  EXPECT_LT(wall, std::chrono::seconds(20));
  timer->Stop();
  clock_.RunUntilIdle();
}

}  // namespace
}  // namespace tamrel::test
