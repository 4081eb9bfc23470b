/*
 * Drives EarMonitoring2 only through its public calls: capture blocks of one constant sample value
 * go in, playout blocks prefilled with another value are read back, and each expectation is their
 * sum, or the prefill alone when nothing was mixed. The tests cover priming after enabling or
 * clearing, requests that are refused, the 200 ms backlog drop, format changes, the mode key,
 * filter order and removal, volume and saturation, session statistics, concurrent threads, and the
 * dump and log output. A second fixture wires real dump points to check what reaches the dump
 * file.
 */
#include "audio/engine2/io_service/ear_monitoring2.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/audio_dump_points.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/statistics/status_center.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/base/run_until_idle.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/dump/test/dump_test_support.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// Samples for `ms` milliseconds of audio, all `value`.
std::vector<int16_t> EarBlock(int rate, int channels, int ms, int16_t value) {
  // rate * ms / 1000 is taken before the channel count, so 48000 Hz, 2 channels, 10 ms gives 480 *
  // 2 = 960 samples (1920 bytes), and 44100 Hz gives 441 * 2 = 882.
  return std::vector<int16_t>(static_cast<size_t>(rate * ms / 1000 * channels), value);
}

// Records the format of every block and adds a constant to each sample.
class EarRecordingFilter : public AudioPlayoutFilter {
 public:
  explicit EarRecordingFilter(int16_t add = 0) : add_(add) {}
  // Treats the frame as 16-bit PCM: size() / 2 samples, each shifted by `add_` and cast back, so
  // the tests can see which filters ran and in what order from the output values.
  void Process(const std::shared_ptr<AudioFrame>& frame) override {
    formats.push_back({frame->sample_rate(), frame->channels()});
    auto* samples = reinterpret_cast<int16_t*>(frame->data());
    for (size_t i = 0; i < frame->size() / 2; ++i)
      samples[i] = static_cast<int16_t>(samples[i] + add_);
  }
  std::vector<std::pair<int, int>> formats;

 private:
  const int16_t add_;
};

// Keeps the byte size of every block the observer gets, so a test can count how many reads really
// mixed audio.
class EarObserverCounter : public EarMonitoringObserver {
 public:
  void OnEarMonitoringData(AudioFrame* frame) override { sizes.push_back(frame->size()); }
  std::vector<size_t> sizes;
};

class EarMonitoring2Test : public tamrel::test::AudioEngineTest {
 protected:
  // The mode is set at override level by some tests; removing it keeps a later test from starting
  // in that mode.
  void TearDown() override {
    ConfigCenter::GetInstance()->Remove(ModeKey(), ConfigLevel::kOverride);
    tamrel::test::AudioEngineTest::TearDown();
  }

  static const std::string& ModeKey() {
    return AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kEarMonitoringIncludesEffects];
  }
  static void SetMode(int64_t mode) {
    ConfigCenter::GetInstance()->SetInt(ModeKey(), mode, ConfigLevel::kOverride);
  }
  // Config changes reach the observer on the main queue, so tests drain it before checking mode().
  static void DrainMain() { ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner())); }

  void Write(int rate, int channels, int ms, int16_t value) {
    const std::vector<int16_t> block = EarBlock(rate, channels, ms, value);
    ear_->WriteRawCapture(rate, channels, block.size() * 2, block.data());
  }
  // A playout block of `ms` holding `value`, after ear monitoring mixed into it.
  std::vector<int16_t> Read(int rate, int channels, int ms, int16_t value = 0) {
    std::vector<int16_t> out = EarBlock(rate, channels, ms, value);
    ear_->ReadAndMix(rate, channels, out.size() * 2, out.data());
    return out;
  }

  // Declared before `ear_` so it already exists when `ear_` is built from it; members are
  // initialised in declaration order.
  const std::shared_ptr<EarObserverCounter> observer_ = std::make_shared<EarObserverCounter>();
  const std::shared_ptr<EarMonitoring2> ear_ = std::make_shared<EarMonitoring2>(observer_);
};

