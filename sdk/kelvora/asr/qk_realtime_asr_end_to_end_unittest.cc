// Recognition end to end through the public front: QKRealtimeASRCreate's
// session with the real WebSocket client, against the loopback recognition
// service in its recognising mode, which decides each sentence from the audio
// it received among candidate sentences. Timers run on virtual time; the
// network moves on its own.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common_audio/wav_file.h"
#include "platform/base/files/file_util.h"
#include "platform/host/host_paths.h"
#include "sdk/common/model_file_manager/model_file_manager.h"
#include "sdk/kelvora/asr/qk_realtime_asr.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "tamrel_base/log_setting/log_setting.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/command_output.h"
#include "testing/base/run_until_idle.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/spoken_sentence.h"
#include "testing/dsp/test_signals.h"
#include "testing/speech/asr_peer.h"
#include "testing/speech/peer_test.h"
#include "testing/speech/sdk_settings_override.h"
#include "testing/speech/speech_test_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

constexpr char kSentenceA[] = "Please open the door.";
constexpr char kSentenceB[] = "Turn off the light.";
constexpr char kDistractorC[] = "How are you doing?";
constexpr char kDistractorD[] = "The weather is nice today.";
// An id that is no number keeps the key metrics reports collected.
constexpr char kE2eAppId[] = "app-e2e";
constexpr char kSignature[] = "Xq9+sig/1";
constexpr char kVoiceId[] = "voice-e2e";
constexpr int kWavRate = 22050;
constexpr size_t kPiece = kWavRate / 50;  // 20 ms
// What the 22.05 kHz -> 16 kHz converter holds at a stop, in 16 kHz samples:
// its delay of 36 input samples, rounded up. It goes out with the final
// flush, after one more 20 ms frame (and volume event) of silence.
constexpr size_t kConverterHeld = 27;
// Denoise strategy 3's model: bound to a folder that holds none, so the
// classic suppressor runs and nothing is downloaded.
constexpr int32_t kDenoiseModelId = 29;

struct Message {
  std::string segment_id;
  std::string text;
  bool completed = false;
};

// What the application's listener heard, in order.
class Listener final : public IQKRealtimeASRListener {
 public:
  void onRealtimeASRStarted(const char* voice_id) override {
    Add("started " + std::string(voice_id));
  }
  void onReceiveRealtimeASRMessage(const QKRealtimeASRMessage* message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::string("message ") + message->segmentId);
    messages_.push_back({message->segmentId, message->sourceText, message->isCompleted});
  }
  void onRealtimeASRStopped() override { Add("stopped"); }
  void onRealtimeASRError(int32_t code, const char* message) override {
    Add("error " + std::to_string(code) + " " + message);
  }
  void onRealtimeASRVolume(int32_t level) override {
    std::lock_guard<std::mutex> lock(mutex_);
    volumes_.push_back(level);
  }

  // Events other than messages and volumes, with "message N" per message.
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> EventsWithoutMessages() const {
    std::vector<std::string> events = this->events();
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const std::string& e) { return e.rfind("message ", 0) == 0; }),
                 events.end());
    return events;
  }
  size_t Count(const std::string& event) const {
    const std::vector<std::string> all = events();
    return static_cast<size_t>(std::count(all.begin(), all.end(), event));
  }
  std::vector<Message> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<int32_t> volumes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return volumes_;
  }

 private:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<Message> messages_;
  std::vector<int32_t> volumes_;
};

std::vector<float> ToFloat(const std::vector<int16_t>& pcm) {
  return std::vector<float>(pcm.begin(), pcm.end());
}

