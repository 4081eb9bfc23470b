// Network music sources against the HTTP client's loopback peer: its /range/
// family serves the test's files with Range, a generated resource of about
// 4 GiB, and switches that ignore Range, close the connection after a byte,
// answer a status, delay, or send more than was asked.
#include "audio/engine2/bgm_service/music_resource_decoder/http_range_source.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_factory.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_linux.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_test_support.h"
#include "tamrel_base/http/test/http_test_util.h"
#include "testing/dsp/test_signals.h"
#include "testing/net/loopback_listener.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using test::DecodeToEnd;
using test::kFactoryOption;
using test::kFfmpeg;
using test::kSox;
using test::RecordingDecodeCallback;
// Decoders are run on local fixtures and on the same files served under /range/, and the network
// PCM, duration and seek chunk must match the local ones. A request hook installed in SetUp
// records, on the reading thread, the peak of held bytes, the request count and whether the latest
// source was ranged. The fixture reads these values under its mutex. The peak is never reset
// within a test, so each EXPECT_LE against kMaxHeldBytes covers every source the test has opened
// so far.
constexpr char kGenerated[] = "generated_4g.wav";
constexpr int64_t kGeneratedDataBytes = 4294967256;

// One encoding of the fixture: the tool arguments in `encode` go after the master's path and
// before the output's, and by_ffmpeg picks ffmpeg over sox.
struct RangeFormatCase {
  const char* name;
  const char* extension;
  std::vector<std::string> encode;  // between the master's path and the output's
  bool by_ffmpeg;
};

// wav, flac and mp3 are encoded by sox, and m4a by ffmpeg in the ipod format.
const RangeFormatCase kRangeFormats[] = {
    {"wav", "wav", {"-b", "16"}, false},
    {"flac", "flac", {"-b", "16"}, false},
    {"mp3", "mp3", {"-C", "192"}, false},
    // ffmpeg's MP4 muxer writes the index after the audio.
    {"m4a", "m4a", {"-c:a", "aac", "-b:a", "256k", "-f", "ipod"}, true},
};

// What a decoder delivers, counted rather than kept, for long runs.
class CountingCallback : public MusicResourceDecodeCallback {
 public:
  // Keeps only a byte count, the latest time stamp and the latest chunk's samples, read as int16,
  // so a chunk of size() bytes gives size()/2 samples.
  void OnAudioData(AudioFrame* chunk) override {
    bytes += static_cast<int64_t>(chunk->size());
    last_timestamp_ms = chunk->timestamp();
    const auto* data = reinterpret_cast<const int16_t*>(chunk->data());
    last.assign(data, data + chunk->size() / 2);
  }
  void OnError(int32_t code, const std::string& message) override {
    ++errors;
    last_error = std::to_string(code) + " " + message;
  }
  void OnComplete() override { ++completions; }

  int64_t bytes = 0;
  uint32_t last_timestamp_ms = 0;
  std::vector<int16_t> last;
  int errors = 0;
  int completions = 0;
  std::string last_error;
};

// The generated resource's sample at frame `n` (both channels alike).
int16_t GeneratedSample(int64_t n) {
  // A 48-frame period of amplitude 8000, so at 48 kHz the tone repeats once a millisecond; frame
  // 12 gives round(8000 x sin(pi/2)) = 8000.
  return static_cast<int16_t>(
      std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(n % 48) / 48)));
}

// Whether interleaved stereo `samples` are the generated resource from a
// frame within the millisecond that starts at `frame`.
bool IsGeneratedSineAt(const std::vector<int16_t>& samples, int64_t frame) {
  // Time stamps are truncated to whole milliseconds, so the chunk may start at any of the 48
  // frames from `frame`, and each is tried as the first frame.
  for (int64_t first = frame; first < frame + 48; ++first) {
    // An empty chunk never matches.
    bool same = !samples.empty();
    for (size_t i = 0; same && i < samples.size(); ++i)
      same = GeneratedSample(first + static_cast<int64_t>(i / 2)) == samples[i];
    if (same)
      return true;
  }
  return false;
}

class HttpRangeSourceTest : public tamrel::test::HttpClientTestBase {
 protected:
  void SetUp() override {
    HttpClientTestBase::SetUp();
    // Runs on the source's reading thread, hence the mutex. max_held_ keeps the peak, while
    // requests_ and ranged_ keep the latest source's values.
    HttpRangeSource::SetRequestHookForTesting([this](const HttpRangeSource& source) {
      std::lock_guard<std::mutex> lock(mutex_);
      max_held_ = std::max(max_held_, source.held_bytes());
      requests_ = source.requests();
      ranged_ = source.ranged();
    });
  }
  void TearDown() override {
    // Cleared so that no later source calls into this fixture after it is destroyed.
    HttpRangeSource::SetRequestHookForTesting(nullptr);
    HttpClientTestBase::TearDown();
  }