// Priming happens on a read, so only capture written after the first read following SetEnabled or
// Clear is kept.
TEST_F(EarMonitoring2Test, FirstReadAfterEnablingOrClearOnlyPrimesAndEarlierCaptureIsDropped) {
  Write(48000, 2, 10, 500);  // disabled: dropped
  ear_->SetEnabled(true);
  Write(48000, 2, 10, 500);  // not primed yet: dropped
  EXPECT_THAT(Read(48000, 2, 10, 3), Each(3));  // primes only
  EXPECT_THAT(Read(48000, 2, 10, 3), Each(3));  // nothing buffered
  Write(48000, 2, 10, 500);
  EXPECT_THAT(Read(48000, 2, 10, 3), Each(503));
  // Only the one read that mixed audio reached the observer: 960 samples at 48 kHz stereo are 1920
  // bytes; the priming read and the empty read added nothing.
  EXPECT_EQ(observer_->sizes, std::vector<size_t>{1920});

  Write(48000, 2, 10, 500);
  ear_->Clear();
  Write(48000, 2, 10, 500);  // after the clear, before priming: dropped
  EXPECT_THAT(Read(48000, 2, 10, 3), Each(3));
  Write(48000, 2, 10, 700);
  // With a zero prefill the output is the monitored value alone, so the volume stage passes it at
  // full scale by default.
  EXPECT_THAT(Read(48000, 2, 10), Each(700));
}

TEST_F(EarMonitoring2Test, OversizedRequestsAndShortBuffersLeaveTheOutputUntouched) {
  ear_->SetEnabled(true);
  Read(48000, 2, 10);
  Write(48000, 2, 10, 500);
  // 25602 bytes, one sample more than the buffer holds.
  std::vector<int16_t> big(12801, 9);
  ear_->ReadAndMix(48000, 2, big.size() * 2, big.data());
  EXPECT_THAT(big, Each(9));
  // 20 ms is 3840 bytes but only 1920 are buffered, so nothing is mixed.
  EXPECT_THAT(Read(48000, 2, 20, 9), Each(9));  // asks for more than is there
  // The refused requests consumed nothing: the 500 block is still there for a matching read.
  EXPECT_THAT(Read(48000, 2, 10, 9), Each(509));  // the short read took nothing
  // A zero-byte request with no output buffer must simply return.
  ear_->ReadAndMix(48000, 2, 0, nullptr);
  // Formats without rate or channels are ignored rather than divided by.
  Write(48000, 2, 10, 500);
  const std::vector<int16_t> block = EarBlock(48000, 2, 10, 77);
  ear_->WriteRawCapture(0, 2, block.size() * 2, block.data());
  ear_->WriteRawCapture(48000, 0, block.size() * 2, block.data());
  std::vector<int16_t> out = EarBlock(48000, 2, 10, 9);
  ear_->ReadAndMix(0, 2, out.size() * 2, out.data());
  ear_->ReadAndMix(48000, 0, out.size() * 2, out.data());
  EXPECT_THAT(out, Each(9));
  // Only the well-formed 500 block was buffered, and the malformed reads did not take it.
  EXPECT_THAT(Read(48000, 2, 10, 9), Each(509));
}

TEST_F(EarMonitoring2Test, BacklogAbove200MsIsClearedAt16kMonoButCannotBuildAt48kStereo) {
  tamrel::test::ScopedLogSinkCapture lines;
  ear_->SetEnabled(true);
  Read(48000, 2, 10);
  // The ring holds 25600 bytes: about 133 ms at 48 kHz stereo.
  for (int i = 0; i < 30; ++i)
    Write(48000, 2, 10, 100);
  // 25600 / 1920 is 13.3, so 13 whole 10 ms blocks fit and the 30 writes never build a 200 ms
  // backlog.
  for (int i = 0; i < 13; ++i)
    EXPECT_THAT(Read(48000, 2, 10), Each(100)) << i;
  EXPECT_FALSE(lines.HasLineContaining("cache too much"));

  // 16 kHz mono: the ring holds 800 ms.
  Read(16000, 1, 10);  // the playout format changes: cleared
  // 10 ms at 16 kHz mono is 320 bytes; 25 writes make 8000 bytes, 250 ms, which is above 200 ms,
  // so the next read drops it all and mixes nothing.
  for (int i = 0; i < 25; ++i)
    Write(16000, 1, 10, 100);
  EXPECT_THAT(Read(16000, 1, 10, 1), Each(1));
  EXPECT_TRUE(lines.HasLineContaining(
      "ear monitoring buffer cache too much. clear it. buffer size:250 ms."));
  // The backlog drop also needs a new priming read before capture is kept again.
  Write(16000, 1, 10, 100);  // not primed: dropped
  EXPECT_THAT(Read(16000, 1, 10, 1), Each(1));  // primes
  Write(16000, 1, 10, 100);
  EXPECT_THAT(Read(16000, 1, 10, 1), Each(101));
  // 200 ms exactly is kept.
  for (int i = 0; i < 20; ++i)
    Write(16000, 1, 10, 100);
  // 20 blocks are 200 ms, which is not above the limit, so this read mixes.
  EXPECT_THAT(Read(16000, 1, 10, 1), Each(101));
}

