// The realtime synthesis pipeline's audio delivery: chunks of the engines
// routed by output mode, the player's pulls, application frames through the
// gain stage, the debug dump and playback end to end.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "sdk/kelvora/tts/realtime_tts_pipeline.h"
#include "sdk/kelvora/tts/realtime_tts_pipeline_test.h"
#include "tamrel_base/main_queue.h"
#include "testing/dsp/signal_measures.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::kelvora::tts::test {
namespace {

using Events = std::vector<std::string>;

// Reinterprets the samples as bytes in host byte order, matching the layout MakeFrame produces.
std::vector<uint8_t> Bytes(const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  return bytes;
}

class RealtimeTTSAudioTest : public RealtimeTTSPipelineTest {
 protected:
  // Starts an online run and submits one request; its turn.
  int64_t StartOnline(int32_t output_mode, const std::string& text = "One.", bool end = false) {
    StartRun(0, output_mode);
    pipeline_->AppendText("t", text, end);
    Settle();
    // The turn of the first request the fake online engine received. Chunks must carry it or they
    // are dropped.
    return online()->requests().at(0).turn_id;
  }

  // A chunk of `samples` 16 kHz mono samples of value `value`.
  static OnlineAudioChunk Chunk(int64_t turn, const std::string& text_id, size_t samples,
                                int16_t value = 1000, uint32_t rate = 16000) {
    OnlineAudioChunk chunk;
    chunk.turn_id = turn;
    chunk.text_id = text_id;
    chunk.text_slice = "slice-" + text_id;
    chunk.progress = 0.5;
    chunk.pcm.assign(samples, value);
    chunk.sample_rate = rate;
    chunk.channels = 1;
    return chunk;
  }

  // A run whose one request the engine answers with a 1 kHz tone at 48 kHz
  // in 200 ms chunks; the tone.
  std::vector<int16_t> SynthesizeTone(int32_t output_mode, size_t ms) {
    const int64_t turn = StartOnline(output_mode, "Tone.", true);
    const std::vector<int16_t> tone =
        ::tamrel::test::ToS16(::tamrel::test::Sine(48000, 1000.0, 8000.0, 48 * ms));
    for (size_t at = 0; at < tone.size(); at += 48 * 200) {
      OnlineAudioChunk chunk = Chunk(turn, "t", 0, 0, 48000);
      chunk.pcm.assign(tone.begin() + static_cast<long>(at),
                       tone.begin() + static_cast<long>(at + 48 * 200));
      online()->Chunk(chunk);
    }
    online()->Complete(turn, 0);
    Settle();
    return tone;
  }