  int64_t max_held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return max_held_;
  }
  int64_t requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  bool ranged() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ranged_;
  }

  std::string Folder() const { return dir_.value(); }
  std::string Served(const std::string& name) const { return served_files().Append(name).value(); }

  // A fixture of `seconds` of a tone mixture at 44.1 kHz stereo, in the
  // served folder as "<name>.<extension>" and as "<name>" without one.
  void MakeFixture(const RangeFormatCase& format, double seconds = 12.0) {
    // The master WAV is written outside the served folder, so only the encoded copies are served.
    const std::string master = Path(std::string(format.name) + "_master.wav").value();
    const auto frames = static_cast<size_t>(44100 * seconds);
    const std::vector<float> left = tamrel::test::Multitone(44100, 1500.0, frames);
    const std::vector<float> right = tamrel::test::Sine(44100, 500.0, 6000.0, frames, 0.3);
    std::vector<float> interleaved(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
      interleaved[2 * i] = left[i];
      interleaved[2 * i + 1] = right[i];
    }
    ASSERT_TRUE(test::WriteMasterWav(master, interleaved, 44100, 2, Folder()));
    const std::string out = Served(std::string(format.name) + "." + format.extension);
    std::vector<std::string> argv =
        format.by_ffmpeg ? std::vector<std::string>{kFfmpeg, "-nostdin", "-loglevel", "error",
                                                   "-y", "-i", master}
                         : std::vector<std::string>{kSox, master};
    argv.insert(argv.end(), format.encode.begin(), format.encode.end());
    argv.push_back(out);
    ASSERT_TRUE(test::RunTool(argv, Folder())) << format.name;
    // The copy without an extension makes the decoder recognise the format from the bytes alone.
    ASSERT_TRUE(test::RunTool({"/usr/bin/cp", out, Served(format.name)}, Folder()));
  }

  std::string Url(const std::string& name, const std::string& query = "") {
    return http_server().origin() + "/range/" + name + query;
  }

  static std::unique_ptr<MusicResourceDecoder> Open(const std::string& path,
                                                    int32_t* code = nullptr) {
    int32_t ignored = 0;
    // Create needs a non-null code pointer, so `ignored` receives the code when the caller passes
    // none.
    return MusicResourceDecoderFactory::Create(path, code ? code : &ignored, kFactoryOption);
  }

  // Everything `path` decodes to, at 48 kHz stereo.
  static RecordingDecodeCallback DecodeAll(const std::string& path) {
    RecordingDecodeCallback callback;
    std::unique_ptr<MusicResourceDecoder> decoder = Open(path);
    EXPECT_NE(nullptr, decoder) << path;
    if (decoder) {
      decoder->SetCallback(&callback);
      DecodeToEnd(decoder.get(), &callback);
    }
    return callback;
  }

  // The first chunk after a seek to `ms`, with its time stamp first.
  static std::vector<int16_t> ChunkAfterSeek(const std::string& path, int64_t ms,
                                             uint32_t* timestamp) {
    RecordingDecodeCallback callback;
    std::unique_ptr<MusicResourceDecoder> decoder = Open(path);
    // The seek comes before the callback is set, and the single Decode then delivers the first
    // chunk from the new position. When no chunk arrives, the time stamp is 0.
    if (!decoder || !decoder->Seek(ms))
      return {};
    decoder->SetCallback(&callback);
    decoder->Decode();
    *timestamp = callback.chunks.empty() ? 0 : callback.chunks.front().timestamp_ms;
    return callback.samples;
  }

 private:
  std::mutex mutex_;
  int64_t max_held_ = 0;
  int64_t requests_ = 0;
  bool ranged_ = true;
};