std::vector<int16_t> FromBytes(const std::string& bytes) {
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// Normalised cross-correlation of `test` with `reference` delayed by `lag`
// samples, over their overlap.
double CorrelationAtLag(const std::vector<int16_t>& reference, const std::vector<int16_t>& test,
                        int lag) {
  const std::vector<float> r = ToFloat(reference);
  const std::vector<float> t = ToFloat(test);
  double rt = 0, rr = 0, tt = 0;
  for (size_t n = 0; n < r.size(); ++n) {
    const long m = static_cast<long>(n) + lag;
    if (m < 0 || m >= static_cast<long>(t.size()))
      continue;
    rt += static_cast<double>(r[n]) * t[m];
    rr += static_cast<double>(r[n]) * r[n];
    tt += static_cast<double>(t[m]) * t[m];
  }
  return rr > 0 && tt > 0 ? rt / std::sqrt(rr * tt) : 0.0;
}

// The same at the lag that matches them best (within 100 ms).
double Correlation(const std::vector<int16_t>& reference, const std::vector<int16_t>& test) {
  return CorrelationAtLag(reference, test,
                          test::DelayByCrossCorrelation(ToFloat(reference), ToFloat(test), 1600));
}

// Whether each text of a segment extends the one before and only the last
// is final; the final texts in order.
std::vector<std::string> CompletedTexts(const std::vector<Message>& messages) {
  std::vector<std::string> completed;
  std::string shown;
  std::string segment;
  for (const Message& m : messages) {
    if (m.segment_id != segment) {
      EXPECT_TRUE(segment.empty() || !completed.empty()) << "segment " << segment << " unfinished";
      segment = m.segment_id;
      shown.clear();
    }
    EXPECT_EQ(m.segment_id, std::to_string(completed.size()));
    EXPECT_TRUE(m.text.size() > shown.size() || (m.completed && m.text == shown))
        << shown << " -> " << m.text;
    EXPECT_EQ(m.text.rfind(shown, 0), 0u) << shown << " -> " << m.text;
    shown = m.text;
    if (m.completed)
      completed.push_back(m.text);
  }
  return completed;
}

// The messages one a line, for a failure's message.
std::string Describe(const std::vector<Message>& messages) {
  std::string text;
  for (const Message& m : messages)
    text += m.segment_id + (m.completed ? " final '" : " interim '") + m.text + "'\n";
  return text;
}

class RealtimeAsrEndToEndTest : public test::PeerTest<test::AsrPeer> {
 protected:
  static void SetUpTestSuite() {
    PeerTest::SetUpTestSuite();
    InitializeTamrelBase(TamrelBaseConfig());
  }

  void SetUp() override {
    PeerTest::SetUp();
    clock_.Watch(LogSetting::GetInstance()->GetLoggingTaskRunner());
    host::StorageDirectories::Set({dir_.Append("documents").value(),
                                   dir_.Append("caches").value(),
                                   dir_.Append("defaults").value()});
    ModelFileManager::GetInstance()->BindExternalModelFile(kDenoiseModelId,
                                                          dir_.Append("no_model").value());
    MakeWav();
    front_ = QKRealtimeASRCreate();
    front_->AddListener(&listener_);
  }

  void TearDown() override {
    QKRealtimeASRDestroy(front_);
    clock_.RunUntilIdle();
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
    // The signature is in no line, plain or encoded.
    for (const test::ScopedLogSinkCapture::Line& line : log_.lines()) {
      EXPECT_EQ(line.text.find("sig/1"), std::string::npos) << line.text;
      EXPECT_EQ(line.text.find("sig%2F1"), std::string::npos) << line.text;
    }
    host::StorageDirectories::Set({});
    PeerTest::TearDown();
  }

  // The two sentences with 800 ms of digital silence between and after
  // them, as a 22050 Hz mono WAV, and sox's 16 kHz conversion of it.
  void MakeWav() {
    // A second of faint noise first (RMS about 35 of 32768, far below the
    // service's speech level): the noise suppressor settles on it instead
    // of on the first words.
    std::vector<int16_t> pcm(kWavRate);
    uint32_t seed = 12345;
    for (int16_t& sample : pcm) {
      seed = seed * 1664525u + 1013904223u;
      sample = static_cast<int16_t>(static_cast<int32_t>(seed >> 25) - 64);
    }
    const std::vector<int16_t> first = test::SpokenSentence(kSentenceA, kWavRate, 1);
    ASSERT_FALSE(first.empty());
    // The speech of the first sentence, without the silence around it.
    auto loud = [](int16_t x) { return std::abs(x) > 500; };
    first_speech_begin_ = pcm.size() + static_cast<size_t>(std::find_if(first.begin(), first.end(), loud) - first.begin());
    first_speech_end_ = pcm.size() + first.size() - static_cast<size_t>(std::find_if(first.rbegin(), first.rend(), loud) - first.rbegin());
    pcm.insert(pcm.end(), first.begin(), first.end());
    first_sentence_end_ = pcm.size();
    pcm.resize(pcm.size() + kWavRate * 8 / 10, 0);
    const std::vector<int16_t> second = test::SpokenSentence(kSentenceB, kWavRate, 1);
    ASSERT_FALSE(second.empty());
    pcm.insert(pcm.end(), second.begin(), second.end());
    pcm.resize(pcm.size() + kWavRate * 8 / 10, 0);
    // An odd number of pieces leaves 20 ms for the final flush.
    pcm.resize((pcm.size() / kPiece | 1) * kPiece, 0);
    wav_ = dir_.Append("sentences.wav");
    {
      audio::WavWriter writer(wav_, kWavRate, 1, false);
      writer.WriteSamples(pcm.data(), pcm.size());
    }
    audio::WavReader reader(wav_);
    ASSERT_EQ(reader.sample_rate(), kWavRate);
    fed_.resize(reader.num_samples());
    ASSERT_EQ(reader.ReadSamples(fed_.size(), fed_.data()), fed_.size());
    const base::FilePath converted = dir_.Append("sox_16k.raw");
    base::test::CommandOutput("sox " + wav_.value() + " -r 16000 -e signed -b 16 -c 1 -t raw " +
                        converted.value() + " 2>&1");
    std::string bytes;
    ASSERT_TRUE(base::ReadFileToString(converted, &bytes));
    sox_16k_ = FromBytes(bytes);
    ASSERT_GT(sox_16k_.size(), 16000u);
  }

  // `steps`: the script's "steps" member, as JSON.
  void StartPeer(const std::string& steps = "") {
    base::Value::Dict script;
    script.Set("replies", "recognise");
    base::Value::List sentences;
    for (const char* s : {kSentenceA, kSentenceB, kDistractorC, kDistractorD})
      sentences.Append(s);
    script.Set("sentences", std::move(sentences));
    if (!steps.empty()) {
      base::Value::Dict parsed = test::ParseDict(R"({"steps":)" + steps + "}");
      script.Set("steps", parsed.FindList("steps")->Clone());
    }
    PeerTest::StartPeer(script);
    peer_->HandToSdk();
  }

  void StartSession() {
    QKRealtimeASRParams params;
    params.sdkAppId = kE2eAppId;
    params.userSig = kSignature;
    params.voiceId = kVoiceId;
    params.sourceLanguage = "en";
    params.enableCustomCapture = true;
    front_->Start(params);
  }

  // Runs the SDK's queues, and virtual time by 20 ms a round when
  // `advance`, until `done` holds; false after 60 s of waiting.
  bool RunUntil(const std::function<bool()>& done, bool advance = false) {
    return clock_.RunUntil(done, base::TimeDelta::FromSeconds(60),
                           base::TimeDelta::FromMilliseconds(advance ? 20 : 0));
  }
  bool RunUntilEvent(const std::string& event, size_t count = 1, bool advance = false) {
    return RunUntil([&] { return listener_.Count(event) >= count; }, advance);
  }

  // Feeds pieces [from, to) of the WAV, 20 ms of virtual time each.
  void Feed(size_t from, size_t to) {
    for (size_t piece = from; piece < to; ++piece) {
      front_->FeedPcmData(fed_.data() + piece * kPiece, kPiece, kWavRate, 1);
      clock_.AdvanceMs(20);
    }
  }
  size_t pieces() const { return fed_.size() / kPiece; }

  // Stops and waits for the stopped event; the service answers the end
  // message with the last sentence and its final reply.
  void StopAndWait() {
    front_->Stop();
    ASSERT_TRUE(RunUntilEvent("stopped")) << Log();
  }

  std::string Log() const {
    std::string text;
    for (const test::ScopedLogSinkCapture::Line& line : log_.lines())
      text += line.text;
    return text;
  }

  // The two sentences fed through the front with `strategy` of denoise
  // (none: the default); the recorded audio correlates with sox's
  // conversion at `min_correlation` at least. `held`: the samples the
  // suppressor still holds at the stop, sent with the final flush.
  void RecogniseTwoSentences(std::optional<int> strategy, double min_correlation,
                             size_t held) {
    StartPeer();
    if (strategy) {
      EXPECT_STREQ(front_->CallExperimentalAPI(
                       (R"({"api":"setExtraParams","params":{"clientDenoiseStrategy":)" +
                        std::to_string(*strategy) + "}}")
                           .c_str()),
                   "");
    }
    StartSession();
    ASSERT_TRUE(RunUntilEvent(std::string("started ") + kVoiceId)) << Log();
    Feed(0, pieces());
    StopAndWait();

    EXPECT_EQ(listener_.EventsWithoutMessages(),
              (std::vector<std::string>{std::string("started ") + kVoiceId, "stopped"}));
    EXPECT_EQ(CompletedTexts(listener_.messages()),
              (std::vector<std::string>{kSentenceA, kSentenceB}))
        << Describe(listener_.messages());
    // Levels above 0 in speech, a run of 0 in the silence between.
    const std::vector<int32_t> volumes = listener_.volumes();
    EXPECT_EQ(volumes.size(), pieces() + 1);
    const size_t pause_middle = (first_sentence_end_ + kWavRate * 4 / 10) / kPiece;
    ASSERT_LT(pause_middle + 5, volumes.size());
    EXPECT_GT(*std::max_element(volumes.begin(), volumes.begin() + pause_middle - 20), 0);
    for (size_t i = pause_middle - 5; i < pause_middle + 5; ++i)
      EXPECT_EQ(volumes[i], 0) << i;

    const std::vector<test::AsrPeerConnection> record = peer_->ReadRecord();
    ASSERT_EQ(record.size(), 1u);
    const test::AsrPeerConnection& connection = record[0];
    EXPECT_TRUE(connection.accepted) << connection.rule;
    EXPECT_EQ(connection.path.substr(0, connection.path.find('?')),
              std::string("/asr/v2/") + kE2eAppId);
    EXPECT_THAT(connection.query, testing::HasSubstr("&voice_id=voice-e2e&language=en&"));
    ASSERT_GE(connection.frames.size(), 3u);
    // 1280-byte frames, the final flush of 20 ms and what the converter and
    // the suppressor held, the end message.
    const size_t last = connection.frames.size() - 1;
    for (size_t i = 0; i + 2 < last + 1; ++i) {
      EXPECT_TRUE(connection.frames[i].binary) << i;
      EXPECT_EQ(connection.frames[i].size, 1280u) << i;
    }
    EXPECT_TRUE(connection.frames[last - 1].binary);
    EXPECT_EQ(connection.frames[last - 1].size, 640u + 2 * (kConverterHeld + held));
    EXPECT_FALSE(connection.frames[last].binary);
    EXPECT_EQ(connection.frames[last].size, 14u);
    EXPECT_EQ(connection.frames[last].text, R"({"type":"end"})");
    const std::vector<int16_t> received = FromBytes(connection.pcm);
    EXPECT_EQ(received.size(), pieces() * 320 + kConverterHeld + held);
    EXPECT_GE(Correlation(sox_16k_, received), min_correlation);
  }

  test::SpeechTestClock clock_;
  test::ScopedLogSinkCapture log_;
  Listener listener_;
  IQKRealtimeASR* front_ = nullptr;
  base::FilePath wav_;
  std::vector<int16_t> fed_;
  std::vector<int16_t> sox_16k_;
  // Where the first sentence ends in the WAV, and where its speech begins
  // and ends, in samples.
  size_t first_sentence_end_ = 0;
  size_t first_speech_begin_ = 0;
  size_t first_speech_end_ = 0;
};

TEST_F(RealtimeAsrEndToEndTest, RecognisesTwoSentencesWithoutDenoise) {
  RecogniseTwoSentences(0, 0.95, 0);
}

TEST_F(RealtimeAsrEndToEndTest, RecognisesTwoSentencesThroughTheDefaultSuppressor) {
  // The classic suppressor (no model on disk) holds 13.75 ms at 16 kHz.
  RecogniseTwoSentences(std::nullopt, 0.8, 220);
}

TEST_F(RealtimeAsrEndToEndTest, ReconnectsWhenTheServiceDropsTheConnection) {
  // The service drops the first connection 85% into the first sentence's
  // speech.
  const size_t drop_sample =
      first_speech_begin_ + (first_speech_end_ - first_speech_begin_) * 85 / 100;
  const size_t drop_bytes = drop_sample * 16000 / kWavRate * 2;
  StartPeer(R"([{"trigger":"audio_bytes","bytes":)" + std::to_string(drop_bytes) +
            R"(,"connection":1,"action":"close"}])");
  EXPECT_STREQ(front_->CallExperimentalAPI(
                   R"({"api":"setExtraParams","params":{"clientDenoiseStrategy":0}})"),
               "");
  StartSession();
  ASSERT_TRUE(RunUntilEvent(std::string("started ") + kVoiceId)) << Log();
  const size_t drop_piece = drop_sample / kPiece + 2;
  Feed(0, drop_piece);
  ASSERT_TRUE(RunUntil([&] {
    const std::vector<test::AsrPeerConnection> record = peer_->ReadRecord();
    return !record.empty() && record[0].closed;
  })) << Log();
  // The client sees the dead connection when its receive time-out (10 s)
  // ends; the sentence heard so far is completed at once, and the next
  // connection comes 2000 ms later.
  ASSERT_TRUE(RunUntil(
      [&] { return !log_.LinesContaining("[kelvora-asr]ScheduleReconnect").empty(); },
      /*advance=*/true))
      << Log();
  // The completion reaches the listener through the application's queue.
  EXPECT_TRUE(RunUntil([&] {
    const std::vector<Message> messages = listener_.messages();
    return !messages.empty() && messages.back().completed;
  })) << Describe(listener_.messages());
  const std::vector<Message> before = listener_.messages();
  ASSERT_FALSE(before.empty()) << Log();
  EXPECT_TRUE(before.back().completed) << Describe(before);
  EXPECT_EQ(before.back().segment_id, "0");
  EXPECT_EQ(std::string(kSentenceA).rfind(before.back().text, 0), 0u) << Describe(before);
  EXPECT_EQ(listener_.Count(std::string("started ") + kVoiceId), 1u);
  // Audio fed while disconnected is kept.
  const size_t resume_piece = drop_piece;
  Feed(resume_piece, resume_piece + 95);
  EXPECT_EQ(peer_->ReadRecord().size(), 1u);
  Feed(resume_piece + 95, pieces());
  ASSERT_TRUE(RunUntilEvent(std::string("started ") + kVoiceId, 2)) << Log();
  StopAndWait();

  EXPECT_EQ(listener_.EventsWithoutMessages(),
            (std::vector<std::string>{std::string("started ") + kVoiceId,
                                      std::string("started ") + kVoiceId, "stopped"}));
  const std::vector<std::string> completed = CompletedTexts(listener_.messages());
  ASSERT_FALSE(completed.empty()) << Describe(listener_.messages());
  EXPECT_EQ(completed.back(), kSentenceB) << Describe(listener_.messages());

  // The new connection carries the audio fed since the drop was seen, from
  // its first sample on, and nothing else but what the converter held.
  const std::vector<test::AsrPeerConnection> record = peer_->ReadRecord();
  ASSERT_EQ(record.size(), 2u);
  EXPECT_TRUE(record[1].accepted);
  const std::vector<int16_t> second = FromBytes(record[1].pcm);
  EXPECT_EQ(second.size(), (pieces() - resume_piece) * 320 + kConverterHeld);
  ASSERT_GT(second.size(), 8000u);
  const auto resumed = sox_16k_.begin() + static_cast<long>(resume_piece * 320);
  EXPECT_GE(Correlation(std::vector<int16_t>(resumed, resumed + 8000),
                        std::vector<int16_t>(second.begin(), second.begin() + 8000)),
            0.95);
  EXPECT_GE(Correlation(std::vector<int16_t>(resumed, sox_16k_.end()), second), 0.95);
}

// 2.893 s of PCM in 37 ms pieces: the last 20 ms frame of the feed is 13 ms
// long, and it reaches the service with the final flush, before the end
// message; so does what the rate converter and the noise suppressor still
// hold at the stop, and a format's last samples when the format changes.
TEST_F(RealtimeAsrEndToEndTest, SendsEverySampleFedBeforeTheStop) {
  StartPeer();
  constexpr int64_t kFedMs = 2893;
  constexpr int64_t kPieceMs = 37;
  struct Format {
    uint32_t rate;
    uint32_t channels;
  };
  const struct {
    Format first;
    std::optional<Format> then;  // fed after the first, in the same session
    int denoise;                 // clientDenoiseStrategy (3: the default)
    size_t tolerance;            // samples at 16 kHz, where the rate is converted
  } cases[] = {{{16000, 1}, {}, 0, 0},         {{22050, 1}, {}, 0, 1},
               {{48000, 2}, {}, 0, 1},         {{44100, 2}, {}, 0, 1},
               {{16000, 1}, {}, 3, 0},         {{48000, 2}, {}, 3, 1},
               {{16000, 1}, {{48000, 2}}, 0, 1}, {{48000, 2}, {{16000, 1}}, 0, 1},
               {{48000, 2}, {{16000, 1}}, 3, 1}};
  // How late each feed arrives without denoise: the suppressor's rows are
  // later still.
  std::map<std::string, int> plain_lag;
  size_t session = 0;
  for (const auto& c : cases) {
    const std::string feed = std::to_string(c.first.rate) + " Hz x" +
                             std::to_string(c.first.channels) +
                             (c.then ? " then " + std::to_string(c.then->rate) + " Hz" : "");
    SCOPED_TRACE(feed + " denoise " + std::to_string(c.denoise));
    ++session;
    EXPECT_STREQ(front_->CallExperimentalAPI(
                     (R"({"api":"setExtraParams","params":{"clientDenoiseStrategy":)" +
                      std::to_string(c.denoise) + "}}")
                         .c_str()),
                 "");
    StartSession();
    ASSERT_TRUE(RunUntilEvent(std::string("started ") + kVoiceId, session)) << Log();
    // Each format's sweep as sampled at 16 kHz.
    std::vector<std::vector<int16_t>> ideal;
    std::vector<int16_t> first_fed;
    for (const std::optional<Format>& format : {std::optional<Format>(c.first), c.then}) {
      if (!format)
        continue;
      // A sweep: no two stretches alike, and no steady noise to suppress.
      const size_t frames = static_cast<size_t>(kFedMs * format->rate / 1000);
      std::vector<float> sweep = test::LinearSweep(static_cast<int>(format->rate), 300.0,
                                                   3000.0, 6000.0, frames);
      if (format->channels == 2)
        sweep = test::StereoCopy(sweep);
      const std::vector<int16_t> fed = test::ToS16(sweep);
      const size_t piece = static_cast<size_t>(kPieceMs * format->rate / 1000) * format->channels;
      for (size_t at = 0; at < fed.size(); at += piece) {
        front_->FeedPcmData(fed.data() + at, std::min(piece, fed.size() - at), format->rate,
                            format->channels);
        clock_.AdvanceMs(kPieceMs);
      }
      ideal.push_back(test::ToS16(
          test::LinearSweep(16000, 300.0, 3000.0, 6000.0, frames * 16000 / format->rate)));
      if (first_fed.empty())
        first_fed = fed;
    }
    front_->Stop();
    ASSERT_TRUE(RunUntilEvent("stopped", session)) << Log();

    const std::vector<test::AsrPeerConnection> record = peer_->ReadRecord();
    ASSERT_EQ(record.size(), session);
    // Takes the peer's reports off its stdout: a full pipe would stall it.
    peer_->peer().Pending("frame");
    const test::AsrPeerConnection& connection = record.back();
    const std::vector<int16_t> received = FromBytes(connection.pcm);
    ASSERT_GE(connection.frames.size(), 2u);
    EXPECT_EQ(connection.frames.back().text, R"({"type":"end"})");
    EXPECT_TRUE(connection.frames[connection.frames.size() - 2].binary);
    if (c.denoise == 0 && c.first.rate == 16000 && c.first.channels == 1) {
      // Nothing converted: the very samples, up to the format change.
      ASSERT_GE(received.size(), first_fed.size());
      EXPECT_TRUE(std::equal(first_fed.begin(), first_fed.end(), received.begin()));
    }
    // Each format arrives late by what the chain holds, and no earlier than
    // the one before it ends; the last 20 ms of each arrive whole where
    // that lag puts them.
    const size_t tail = 320;
    size_t at = 0;
    int lag = 0;
    for (const std::vector<int16_t>& segment : ideal) {
      SCOPED_TRACE("the format fed from 16 kHz sample " + std::to_string(at));
      const std::vector<int16_t> arriving(
          received.begin() + static_cast<ptrdiff_t>(std::min(at, received.size())),
          received.begin() +
              static_cast<ptrdiff_t>(std::min(at + segment.size() + 1600, received.size())));
      const int previous = lag;
      lag = test::DelayByCrossCorrelation(ToFloat(segment), ToFloat(arriving), 1600);
      EXPECT_GE(lag, previous);
      const size_t tail_at = at + segment.size() - tail + static_cast<size_t>(std::max(lag, 0));
      ASSERT_LE(tail_at, received.size());
      const std::vector<int16_t> arrived_tail(
          received.begin() + static_cast<ptrdiff_t>(tail_at),
          received.begin() + static_cast<ptrdiff_t>(std::min(tail_at + tail, received.size())));
      EXPECT_GE(arrived_tail.size(), tail - c.tolerance);
      EXPECT_GE(CorrelationAtLag(std::vector<int16_t>(segment.end() - tail, segment.end()),
                                 arrived_tail, 0),
                0.9);
      at += segment.size();
    }
    // ... and nothing more.
    EXPECT_NEAR(static_cast<double>(received.size()), static_cast<double>(at + lag),
                static_cast<double>(c.tolerance));
    if (c.denoise == 0)
      plain_lag[feed] = lag;
    else if (plain_lag.count(feed))
      EXPECT_GT(lag, plain_lag[feed]);
  }
}

TEST_F(RealtimeAsrEndToEndTest, AnUntrustedServiceEndsWithAConnectError) {
  // The service shows a certificate of another CA.
  test::TestCertificates untrusted = certificates();
  untrusted.server = untrusted.untrusted;
  base::Value::Dict script;
  script.Set("replies", "recognise");
  std::string error;
  ASSERT_TRUE(peer_->Start(untrusted, script, &error)) << error;
  peer_->HandToSdk();
  EXPECT_STREQ(front_->CallExperimentalAPI(
                   R"({"api":"setExtraParams","params":{"clientMaxReconnectTimes":0,)"
                   R"("clientDenoiseStrategy":0}})"),
               "");
  StartSession();
  ASSERT_TRUE(RunUntilEvent("error 3002 WebSocket connect error")) << Log();
  EXPECT_EQ(listener_.EventsWithoutMessages(),
            std::vector<std::string>{"error 3002 WebSocket connect error"});
  for (const test::AsrPeerConnection& connection : peer_->ReadRecord())
    EXPECT_FALSE(connection.accepted);
}

}  // namespace
}  // namespace tamrel
