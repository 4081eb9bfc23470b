// Online synthesis end to end: the realtime pipeline with the online engine
// against the loopback synthesis service, which speaks with espeak-ng and
// opusenc over TLS verified with the test CA. The application's frames
// (output mode 1) and the device's playout (output mode 0) are compared
// with opusdec's decoding of the streams the service sent.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/base/json/json_reader.h"
#include "sdk/kelvora/tts/online/online_tts_pipeline.h"
#include "sdk/kelvora/tts/realtime_tts_pipeline.h"
#include "sdk/kelvora/tts/realtime_tts_peer_test.h"
#include "tamrel_base/data_report/completion_report_channel.h"
#include "tamrel_base/http/test/fake_http_client.h"
#include "testing/base/command_output.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"
#include "testing/speech/opus_reference.h"

namespace tamrel::kelvora::tts::test {
namespace {

using ::tamrel::test::TtsPeerRequest;

constexpr char kSignature[] = "user-signature-5c1e";
const char* const kOnlinePieces[][2] = {
    {"a", "Hello"}, {"b", " world."}, {"c", " How are you today?"}};
// The requests the pieces make, by the text id that labels each.
const char* const kOnlineRequests[][2] = {{"b", "Hello world."}, {"c", " How are you today?"}};
constexpr auto kOnlineWallLimit = std::chrono::seconds(60);

class RealtimeTTSOnlineTest : public RealtimeTTSPeerTest {
 protected:
  // A run with a numeric application id sends its key metrics through the
  // process's completion report channel; here its clients send nothing, so
  // that no report leaves for the real report service.
  static void SetUpTestSuite() {
    RealtimeTTSPeerTest::SetUpTestSuite();
    static ::tamrel::test::FakeHttpService* const reports = new ::tamrel::test::FakeHttpService;
    CompletionReportChannel::GetInstance()->SetChannelFactoriesForTesting(
        reports->Factory(), ReliableReportChannelHttps::QueueFactory());
  }

  void SetUp() override {
    RealtimeTTSPeerTest::SetUp();
    ASSERT_TRUE(peer());
    RealtimeTTSPipelineDependencies dependencies;
    dependencies.registry = loop_->registry();
    dependencies.engines.make_online = [](std::weak_ptr<OnlineTTSPipelineListener> listener)
        -> std::shared_ptr<OnlineTTSEngine> {
      return OnlineTTSPipeline::Create(std::move(listener));
    };
    pipeline_ = RealtimeTTSPipeline::Create(std::move(dependencies));
    pipeline_->SetListener(listener_);
    requests_before_ = peer()->ReadRecord().size();
  }

  void TearDown() override {
    Settle();
    EXPECT_TRUE(log_->HasLineContaining("[kelvora-report]send packet, sdk_app_id:1400000001,"));
    EXPECT_FALSE(log_->HasLineContaining(kSignature));
    EXPECT_TRUE(log_->HasLineContaining(R"("UserSig":"***")"));
    RealtimeTTSPeerTest::TearDown();
  }

  // Starts an online run, waits for the started event and appends the
  // three pieces.
  void StartAndAppend(int32_t output_mode) {
    RealtimeTTSParams params = Params(0, output_mode);
    params.appId = "1400000001";
    params.userSig = kSignature;
    ASSERT_EQ(pipeline_->Start(params), 0);
    ASSERT_TRUE(clock_->RunUntil([&] { return Collect("started"); },
                                 base::TimeDelta::FromSeconds(60)));
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(pipeline_->AppendText(kOnlinePieces[i][0], kOnlinePieces[i][1], i == 2), 0);
  }

  // The service's requests of this test: each text and the stream it sent.
  std::map<std::string, std::string> StreamsByText() {
    std::map<std::string, std::string> streams;
    const std::vector<TtsPeerRequest> record = peer()->ReadRecord();
    for (size_t i = requests_before_; i < record.size(); ++i) {
      std::optional<base::Value> body = base::JSONReader::Read(record[i].body);
      const std::string* text = body && body->is_dict() ? body->GetDict().FindString("Text")
                                                       : nullptr;
      EXPECT_TRUE(text);
      EXPECT_EQ(record[i].outcome, "complete");
      if (text)
        streams[*text] = record[i].audio_file;
    }
    return streams;
  }