// For each format, decodes the local file, then the served copy with and without its extension,
// and compares all PCM, the duration, the seek bound, and the chunk at 7000 ms with its time
// stamp.
TEST_F(HttpRangeSourceTest, NetworkSourcesDecodeLikeTheLocalFile) {
  for (const RangeFormatCase& format : kRangeFormats) {
    SCOPED_TRACE(format.name);
    MakeFixture(format);
    const std::string file = Served(std::string(format.name) + "." + format.extension);
    const RecordingDecodeCallback local = DecodeAll(file);
    ASSERT_EQ(1, local.completions);
    // The local decoder's duration is the one both network names must report.
    const int64_t duration = Open(file)->GetDuration();
    uint32_t local_at = 0;
    const std::vector<int16_t> local_seek = ChunkAfterSeek(file, 7000, &local_at);
    ASSERT_FALSE(local_seek.empty());
    for (const std::string& name :
         {std::string(format.name) + "." + format.extension, std::string(format.name)}) {
      SCOPED_TRACE(name);
      const RecordingDecodeCallback remote = DecodeAll(Url(name));
      EXPECT_EQ(1, remote.completions);
      EXPECT_EQ(0, remote.errors) << remote.last_error;
      EXPECT_EQ(local.samples, remote.samples);
      std::unique_ptr<MusicResourceDecoder> decoder = Open(Url(name));
      ASSERT_NE(nullptr, decoder);
      EXPECT_EQ(duration, decoder->GetDuration());
      // Seek refuses a position past the duration.
      EXPECT_FALSE(decoder->Seek(duration + 1));
      uint32_t remote_at = 0;
      EXPECT_EQ(local_seek, ChunkAfterSeek(Url(name), 7000, &remote_at));
      EXPECT_EQ(local_at, remote_at);
    }
  }
  // The peak covers all four formats under both names.
  EXPECT_LE(max_held(), HttpRangeSource::kMaxHeldBytes);
}