TEST_F(EarMonitoring2Test, CaptureOrPlayoutFormatChangesClearTheBuffer) {
  ear_->SetEnabled(true);
  Read(48000, 2, 10);
  Write(48000, 2, 10, 100);
  Write(48000, 1, 10, 200);  // the capture format changes: the first block goes
  // The mono 200 block was converted to the stereo playout format; the earlier stereo 100 block
  // was lost with the clear.
  EXPECT_THAT(Read(48000, 2, 10), Each(200));  // mono converted to stereo
  EXPECT_THAT(Read(48000, 2, 10), Each(0));
  Write(48000, 1, 10, 300);
  Write(48000, 1, 10, 300);
  // Both 300 blocks are dropped with the clear, yet the 400 block written next is mixed without
  // another priming read.
  EXPECT_THAT(Read(48000, 1, 10), Each(0));  // the playout format changes
  Write(48000, 1, 10, 400);
  EXPECT_THAT(Read(48000, 1, 10), Each(400));
}

TEST_F(EarMonitoring2Test, ModeChoosesTheCaptureThatFeedsTheBuffer) {
  const std::vector<int16_t> samples = EarBlock(48000, 2, 10, 600);
  AudioFrame processed(0, 48000, 2);
  processed.SetData(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
  auto filter = std::make_shared<EarRecordingFilter>(1);
  ear_->AddFilter(0, filter);

  // Set before SetEnabled because the first SetEnabled reads the mode. Mode 2 is neither raw nor
  // processed, so neither write below feeds the buffer.
  SetMode(2);
  ear_->SetEnabled(true);
  EXPECT_EQ(ear_->mode(), 2);
  EXPECT_THAT(Read(48000, 2, 10), Each(0));  // primes
  Write(48000, 2, 10, 100);
  ear_->WriteProcessedCapture(&processed);
  EXPECT_THAT(Read(48000, 2, 10), Each(0));

  // The mode follows the key.
  SetMode(1);
  // Setting the value does not by itself reach the object here; the explicit notify and the drain
  // make mode() show the new value.
  ConfigCenter::GetInstance()->NotifyObservers(ModeKey());
  DrainMain();
  EXPECT_EQ(ear_->mode(), 1);
  Write(48000, 2, 10, 100);
  ear_->WriteProcessedCapture(&processed);
  // In mode 1 only the processed frame (600) is buffered, and the +1 filter did not run on it.
  EXPECT_THAT(Read(48000, 2, 10), Each(600));  // no filter on processed capture
  EXPECT_TRUE(filter->formats.empty());

  SetMode(0);
  ConfigCenter::GetInstance()->NotifyObservers(ModeKey());
  DrainMain();
  Write(48000, 2, 10, 100);
  ear_->WriteProcessedCapture(&processed);
  // In mode 0 only raw capture is buffered, and the +1 filter runs: 100 becomes 101.
  EXPECT_THAT(Read(48000, 2, 10), Each(101));
}

TEST_F(EarMonitoring2Test, FiltersSeeNormalisedAudioAndTheOutputKeepsThePlayoutFormat) {
  auto second = std::make_shared<EarRecordingFilter>(10);
  auto first = std::make_shared<EarRecordingFilter>(1);
  // Added in reverse order: the filters still run by ascending position, first (+1) at 1 then
  // second (+10) at 5.
  ear_->AddFilter(5, second);
  ear_->AddFilter(1, first);
  ear_->SetEnabled(true);
  Read(44100, 2, 10);  // primes
  Read(44100, 2, 10);  // the buffer takes the playout format
  // 44.1 kHz stereo: 441 instants of 10 ms.
  for (int i = 0; i < 5; ++i)
    Write(44100, 2, 10, 1000);
  std::vector<int16_t> out;
  for (int i = 0; i < 5; ++i)
    out = Read(44100, 2, 10);
  // 441 samples per channel times 2 channels.
  EXPECT_EQ(out.size(), 882u);
  // The filters see 48 kHz stereo though playout is 44.1 kHz, so audio is converted before
  // filtering and back afterwards.
  EXPECT_THAT(first->formats, Each(std::make_pair(48000, 2)));
  EXPECT_EQ(first->formats.size(), 5u);
  EXPECT_EQ(second->formats.size(), 5u);
  // After the resamplers settle, the filters' offsets come through.
  EXPECT_NEAR(out[800], 1011, 4);
  EXPECT_NEAR(out.back(), 1011, 4);

  // Only the filter a position holds can be removed.
  ear_->RemoveFilter(5, first);
  ear_->RemoveFilter(1, first);
  Write(44100, 2, 10, 1000);
  Read(44100, 2, 10);
  EXPECT_EQ(first->formats.size(), 5u);
  EXPECT_EQ(second->formats.size(), 6u);

  // A 48 kHz block is filtered as it is.
  ear_->RemoveFilter(5, second);
  ear_->AddFilter(1, first);
  // Changing the playout format to 48 kHz clears the buffer; with no conversion the +1 filter's
  // result is exact.
  Read(48000, 2, 10);
  Write(48000, 2, 10, 1000);
  EXPECT_THAT(Read(48000, 2, 10), Each(1001));
}

TEST_F(EarMonitoring2Test, VolumeScalesAndTheMixSaturates) {
  ear_->SetEnabled(true);
  Read(48000, 2, 10);
  Write(48000, 2, 10, 32767);
  // 32767 + 32767 saturates at 32767 rather than wrapping, and likewise at -32768 below.
  EXPECT_THAT(Read(48000, 2, 10, 32767), Each(32767));
  Write(48000, 2, 10, -32768);
  EXPECT_THAT(Read(48000, 2, 10, -32768), Each(-32768));
  ear_->SetVolume(0);
  Write(48000, 2, 10, 1000);
  // At volume 0 the monitored audio adds nothing, leaving the prefill 5.
  EXPECT_THAT(Read(48000, 2, 10, 5), Each(5));
}

TEST_F(EarMonitoring2Test, EnabledDurationCountsShortAndLongSessions) {
  tamrel::test::ScopedLogSinkCapture lines;
  StatusCenter::GetInstance()->TakeSnapshot(0);  // start from nothing
  struct Case {
    int seconds;
    uint32_t short_count;
    uint32_t long_count;
  };
  // 30 s and 0 s count as short sessions and 31 s as long, so the short key covers durations below
  // 31 s.
  for (const Case& c : {Case{30, 1, 0}, Case{31, 0, 1}, Case{0, 1, 0}}) {
    ear_->SetEnabled(true);
    ear_->SetEnabled(true);  // no change: nothing
    AdvanceMs(c.seconds * 1000);
    ear_->SetEnabled(false);
    ear_->SetEnabled(false);
    // The expected counts are per case, so the test relies on each snapshot holding only what came
    // after the previous one.
    const StatusSnapshot snapshot = StatusCenter::GetInstance()->TakeSnapshot(0);
    const auto count = [&snapshot](uint64_t key) {
      const auto it = snapshot.values.find(key);
      return it == snapshot.values.end() ? 0u : it->second;
    };
    EXPECT_EQ(count(EarMonitoring2::kShortDurationKey), c.short_count) << c.seconds;
    EXPECT_EQ(count(EarMonitoring2::kLongDurationKey), c.long_count) << c.seconds;
  }
  EXPECT_TRUE(lines.HasLineContaining("EarMonitoring duration seconds:31"));
}

TEST_F(EarMonitoring2Test, CaptureAndPlayoutThreadsRunConcurrently) {
  ear_->SetEnabled(true);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const std::vector<int16_t> block = EarBlock(48000, 2, 10, 10);
    while (!done.load())
      ear_->WriteRawCapture(48000, 2, block.size() * 2, block.data());
  });
  // A first sample of 0 or 10, never 20 or a partial value, shows each read mixes at most one
  // whole block while writes and clears run on the other thread.
  for (int i = 0; i < 500; ++i) {
    const std::vector<int16_t> out = Read(48000, 2, 10);
    ASSERT_TRUE(out.front() == 0 || out.front() == 10);
    if (i % 100 == 0)
      ear_->Clear();
  }
  done.store(true);
  writer.join();
}