  size_t requests_before_ = 0;
};

TEST_F(RealtimeTTSOnlineTest, HandsTheApplicationTheServicesSpeechByTextId) {
  StartAndAppend(1);
  ASSERT_TRUE(clock_->RunUntil([&] { return Collect("completed 0 "); },
                               base::TimeDelta::FromSeconds(60)));
  // Two requests, one per cut, each with its own stream.
  const std::map<std::string, std::string> streams = StreamsByText();
  ASSERT_EQ(streams.size(), 2u);
  std::map<std::string, std::vector<int16_t>> pcm_by_id;
  for (const SynthesizedAudioFrame& frame : listener_->TakeFrames()) {
    EXPECT_EQ(frame.sampleRate, 48000u);
    EXPECT_EQ(frame.channels, 1u);
    const auto* samples = reinterpret_cast<const int16_t*>(frame.pcm.data());
    std::vector<int16_t>& joined = pcm_by_id[frame.textId];
    joined.insert(joined.end(), samples, samples + frame.pcm.size() / 2);
  }
  ASSERT_EQ(pcm_by_id.size(), 2u);
  for (const auto& [text_id, text] : kOnlineRequests) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(streams.count(text));
    const std::vector<int16_t> reference = ::tamrel::test::OpusdecPcm(folder(), streams.at(text));
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(pcm_by_id[text_id].size(), reference.size());
    EXPECT_LE(::tamrel::test::MaxSampleDifference(pcm_by_id[text_id], reference), 1);
  }
  EXPECT_EQ(events_.back(), "completed 0 ");
}

// A coarse envelope: the absolute sum of each block of 16 samples.
std::vector<float> Envelope(const std::vector<float>& x) {
  std::vector<float> envelope(x.size() / 16);
  for (size_t i = 0; i < envelope.size(); ++i) {
    for (size_t j = 0; j < 16; ++j)
      envelope[i] += std::fabs(x[16 * i + j]);
  }
  return envelope;
}

// Where `reference` best matches inside `played` (by the envelopes, then
// sample by sample), and the normalised correlation there.
double BestCorrelation(const std::vector<float>& reference, const std::vector<float>& played,
                       size_t* at) {
  const std::vector<float> coarse_reference = Envelope(reference);
  const std::vector<float> coarse_played = Envelope(played);
  const int coarse = ::tamrel::test::DelayByCrossCorrelation(
      coarse_reference, coarse_played, static_cast<int>(coarse_played.size()));
  const long from = std::max(0L, coarse * 16L - 64);
  const long to = std::min(static_cast<long>(played.size()),
                           from + static_cast<long>(reference.size()) + 128);
  const std::vector<float> window(played.begin() + from, played.begin() + to);
  const int fine = ::tamrel::test::DelayByCrossCorrelation(reference, window, 128);
  const long start = from + fine;
  if (start < 0 || start + static_cast<long>(reference.size()) > static_cast<long>(played.size()))
    return 0.0;
  double dot = 0, energy_reference = 0, energy_played = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    const double p = played[static_cast<size_t>(start) + i];
    dot += reference[i] * p;
    energy_reference += static_cast<double>(reference[i]) * reference[i];
    energy_played += p * p;
  }
  *at = static_cast<size_t>(start);
  return dot / std::sqrt(energy_reference * energy_played);
}

TEST_F(RealtimeTTSOnlineTest, PlaysTheServicesSpeechAndCompletesAfterIt) {
  StartAndAppend(0);
  // The device plays on virtual time; the service answers in real time.
  size_t played_at_completion = 0;
  const auto deadline = std::chrono::steady_clock::now() + kOnlineWallLimit;
  while (played_at_completion == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no completion";
    loop_->Run(20);
    if (Collect("completed 0 "))
      played_at_completion = loop_->played().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::map<std::string, std::string> streams = StreamsByText();
  ASSERT_EQ(streams.size(), 2u);
  const std::vector<float> played = ::tamrel::test::ToFloat(loop_->played());
  size_t end_of_speech = 0;
  for (const auto& [text_id, text] : kOnlineRequests) {
    SCOPED_TRACE(text);
    // sox brings the reference to the device's 16 kHz.
    const base::FilePath raw48 = folder().Append("reference48.raw");
    const base::FilePath raw16 = folder().Append("reference16.raw");
    const std::vector<int16_t> reference = ::tamrel::test::OpusdecPcm(folder(), streams.at(text));
    ASSERT_TRUE(base::WriteFile(raw48, std::string(reinterpret_cast<const char*>(reference.data()),
                                                   reference.size() * 2)));
    base::test::CommandOutput("/usr/bin/sox -t raw -r 48000 -e signed -b 16 -c 1 " +
                                  raw48.value() + " -t raw -r 16000 " + raw16.value() + " 2>&1");
    std::string bytes;
    ASSERT_TRUE(base::ReadFileToString(raw16, &bytes));
    std::vector<int16_t> reference16(bytes.size() / 2);
    memcpy(reference16.data(), bytes.data(), reference16.size() * 2);
    size_t at = 0;
    EXPECT_GE(BestCorrelation(::tamrel::test::ToFloat(reference16), played, &at), 0.95);
    end_of_speech = std::max(end_of_speech, at + reference16.size());
  }
  // The run completed only once its speech had been played.
  EXPECT_GE(played_at_completion, end_of_speech);
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