// The wav fixture, served with each server behaviour, must decode to the local PCM.
TEST_F(HttpRangeSourceTest, ServerVariantsGiveTheSamePcmWithinTwoChunks) {
  MakeFixture(kRangeFormats[0]);
  const RecordingDecodeCallback local = DecodeAll(Served("wav.wav"));
  struct Case {
    const char* query;
    bool ranged;
  } kCases[] = {{"", true}, {"?ignore_range", false}, {"?extra=5000", true},
                {"?delay_ms=20", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    const RecordingDecodeCallback remote = DecodeAll(Url("wav", c.query));
    EXPECT_EQ(local.samples, remote.samples);
    // ranged() holds the value recorded for the latest source, the one just decoded.
    EXPECT_EQ(c.ranged, ranged());
    EXPECT_LE(max_held(), HttpRangeSource::kMaxHeldBytes);
  }
}

TEST_F(HttpRangeSourceTest, AServerIgnoringRangeRestartsForABackwardSeek) {
  MakeFixture(kRangeFormats[0]);
  uint32_t local_at = 0;
  const std::vector<int16_t> local = ChunkAfterSeek(Served("wav.wav"), 1000, &local_at);
  RecordingDecodeCallback callback;
  std::unique_ptr<MusicResourceDecoder> decoder = Open(Url("wav", "?ignore_range"));
  ASSERT_NE(nullptr, decoder);
  decoder->SetCallback(&callback);
  // With Range ignored, reading at 9000 ms streams forward from the start, so the later seek to
  // 1000 ms is backward.
  ASSERT_TRUE(decoder->Seek(9000));
  decoder->Decode();
  // Requests counted before the backward seek; restarting from the beginning must cost exactly one
  // new request.
  const int64_t before = requests();
  ASSERT_TRUE(decoder->Seek(1000));
  callback.samples.clear();
  callback.chunks.clear();
  decoder->Decode();
  EXPECT_EQ(local, callback.samples);
  EXPECT_EQ(local_at, callback.chunks.front().timestamp_ms);
  EXPECT_EQ(before + 1, requests());
  EXPECT_FALSE(ranged());
  EXPECT_LE(max_held(), HttpRangeSource::kMaxHeldBytes);
}

// The generated resource is decoded near its end, then for ten minutes from the start, with the
// held bytes bounded throughout.
TEST_F(HttpRangeSourceTest, AResourceBeyond32BitsSeeksNearItsEndAndStreamsInTwoChunks) {
  std::unique_ptr<MusicResourceDecoder> decoder = Open(Url(kGenerated));
  ASSERT_NE(nullptr, decoder);
  // 192000 bytes a second: 48 kHz with two 16-bit channels, the same rate ten_minutes counts.
  const int64_t duration = kGeneratedDataBytes * 1000 / 192000;
  EXPECT_EQ(duration, decoder->GetDuration());
  CountingCallback callback;
  decoder->SetCallback(&callback);

  ASSERT_TRUE(decoder->Seek(duration - 1000));
  decoder->Decode();
  // The only chunk after the seek starts at the seek's millisecond.
  EXPECT_EQ(static_cast<uint32_t>(duration - 1000), callback.last_timestamp_ms);
  ASSERT_FALSE(callback.last.empty());
  EXPECT_TRUE(IsGeneratedSineAt(callback.last, int64_t{callback.last_timestamp_ms} * 48));

  // Ten minutes from the start: never more than two chunks held.
  ASSERT_TRUE(decoder->Seek(0));
  callback.bytes = 0;
  // 600 x 48000 x 4 = 115,200,000 bytes of output; Decode runs until that many arrive, or until an
  // error or the end.
  const int64_t ten_minutes = 600LL * 48000 * 4;
  while (callback.bytes < ten_minutes && callback.errors == 0 && callback.completions == 0)
    decoder->Decode();
  EXPECT_EQ(0, callback.errors) << callback.last_error;
  EXPECT_LE(max_held(), HttpRangeSource::kMaxHeldBytes);
  // The last chunk is the sine where its time stamp (whole milliseconds,
  // truncated) places it.
  EXPECT_TRUE(IsGeneratedSineAt(callback.last, int64_t{callback.last_timestamp_ms} * 48));
  // With at most 256 KiB per request, 115,200,000 bytes need at least 115,200,000 / 262,144 = 439
  // requests.
  EXPECT_GE(requests(), ten_minutes / HttpRangeSource::kChunkBytes);
}

// A 60 s sine at 48 kHz stereo 16-bit, made by sox in the served folder.
TEST_F(HttpRangeSourceTest, ARunEndingEarlyIsRestartedThreeTimesThenFails) {
  const std::string sixty = Served("sixty.wav");
  ASSERT_TRUE(test::RunTool({kSox, "-n", "-r", "48000", "-c", "2", "-b", "16", sixty, "synth",
                             "60", "sine", "440", "vol", "0.3"},
                            Folder()));
  tamrel::test::ScopedLogSinkCapture log;
  // The connection closes once 100 ms of audio (and the header) went out.
  std::unique_ptr<MusicResourceDecoder> decoder =
      Open(Url("sixty.wav", "?close_after=" + std::to_string(44 + 19200)));
  ASSERT_NE(nullptr, decoder);
  EXPECT_EQ(60000, decoder->GetDuration());
  RecordingDecodeCallback callback;
  decoder->SetCallback(&callback);
  DecodeToEnd(decoder.get(), &callback);
  EXPECT_EQ(0, callback.completions);
  EXPECT_EQ(1, callback.errors);
  EXPECT_EQ(-1, callback.last_error_code);
  EXPECT_EQ("decode error", callback.last_error);
  // Each of the three restarts is logged once before the fourth early end becomes the error.
  EXPECT_EQ(3u, log.LinesContaining("reader status is not completed, retry").size());
  // Four runs of at most 100 ms each.
  EXPECT_LE(callback.samples.size(), 4u * 9600);
  EXPECT_GE(callback.samples.size(), 3u * 4800);
}

TEST_F(HttpRangeSourceTest, SourcesThatCannotBeReadFailTheOpen) {
  MakeFixture(kRangeFormats[0]);
  // A loopback port with no listener makes the connection fail.
  const std::string unreachable =
      "http://127.0.0.1:" + std::to_string(tamrel::test::ClosedLoopbackPort()) + "/range/wav?token=secret";
  // A 404, an unreachable host, a missing file, and the two stream schemes that are not read (one
  // in upper case) must all fail with the first choice's code -1.
  for (const std::string& url : {Url("wav", "?status=404&token=secret"), unreachable,
                                 Url("missing.wav", "?token=secret"),
                                 std::string("rtsp://127.0.0.1/stream?token=secret"),
                                 std::string("RTMP://127.0.0.1/stream?token=secret")}) {
    SCOPED_TRACE(url);
    tamrel::test::ScopedLogSinkCapture log;
    int32_t code = 0;
    EXPECT_EQ(nullptr, Open(url, &code));
    EXPECT_EQ(-1, code);
    // The log must name the source without its query, and the token's value must never appear.
    const std::string without_query = url.substr(0, url.find('?'));
    EXPECT_TRUE(log.HasLineContaining("music decoder cannot open " + without_query));
    EXPECT_FALSE(log.HasLineContaining("secret"));
  }
}

// The same files over HTTPS decode to the local PCM, and the server with the untrusted certificate
// pair must fail the open.
TEST_F(HttpRangeSourceTest, HttpsIsVerifiedAgainstTheTrustedCa) {
  MakeFixture(kRangeFormats[0]);
  const RecordingDecodeCallback local = DecodeAll(Served("wav.wav"));
  const RecordingDecodeCallback remote =
      DecodeAll(https_server().origin() + "/range/wav");
  EXPECT_EQ(local.samples, remote.samples);

  tamrel::test::HttpTestServer untrusted;
  untrusted.ServeFiles(served_files().value());
  std::string error;
  ASSERT_TRUE(untrusted.Start(certificates().untrusted.cert_file,
                              certificates().untrusted.key_file, &error))
      << error;
  int32_t code = 0;
  EXPECT_EQ(nullptr, Open(untrusted.origin() + "/range/wav", &code));
  EXPECT_EQ(-1, code);
}

}  // namespace
}  // namespace tamrel::audio