// The mixed playout block goes to its dump point; the buffer-size line comes
// at most every 5 s.
class EarMonitoring2DumpTest : public tamrel::test::DumpTestBase {
 protected:
  // Enables the "audio_ear_monitoring" dump point through the debug config before the writer
  // exists, then drains the dump queue so the reload has finished before the object under test is
  // created with these dump points.
  void SetUp() override {
    DumpTestBase::SetUp();
    WriteDebugFile(ConfigNow(R"("audio_ear_monitoring":true)"));
    writer_ = std::make_unique<DumpWriter>();
    points_ = std::make_unique<AudioDumpPoints>(writer_.get());
    writer_->IsDumpPointEnabled("audio_ear_monitoring");  // the first check's reload
    DrainDumps();
    ear_ = std::make_shared<EarMonitoring2>(std::weak_ptr<EarMonitoringObserver>(), points_.get());
  }
  // Reset in reverse of construction: `ear_` was given points_.get() and `points_` was given
  // writer_.get(); pending dump writes are drained while the writer still exists.
  void TearDown() override {
    ear_.reset();
    DrainDumps();
    points_.reset();
    writer_.reset();
    DumpTestBase::TearDown();
  }
  static void DrainDumps() {
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
  }
  // Writes and reads the same 10 ms, so once primed each call mixes exactly the block it just
  // wrote.
  void MixOnce(int16_t capture, int16_t playout) {
    std::vector<int16_t> block = EarBlock(48000, 2, 10, capture);
    ear_->WriteRawCapture(48000, 2, block.size() * 2, block.data());
    block.assign(block.size(), playout);
    ear_->ReadAndMix(48000, 2, block.size() * 2, block.data());
  }

