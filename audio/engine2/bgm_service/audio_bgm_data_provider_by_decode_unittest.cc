#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_decode.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_decode_test_fixture.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_factory.h"
#include "audio/engine2/bgm_service/music_resource_decoder/music_resource_decoder_test_support.h"
#include "platform/base/files/temp_dir_test.h"
#include "testing/dsp/test_signals.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using test::Completion;
using test::DecodeProviderTest;
using test::DecoderScript;
using test::kMs;
using test::kPath;
using test::MatchesPattern;
using test::ScopedCacheSeconds;

TEST_F(DecodeProviderTest, FirstPreloadChecksTheResourceAndTheRange) {
  struct Case {
    const char* name;
    std::string path;
    int32_t factory_code;
    int64_t duration_ms;
    bool seek_result;
    int64_t start_ms, end_ms;
    int32_t code;
    std::string message;
    int64_t range_start, range_end;
  };
  const Case kCases[] = {
      {"whole file", kPath, 0, 10000, true, 0, 0, 0, "", 0, 10000},
      {"inner range", kPath, 0, 10000, true, 1500, 4000, 0, "", 1500, 4000},
      {"end past the file", kPath, 0, 10000, true, 1500, 20000, 0, "", 1500, 10000},
      {"start beyond the duration", kPath, 0, 10000, true, 12000, 0, -1,
       "ffmpeg_error_code:-1|Play range invalid.", 0, 0},
      {"end not above start", kPath, 0, 10000, true, 5000, 4000, -1,
       "ffmpeg_error_code:-1|Play range invalid.", 0, 0},
      {"empty file", kPath, 0, 0, true, 0, 0, -1, "ffmpeg_error_code:-1|File duration invalid.", 0,
       0},
      {"seek to start fails", kPath, 0, 10000, false, 1000, 0, -1,
       "ffmpeg_error_code:-1|Failed to seek to start position.", 0, 0},
      {"seek not needed at 0", kPath, 0, 10000, false, 0, 3000, 0, "", 0, 3000},
      {"factory fails", "https://user:secret@music.example/a.mp3?token=abc", -1, 10000, true, 0, 0,
       -1, "ffmpeg_error_code:-1|Path:https://music.example/a.mp3", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    script_->factory_code = c.factory_code;
    script_->duration_ms = c.duration_ms;
    script_->seek_result = c.seek_result;
    provider_->Release();
    MakeProvider();
    const Completion done = Preload(c.path, c.start_ms, c.end_ms);
    EXPECT_EQ(done.path, c.path);
    EXPECT_EQ(done.code, c.code);
    EXPECT_EQ(done.message, c.message);
    EXPECT_EQ(provider_->GetRangeStartMs(), c.range_start);
    EXPECT_EQ(provider_->GetRangeEndMs(), c.range_end);
  }
}

TEST_F(DecodeProviderTest, SecondPreloadOfTheSamePathOnlyReranges) {
  ASSERT_EQ(Preload(kPath, 0, 0).code, 0);
  Completion done = Preload(kPath, 2000, 5000);
  EXPECT_EQ(done.code, 0);
  EXPECT_EQ(done.message, "");
  EXPECT_EQ(script_->decoders_made.load(), 1);
  EXPECT_EQ(provider_->GetRangeStartMs(), 2000);
  EXPECT_EQ(provider_->GetRangeEndMs(), 5000);
  EXPECT_EQ(provider_->GetPositionMs(), 2000);

  done = Preload(kPath, 6000, 3000);
  EXPECT_EQ(done.code, -1);
  EXPECT_EQ(done.message, "Play range invalid");
  EXPECT_EQ(script_->decoders_made.load(), 1);
  EXPECT_EQ(provider_->GetRangeStartMs(), 2000);

  // Another flag opens anew.
  EXPECT_EQ(Preload(kPath, 0, 0, /*precise=*/true).code, 0);
  EXPECT_EQ(script_->decoders_made.load(), 2);
  EXPECT_EQ(provider_->GetRangeEndMs(), 10000);

  provider_->Start(1);
  Settle();
  done = Preload("/music/other.mp3", 0, 0);
  EXPECT_EQ(done.code, -1);
  EXPECT_EQ(done.message, "AudioBgmDataProviderByDecode is started.");
  EXPECT_EQ(script_->decoders_made.load(), 2);
}

TEST_F(DecodeProviderTest, FailedOpenKeepsThePreviousDecoderPathAndState) {
  script_->duration_ms = 4000;
  ASSERT_EQ(Preload(kPath, 0, 3000).code, 0);
  script_->factory_code = -1;
  EXPECT_EQ(Preload("/music/missing.mp3", 0, 0).code, -1);
  EXPECT_EQ(provider_->GetDurationMs(), 4000);
  EXPECT_EQ(provider_->GetRangeEndMs(), 3000);
  // Still opened on the same path: the same path only re-ranges.
  EXPECT_EQ(Preload(kPath, 0, 2000).code, 0);
  EXPECT_EQ(script_->decoders_made.load(), 1);
  provider_->Start(10);
  Advance(100);
  EXPECT_EQ(script_->decode_calls.load(), 10);
}

TEST_F(DecodeProviderTest, SizesTheRingForTheRangeAndTheConfiguredSeconds) {
  struct Case {
    const char* name;
    bool precise;
    int64_t duration_ms;
    std::optional<int64_t> seconds;
    int64_t capacity;
    int64_t keep_behind;
    bool logged;
  };
  const Case kCases[] = {
      {"precise below 601 s", true, 100000, std::nullopt, 101000 * kMs, 960000, false},
      {"precise above 601 s", true, 700000, std::nullopt, 115392000, 960000, false},
      {"default 31 s", false, 100000, std::nullopt, 5952000, 960000, false},
      {"5 s", false, 100000, 5, 960000, 0, false},
      {"10 s keeps a third", false, 100000, 10, 1920000, 640000, false},
      {"31 s", false, 100000, 31, 5952000, 960000, false},
      {"0 s", false, 100000, 0, 5952000, 960000, true},
      {"40 s", false, 100000, 40, 5952000, 960000, true},
      {"short range plus one second", false, 3000, std::nullopt, 4000 * kMs, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedCacheSeconds seconds(c.seconds);
    tamrel::test::ScopedLogSinkCapture log;
    script_->duration_ms = c.duration_ms;
    provider_->Release();
    MakeProvider();
    ASSERT_EQ(Preload(kPath, 0, 0, c.precise).code, 0);
    EXPECT_EQ(provider_->buffer_capacity_for_testing(), c.capacity);
    EXPECT_EQ(provider_->keep_behind_for_testing(), c.keep_behind);
    EXPECT_EQ(log.HasLineContaining("Invalid cloud config value, "
                                    "bgm_memory_cache_duration_in_seconds: " +
                                    std::to_string(c.seconds.value_or(0))),
              c.logged);
  }
}

TEST_F(DecodeProviderTest, DecodesOneChunkPerInterval) {
  for (const bool precise : {false, true}) {
    SCOPED_TRACE(precise);
    provider_->Release();
    MakeProvider();
    script_->decode_calls = 0;
    script_->duration_ms = 100000;
    ASSERT_EQ(Preload(kPath, 0, 0, precise).code, 0);
    provider_->Start(precise ? 1 : 10);
    Settle();
    EXPECT_EQ(script_->decode_calls.load(), 0);
    Advance(50);
    EXPECT_EQ(script_->decode_calls.load(), precise ? 50 : 5);
  }
}

TEST_F(DecodeProviderTest, WaitsForRoomForTheLargestChunk) {
  ScopedCacheSeconds seconds(5);  // 960000 bytes, nothing kept behind
  script_->duration_ms = 100000;
  ASSERT_EQ(Preload(kPath, 0, 0).code, 0);
  provider_->Start(10);
  Advance(2000);
  // Each decode needs 46080 free bytes: 48 chunks of 19200 fit, then none.
  EXPECT_EQ(script_->decode_calls.load(), 48);
  Advance(1000);
  EXPECT_EQ(script_->decode_calls.load(), 48);
  ASSERT_NE(provider_->ReadFrame(100), nullptr);
  Advance(100);
  EXPECT_EQ(script_->decode_calls.load(), 49);
}

TEST_F(DecodeProviderTest, RangeEndStopsDecodingAndIsReportedWithin20Ms) {
  ASSERT_EQ(Preload(kPath, 0, 2000).code, 0);
  provider_->Start(10);
  Advance(1000);
  // 21 chunks of 100 ms pass the range end at 2000 ms.
  EXPECT_EQ(script_->decode_calls.load(), 21);

  std::vector<uint8_t> read;
  while (!provider_->IsEnd()) {
    auto frame = provider_->ReadFrame(10);
    ASSERT_NE(frame, nullptr);
    read.insert(read.end(), frame->data(), frame->data() + frame->size());
  }
  EXPECT_GT(provider_->GetPositionMs(), 1980);
  EXPECT_LE(provider_->GetPositionMs(), 2000);
  EXPECT_TRUE(MatchesPattern(read.data(), static_cast<int64_t>(read.size()), 0));
}

TEST_F(DecodeProviderTest, ShortFileEndsFullyBufferedWithProgressAtTheDuration) {
  script_->duration_ms = 3000;
  script_->first_chunks = {17640, 4, 46080};  // sizes that do not divide the file
  ASSERT_EQ(Preload(kPath, 0, 0).code, 0);
  provider_->Start(10);
  Advance(1000);
  ASSERT_TRUE(provider_->IsFullyBuffered());
  EXPECT_EQ(observer_->progress().back(), 3000);
  const SharedBuffer pcm = provider_->GetPcmBuffer();
  ASSERT_EQ(static_cast<int64_t>(pcm.size()), 3000 * kMs);
  EXPECT_TRUE(MatchesPattern(pcm.data(), 3000 * kMs, 0));
  // A range to the end of the file ends once all of it was read: its last
  // 19 ms come padded with 1 ms of silence.
  ASSERT_NE(provider_->ReadFrame(2980), nullptr);
  ASSERT_NE(provider_->ReadFrame(1), nullptr);
  EXPECT_FALSE(provider_->IsEnd());
  const std::shared_ptr<AudioFrame> last = provider_->ReadFrame(20);
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(static_cast<int64_t>(last->size()), 20 * kMs);
  EXPECT_TRUE(MatchesPattern(last->data(), 19 * kMs, 2981 * kMs));
  EXPECT_TRUE(std::all_of(last->data() + 19 * kMs, last->data() + 20 * kMs,
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(provider_->IsEnd());
  EXPECT_EQ(provider_->ReadFrame(20), nullptr);

  // Started again on the fully buffered file: progress at once, no decoding.
  provider_->Stop();
  const int64_t calls = script_->decode_calls.load();
  const size_t reports = observer_->progress().size();
  provider_->Start(10);
  Advance(100);
  EXPECT_EQ(script_->decode_calls.load(), calls);
  ASSERT_EQ(observer_->progress().size(), reports + 1);
  EXPECT_EQ(observer_->progress().back(), 3000);
}

TEST_F(DecodeProviderTest, ReportsLoadProgressAtMostTwicePer300Ms) {
  script_->duration_ms = 600000;
  ASSERT_EQ(Preload(kPath, 0, 0).code, 0);
  provider_->Start(10);
  Advance(3000);  // 300 decode steps, one progress value each
  const std::vector<int64_t> progress = observer_->progress();
  // 10 windows of 300 ms: the first value of each at once, the last at its end.
  EXPECT_GE(progress.size(), 10u);
  EXPECT_LE(progress.size(), 21u);
  for (size_t i = 2; i < progress.size(); ++i) {
    // 100 ms of audio per 10 ms step: values two apart lie at least one
    // window (30 steps) apart.
    EXPECT_GE(progress[i] - progress[i - 2], 2900) << i;
  }
  EXPECT_EQ(progress.front(), 100);
}

TEST_F(DecodeProviderTest, ReadsNeedEnoughBytes) {
  ASSERT_EQ(Preload(kPath, 0, 0).code, 0);
  EXPECT_EQ(provider_->ReadFrame(20), nullptr);  // nothing decoded yet
  provider_->Start(10);
  Advance(10);  // one chunk of 100 ms
  struct Case {
    bool backward;
    int64_t ms;
    bool expected;
    int64_t position_after;
  };
  const Case kCases[] = {
      {false, 0, false, 0},    {false, -20, false, 0}, {false, 101, false, 0}, {true, 20, false, 0},
      {false, 60, true, 60},   {true, 20, true, 40},   {true, 41, false, 40},  {true, 40, true, 0},
      {false, 100, true, 100}, {false, 1, false, 100},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.backward ? "backward " : "forward ") << c.ms);
    const int64_t before = provider_->GetPositionMs();
    auto frame = c.backward ? provider_->ReadFrameBackward(c.ms) : provider_->ReadFrame(c.ms);
    ASSERT_EQ(frame != nullptr, c.expected);
    EXPECT_EQ(provider_->GetPositionMs(), c.position_after);
    if (frame) {
      EXPECT_EQ(frame->sample_rate(), 48000);
      EXPECT_EQ(frame->channels(), 2);
      ASSERT_EQ(static_cast<int64_t>(frame->size()), c.ms * kMs);
      const int64_t from = (c.backward ? c.position_after : before) * kMs;
      EXPECT_TRUE(MatchesPattern(frame->data(), c.ms * kMs, from));
    }
  }
}

TEST_F(DecodeProviderTest, ChunkTooLargeForTheRoomLeftIsKeptNotLost) {
  ScopedCacheSeconds seconds(1);  // 192000 bytes
  script_->duration_ms = 3000;
  script_->chunk_bytes = 38400;  // 200 ms, then one of 800 ms
  script_->first_chunks = {38400, 38400, 38400, 38400, 153600};
  ASSERT_EQ(Preload(kPath, 0, 0).code, 0);
  provider_->Start(10);
  std::vector<uint8_t> read;
  for (int step = 0; step < 2000 && !provider_->IsEnd(); ++step) {
    Advance(10);
    // A slow reader: at most 20 ms per step.
    if (auto frame = provider_->ReadFrame(20))
      read.insert(read.end(), frame->data(), frame->data() + frame->size());
  }
  ReadAvailable(&read);
  EXPECT_EQ(script_->bytes_delivered.load(), 3000 * kMs);
  EXPECT_EQ(static_cast<int64_t>(read.size()), 3000 * kMs);
  EXPECT_TRUE(MatchesPattern(read.data(), static_cast<int64_t>(read.size()), 0));
  EXPECT_EQ(provider_->GetPositionMs(), 3000);
}

class DecodeProviderWithRealDecoderTest : public base::test::TempDirTest {};

TEST_F(DecodeProviderWithRealDecoderTest, PlayoutThreadReadsWhatTheDecoderMakes) {
  const std::string wav = Path("tone.wav").value();
  const std::vector<float> signal =
      tamrel::test::StereoCopy(tamrel::test::Multitone(48000, 8000.0, 48000 * 10));
  ASSERT_TRUE(test::WriteMasterWav(wav, signal, 48000, 2, dir_.value()));

  int32_t code = 0;
  std::unique_ptr<MusicResourceDecoder> reference =
      MusicResourceDecoderFactory::Create(wav, &code, AudioBgmDataProviderByDecode::kFactoryOption);
  ASSERT_NE(reference, nullptr);
  reference->SetOutputFormat(48000, 2);
  test::RecordingDecodeCallback decoded;
  reference->SetCallback(&decoded);
  test::DecodeToEnd(reference.get(), &decoded);
  const auto* expected = reinterpret_cast<const uint8_t*>(decoded.samples.data());
  const size_t expected_bytes = decoded.samples.size() * sizeof(int16_t);
  ASSERT_EQ(expected_bytes, 10u * 1000 * kMs);

  ScopedCacheSeconds seconds(2);  // the reader must keep up
  auto provider = AudioBgmDataProviderByDecode::Create(9);
  std::promise<int32_t> opened;
  provider->Preload(wav, 0, 0, false,
                    base::BindOnce([](std::promise<int32_t>* out, const std::string&, int32_t c,
                                      const std::string&) { out->set_value(c); },
                                   &opened));
  ASSERT_EQ(opened.get_future().get(), 0);
  provider->Start(1);

  std::vector<uint8_t> read;
  std::thread playout([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < give_up) {
      if (auto frame = provider->ReadFrame(20))
        read.insert(read.end(), frame->data(), frame->data() + frame->size());
      else if (provider->IsEnd())
        break;
      else
        std::this_thread::yield();
    }
  });
  playout.join();
  provider->Release();
  ASSERT_EQ(read.size(), expected_bytes);
  EXPECT_EQ(0, std::memcmp(read.data(), expected, expected_bytes));
}

}  // namespace
}  // namespace tamrel::audio