  // Ends the input and lets the engine finish its request.
  void EndInput() {
    // Empty text with `isEnd` ends the input. The last request is completed, and if that
    // completion released one more request, that one is completed too.
    pipeline_->AppendText("end", "", true);
    Settle();
    const auto requests = online()->requests();
    online()->Complete(requests.back().turn_id, 0);
    Settle();
    if (online()->requests().size() > requests.size())
      online()->Complete(online()->requests().back().turn_id, 0);
    Settle();
  }
};

// At 16 kHz, a 20 ms pull asks for 640 bytes. Chunk "a" (320 bytes) is taken in one pull and "b"
// (640 bytes) in another, making 960. The empty "e" is never queued, but mode 1 hands it straight
// to the application.
TEST_F(RealtimeTTSAudioTest, RoutesChunksByOutputMode) {
  struct Case {
    int32_t output_mode;
    Events on_arrival;  // events once both chunks (one empty) arrived
    Events on_pulls;    // events after pulling everything
  };
  const Case kCases[] = {
      {0, {}, {"progress a slice-a", "progress b slice-b"}},
      {1, {"frame a 320", "frame e 0", "frame b 640"}, {}},
      {2, {}, {"progress a slice-a", "frame a 320", "progress b slice-b", "frame b 640"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.output_mode);
    const int64_t turn = StartOnline(c.output_mode);
    online()->Chunk(Chunk(turn, "a", 160));
    online()->Chunk(Chunk(turn, "e", 0));
    online()->Chunk(Chunk(turn, "b", 320));
    Settle();
    EXPECT_EQ(listener_->Take(), c.on_arrival);
    size_t pulled = 0;
    for (int i = 0; i < 4; ++i)
      pulled += pipeline_->PullAudio(20).pcm.size();
    Settle();
    // In mode 1 nothing is queued, so the player pulls nothing.
    EXPECT_EQ(pulled, c.output_mode == 1 ? 0u : 960u);
    EXPECT_EQ(listener_->Take(), c.on_pulls);
    pipeline_->Stop();
    Settle();
    listener_->Take();
  }
}

// Chunk "a" is 3200 bytes, taken as five 640-byte pulls. Chunk "b" is 100 samples at 8 kHz: it
// would allow 320 bytes per 20 ms but only has 200. After that the pull is empty but not finished,
// because the input has not ended.
TEST_F(RealtimeTTSAudioTest, PullsNeverJoinFramesAndFinishOnlyAfterTheEnd) {
  const int64_t turn = StartOnline(0);
  online()->Chunk(Chunk(turn, "a", 1600));  // 3200 bytes, 100 ms
  online()->Chunk(Chunk(turn, "b", 100, 2000, 8000));
  std::vector<size_t> sizes;
  for (int i = 0; i < 7; ++i) {
    const TtsPcmChunk chunk = pipeline_->PullAudio(20);
    sizes.push_back(chunk.pcm.size());
    EXPECT_FALSE(chunk.finished);
    if (i == 5) {
      EXPECT_EQ(chunk.sampleRate, 8000u);
      EXPECT_EQ(chunk.channels, 1u);
    }
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{640, 640, 640, 640, 640, 200, 0}));
  Settle();
  EXPECT_EQ(listener_->Take(), (Events{"progress a slice-a", "progress b slice-b"}));
  EndInput();
  // With the queue empty and a drain pending, the pull reports `finished`.
  EXPECT_TRUE(pipeline_->PullAudio(20).finished);
  EXPECT_TRUE(listener_->Take().empty());
  // Two completions from the player produce a single "completed" event, although both calls are
  // logged.
  pipeline_->OnPlaybackCompleted();
  pipeline_->OnPlaybackCompleted();
  Settle();
  EXPECT_EQ(listener_->Take(), Events{"completed 0 "});
  EXPECT_EQ(LinesWith("[kelvora-tts]OnPlaybackCompleted"), 2u);
  // The drain flag was cleared on completion, so an empty queue no longer reads as finished.
  EXPECT_FALSE(pipeline_->PullAudio(20).finished);
}

// The run starts at turn 1, and each Clear moves it on by one. After seven clears the current turn
// is 8, so only "8#ok" survives, delivered as "ok" with 160 samples = 320 bytes.
TEST_F(RealtimeTTSAudioTest, DropsChunksOfAnotherTurnOrWithoutOne) {
  StartRun(1, 1);
  pipeline_->Clear();  // turn 2
  Settle();
  for (int i = 0; i < 6; ++i)
    pipeline_->Clear();  // turn 8
  Settle();
  OfflineAudioChunk chunk;
  chunk.pcm.assign(160, 1000);
  chunk.sample_rate = 16000;
  chunk.channels = 1;
  for (const char* text_id : {"7#x", "x#7", "#x", "8#ok"}) {
    chunk.text_id = text_id;
    offline()->Chunk(chunk);
  }
  Settle();
  EXPECT_EQ(listener_->Take(), Events{"frame ok 320"});
  EXPECT_EQ(LinesWith("[kelvora-tts]OnAudioChunk stale turn=7 current=8, drop"), 1u);
  EXPECT_EQ(LinesWith("[kelvora-tts]OnAudioChunk invalid text_id encoding: x#7, drop"), 1u);
  EXPECT_EQ(LinesWith("[kelvora-tts]OnAudioChunk invalid text_id encoding: #x, drop"), 1u);
  OnlineAudioChunk stale = Chunk(7, "x", 160);
  pipeline_->OnOnlineAudioChunk(stale);
  Settle();
  EXPECT_EQ(LinesWith("[kelvora-tts]OnOnlineAudioChunk stale turn=7 current=8, drop"), 1u);
  EXPECT_TRUE(listener_->Take().empty());
}

// Mode 1 frames pass through the gain stage. Volume 100 leaves the samples unchanged, 0 silences
// them, and 150 must raise the peak by more than a quarter.
TEST_F(RealtimeTTSAudioTest, ApplicationFramesFollowTheVolume) {
  const std::vector<int16_t> tone = ::tamrel::test::ToS16(::tamrel::test::Sine(16000, 440.0, 8000.0, 1600));
  int16_t peak_100 = 0;
  for (float volume : {100.0f, 0.0f, 150.0f}) {
    SCOPED_TRACE(volume);
    const int64_t turn = StartOnline(1);
    pipeline_->SetVolume(volume);
    Settle();  // the gain stage changes on the SDK main queue
    OnlineAudioChunk chunk = Chunk(turn, "v", 0);
    chunk.pcm = tone;
    online()->Chunk(chunk);
    Settle();
    const std::vector<SynthesizedAudioFrame> frames = listener_->TakeFrames();
    ASSERT_EQ(frames.size(), 1u);
    std::vector<int16_t> got(frames[0].pcm.size() / 2);
    std::memcpy(got.data(), frames[0].pcm.data(), frames[0].pcm.size());
    const int16_t peak = *std::max_element(got.begin(), got.end());
    if (volume == 100.0f) {
      EXPECT_EQ(got, tone);
      peak_100 = peak;
    } else if (volume == 0.0f) {
      EXPECT_EQ(got, std::vector<int16_t>(tone.size(), 0));
    } else {
      EXPECT_GT(peak, peak_100 * 5 / 4);
    }
    pipeline_->Stop();
    Settle();
    listener_->Take();
  }
}

// Stop after one pull reports "completed 0 stopped". The player's later completion adds no second
// event, and the queue is left empty.
TEST_F(RealtimeTTSAudioTest, StopDuringPlaybackCompletesOnce) {
  const int64_t turn = StartOnline(0);
  online()->Chunk(Chunk(turn, "a", 1600));
  EndInput();
  pipeline_->PullAudio(20);
  pipeline_->Stop();
  Settle();
  pipeline_->OnPlaybackCompleted();
  Settle();
  EXPECT_EQ(listener_->Take(), (Events{"progress a slice-a", "completed 0 stopped"}));
  EXPECT_EQ(pipeline_->PullAudio(20).pcm.size(), 0u);
}


// The loop runs in 100 ms steps for up to 3 s and records how many samples had been played when
// "completed" arrived.
TEST_F(RealtimeTTSAudioTest, PlaysTheEnginesToneAndCompletesAfterItsLastSample) {
  SynthesizeTone(0, 1000);
  Events events;
  size_t played_at_completion = 0;
  for (int step = 0; step < 30 && played_at_completion == 0; ++step) {
    loop_->Run(100);
    for (const std::string& event : listener_->Take()) {
      events.push_back(event);
      if (event == "completed 0 ")
        played_at_completion = loop_->played().size();
    }
  }
  ASSERT_GT(played_at_completion, 0u) << "no completion";
  EXPECT_EQ(events.front(), "progress t slice-t");
  // Device rate 16 kHz mono: the whole second was played by then.
  const std::vector<int16_t> played = loop_->played();
  const auto first = std::find_if(played.begin(), played.end(), [](int16_t s) { return s != 0; });
  ASSERT_NE(first, played.end());
  const size_t start = static_cast<size_t>(first - played.begin());
  // Completion must come after the whole second (16000 samples, with 16 samples of slack) counted
  // from the first non-zero sample played.
  EXPECT_GE(played_at_completion, start + 16000 - 16);
  // The middle 0.9 s skips 50 ms at each end, so the SNR fit only sees steady tone.
  const std::vector<float> middle(played.begin() + static_cast<long>(start + 800),
                                  played.begin() + static_cast<long>(start + 15200));
  EXPECT_GE(::tamrel::test::ToneFitSnrDb(middle, 16000, 1000.0), 40.0);
}

// In mode 2, frames are handed over only as they are pulled, and their bytes joined in order must
// equal the engine's tone exactly.
TEST_F(RealtimeTTSAudioTest, ModeTwoHandsTheEnginesSamplesUnchangedAsTheyPlay) {
  const std::vector<int16_t> tone = SynthesizeTone(2, 600);
  EXPECT_TRUE(listener_->TakeFrames().empty()) << "handed over before playing";
  loop_->Run(1000);
  std::vector<uint8_t> handed;
  for (const SynthesizedAudioFrame& frame : listener_->TakeFrames())
    handed.insert(handed.end(), frame.pcm.begin(), frame.pcm.end());
  EXPECT_EQ(handed, Bytes(tone));
  const Events events = listener_->Take();
  EXPECT_EQ(events.back(), "completed 0 ");
}

// Chunks arrive on one thread, pulls run on another, and volume changes come from the test thread,
// exercising the frame and gain locks together. The remaining queue is drained afterwards.
TEST_F(RealtimeTTSAudioTest, ChunksPullsAndVolumeOnTheirOwnThreads) {
  const int64_t turn = StartOnline(2);
  std::atomic<bool> done{false};
  std::thread engine([&] {
    for (int i = 0; i < 300; ++i)
      pipeline_->OnOnlineAudioChunk(Chunk(turn, "a", 320));
    done = true;
  });
  std::thread player([&] {
    while (!done.load())
      pipeline_->PullAudio(10);
  });
  for (int i = 0; i < 100; ++i)
    pipeline_->SetVolume(static_cast<float>(i));
  engine.join();
  player.join();
  while (!pipeline_->PullAudio(10).pcm.empty()) {
  }
  Settle();
  EXPECT_FALSE(listener_->TakeFrames().empty());
}

class RealtimeTTSDumpTest : public RealtimeTTSPipelineFixture<::tamrel::test::SpeechDumpTest> {
 protected:
  DumpWriter* PipelineDumpWriter() override { return dump_writer(); }
};

// Only "1#a1" is dumped. The turn-0 chunk is dropped before the dump, and the empty one is skipped
// by the dump itself; 160 samples give 320 bytes.
TEST_F(RealtimeTTSDumpTest, DumpsReceivedAudioByTextIdRateAndChannels) {
  StartRun(1, 1);
  OfflineAudioChunk chunk;
  chunk.pcm.assign(160, 1000);
  chunk.sample_rate = 16000;
  chunk.channels = 1;
  for (const char* text_id : {"1#a1", "0#stale", "1#empty"}) {
    chunk.text_id = text_id;
    if (std::string(text_id) == "1#empty")
      chunk.pcm.clear();
    offline()->Chunk(chunk);
  }
  Settle();
  const std::vector<::tamrel::test::SpeechDumpFile> dumps = Dumps();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].point, "tts_receive");
  EXPECT_EQ(dumps[0].suffix, "a1_16000-1.pcm");
  EXPECT_EQ(dumps[0].tag, std::to_string(reinterpret_cast<uintptr_t>(pipeline_.get())));
  EXPECT_EQ(dumps[0].bytes.size(), 320u);
}

}  // namespace
}  // namespace tamrel::kelvora::tts::test