  // The dump file name takes clock_.Now(), and the 5 s log interval is driven by Advance.
  base::test::ScopedVirtualClock clock_;
  std::unique_ptr<DumpWriter> writer_;
  std::unique_ptr<AudioDumpPoints> points_;
  std::shared_ptr<EarMonitoring2> ear_;
};

TEST_F(EarMonitoring2DumpTest, MixedBlocksAreDumpedAndBufferSizesLoggedEveryFiveSeconds) {
  tamrel::test::ScopedLogSinkCapture lines;
  ear_->SetEnabled(true);
  // The first write comes before the priming read, so it is dropped; the next two calls give 1000
  // + 5 and 2000 + 5.
  MixOnce(1000, 5);  // primes: nothing mixed, nothing dumped
  MixOnce(1000, 5);
  MixOnce(2000, 5);
  DrainDumps();
  // The file name joins the dump point, the playout format "48000-2" and the virtual time.
  const base::FilePath path = dump_directory().Append(
      DumpFile::MakeFileName("audio_ear_monitoring", "48000-2.pcm", clock_.Now()));
  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(path, &bytes));
  std::vector<int16_t> samples(bytes.size() / 2);
  memcpy(samples.data(), bytes.data(), samples.size() * 2);
  std::vector<int16_t> expected = EarBlock(48000, 2, 10, 1005);
  const std::vector<int16_t> second = EarBlock(48000, 2, 10, 2005);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(samples, expected);

  const auto size_lines = [&lines] {
    size_t count = 0;
    for (const auto& line : lines.lines())
      count += line.text.find("ear monitoring buffer size: [") != std::string::npos;
    return count;
  };
  EXPECT_EQ(size_lines(), 1u);
  // Three mixes produced a single size line, reporting 0 ms for min, max and average.
  EXPECT_TRUE(lines.HasLineContaining("ear monitoring buffer size: [min:0ms, max:0ms, average:0ms]"));
  // 4000 ms is within the 5000 ms interval, so no new line; another 1001 ms passes it.
  clock_.Advance(base::TimeDelta::FromMilliseconds(4000));
  MixOnce(1000, 5);
  EXPECT_EQ(size_lines(), 1u);
  clock_.Advance(base::TimeDelta::FromMilliseconds(1001));
  MixOnce(1000, 5);
  EXPECT_EQ(size_lines(), 2u);
}

}  // namespace
}  // namespace tamrel::audio
