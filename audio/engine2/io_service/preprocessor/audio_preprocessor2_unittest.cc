/*
 * Tests the capture preprocessor on the real preprocess queue, with a virtual clock and a dump
 * writer owned by the fixture. Fake DSP filters and the recording observer write every call into
 * one shared call log, so the per-frame order of pre-process, device-status, process, observer,
 * playout and power-save calls can be compared as text traces. Output tracks are recording writers
 * that keep the delivered frame objects, so tests can tell whether a track got the processed frame
 * itself or a copy. Every feed or posted setter is followed by a drain of the queue it runs on
 * before anything is checked, and dump contents are read from files named after the current
 * virtual time.
 */
#include "audio/engine2/io_service/preprocessor/audio_preprocessor2.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine2/audio_config_keys.h"
#include "audio/engine2/io_service/audio_3a_sampling_inspector.h"
#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/dump/test/dump_test_support.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/statistics/status_center_data_processing_timer.h"
#include "tamrel_base/thread_manager.h"
#include "testing/audio/audio_test_frames.h"
#include "testing/audio/fake_dsp_filter.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_clock.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

using tamrel::test::FakeDspFilter;
using tamrel::test::FilterCall;
using tamrel::test::FilterCallLog;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr int kRate = 16000;
// 16000 samples/s × 0.020 s = 320 samples, exactly one preprocessor step of kFrameMs.
constexpr size_t kFrameSamples = 320;  // 20 ms at 16 kHz mono

// One full 20 ms mono frame with every sample set to `value`; tests pick distinct values so a dump
// or output shows which frame or filter produced it.
std::shared_ptr<AudioFrame> MonoFrame(int16_t value) {
  return std::make_shared<AudioFrame>(
      tamrel::test::PcmFrame(std::vector<int16_t>(kFrameSamples, value), kRate, 1));
}

// Keeps what the preprocessor delivers, frame objects included.
class RecordingTrackWriter final : public AudioTrackWriter {
 public:
  void SetListener(std::weak_ptr<AudioTrackWriterListener> /*listener*/) override {}
  void Clear() override {}
  // Keeps the shared pointer rather than the samples, so tests can compare the stored object with
  // the pointer the observer logged; the lock is needed because writes come from the preprocess
  // thread while the test thread reads.
  int32_t WriteFrame(const std::shared_ptr<AudioFrame>& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
    return static_cast<int32_t>(frame->size());
  }
  int32_t Query() override { return 0; }
  // Returns a copy taken under the lock, so callers can index it after the preprocessor writes
  // again.
  std::vector<std::shared_ptr<AudioFrame>> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<AudioFrame>> frames_;
};

// Writes its calls into the filters' log.
class RecordingPreprocessorObserver final : public AudioPreprocessorObserver {
 public:
  explicit RecordingPreprocessorObserver(std::shared_ptr<FilterCallLog> log)
      : log_(std::move(log)) {}
  void OnAfter3A(const std::shared_ptr<AudioFrame>& frame) override {
    Record("OnAfter3A", frame);
  }
  void OnCaptureProcessed(const std::shared_ptr<AudioFrame>& frame) override {
    Record("OnCaptureProcessed", frame);
  }

 private:
  // Logs the observer call with the calling thread and the raw frame pointer; it appears in traces
  // as "O:" followed by the text, interleaved with the filters' own entries in one shared order.
  void Record(const char* text, const std::shared_ptr<AudioFrame>& frame) {
    FilterCall call;
    call.kind = FilterCall::kObserver;
    call.text = text;
    call.thread = std::this_thread::get_id();
    call.frame = frame.get();
    log_->Add(std::move(call));
  }
  const std::shared_ptr<FilterCallLog> log_;
};

// Receives the power-save summary of event 38.
class SummaryListener {
 public:
  // Filled from the listener registry's callback and read by the test thread, hence the mutex;
  // tests drain the main queue before reading.
  void OnSummary(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(std::move(text));
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// The preprocessor on the real preprocess queue, its dumps written by a
// dump writer of the test's own (every point the preprocessor writes enabled), and
// the clock virtual.
class AudioPreprocessor2Test : public tamrel::test::DumpTestBase {
 protected:
  void SetUp() override {
    DumpTestBase::SetUp();
    // Enables the four dump points the preprocessor writes, so each test can read back what passed
    // each stage.
    WriteDebugFile(ConfigNow(
        R"("audio_before_dsp_processed":true,"audio_dsp_processed":true,)"
        R"("audio_effects_processed":true,"audio_user_playout_processed":true)"));
    writer_ = std::make_unique<DumpWriter>();
    points_ = std::make_unique<AudioDumpPoints>(writer_.get());
    writer_->IsDumpPointEnabled("audio_raw_capture");  // the first check's reload
    DrainDumps();
    // Removing and then getting the capture status set gives each test a fresh set, so levels or
    // DSP versions from an earlier test cannot show up.
    AudioStatusRegistry::RemoveCaptureStatusSet();
    capture_status_ = AudioStatusRegistry::GetCaptureStatusSet();
    MakePreprocessor();
  }
  void TearDown() override {
    // Draining before the reset lets posted bodies, which hold strong references, run and release
    // the preprocessor; the dumps are drained before the points and writer go, since pending dump
    // work still uses them.
    Drain();
    preprocessor_.reset();
    DrainDumps();
    points_.reset();
    writer_.reset();
    // Removes the override-level keys the power-save fixture and the DSP-version test set, so they
    // do not reach the next test.
    for (size_t key : {AudioConfigKeys::kRestartUnhealthyDevice, AudioConfigKeys::kDspVersion})
      ConfigCenter::GetInstance()->Remove(AudioConfigKeys::GetCommonKeys()[key],
                                          ConfigLevel::kOverride);
    AudioStatusRegistry::RemoveCaptureStatusSet();
    DumpTestBase::TearDown();
  }

  // Drains the old instance's work first so nothing of it runs against the new one; null
  // statistics and a null queue give the preprocess queue, and the drain after Init lets the setup
  // it posts finish before any feed.
  void MakePreprocessor() {
    if (preprocessor_)
      Drain();
    preprocessor_ = std::make_shared<AudioPreprocessor2>(observer_, nullptr, nullptr, points_.get());
    preprocessor_->Init();
    Drain();
  }
  // With `overwrite`, the filter writes 100 + position into every sample, so a dump value names
  // the last filter that wrote: 109 means position 9 ran last.
  std::shared_ptr<FakeDspFilter> AddFilter(int32_t position, bool overwrite = false) {
    auto filter = std::make_shared<FakeDspFilter>(log_, position);
    if (overwrite)
      filter->SetOverwriteSample(static_cast<int16_t>(100 + position));
    filter->Register(*preprocessor_);
    return filter;
  }
  std::shared_ptr<RecordingTrackWriter> AddOutput() {
    auto output = std::make_shared<RecordingTrackWriter>();
    preprocessor_->AddOutputTrack(output);
    return output;
  }
  // Feeds `frames` full frames and drains, so each frame has gone through a whole step before the
  // caller checks anything.
  void Capture(int frames, int16_t value = 7) {
    for (int i = 0; i < frames; ++i)
      preprocessor_->FeedCaptureFrame(MonoFrame(value));
    Drain();
  }

  static void Drain() {
    ASSERT_TRUE(base::test::RunUntilIdle(PreprocessQueue()->GetTaskRunner()));
  }
  static void DrainDumps() {
    ASSERT_TRUE(base::test::RunUntilIdle(LowPriorityQueue()->GetTaskRunner()));
  }
  static void DrainMain() { ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner())); }
  static std::shared_ptr<DispatchQueue> PreprocessQueue() {
    // Business id 101, the preprocess queue the preprocessor posts to when given no queue of its
    // own.
    return ThreadManager::GetDispatchQueue(101, -1);
  }
  // Posts a task that records its own thread and drains until it has run, which yields the thread
  // the preprocess queue runs on.
  static std::thread::id PreprocessThread() {
    std::thread::id id;
    PreprocessQueue()->PostTask(FROM_HERE,
                                base::BindOnce([](std::thread::id* id) {
                                  *id = std::this_thread::get_id();
                                }, &id));
    Drain();
    return id;
  }

  // The samples one dump point wrote since the clock was last moved on.
  std::vector<int16_t> DumpSamples(const std::string& point) {
    // The dump file name includes the virtual clock's current time, so only files from the current
    // time are read; a missing file yields an empty vector, which tests use as "no dump written".
    DrainDumps();
    const base::FilePath path = dump_directory().Append(
        DumpFile::MakeFileName(point, "16000-1.pcm", clock_.Now()));
    std::string bytes;
    if (!base::ReadFileToString(path, &bytes))
      return {};
    // Two bytes per 16-bit sample; memcpy reinterprets the file bytes in host order.
    std::vector<int16_t> samples(bytes.size() / 2);
    memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }
  std::vector<std::string> Trace(const std::vector<FilterCall::Kind>& kinds) const {
    return log_->Trace(kinds);
  }

  base::test::ScopedVirtualClock clock_;
  std::unique_ptr<DumpWriter> writer_;
  std::unique_ptr<AudioDumpPoints> points_;
  std::shared_ptr<CaptureStatusSet> capture_status_;
  const std::shared_ptr<FilterCallLog> log_ = std::make_shared<FilterCallLog>();
  const std::shared_ptr<RecordingPreprocessorObserver> observer_ =
      std::make_shared<RecordingPreprocessorObserver>(log_);
  std::shared_ptr<AudioPreprocessor2> preprocessor_;
};

// `frames` whole 20 ms frames of one value, e.g. Repeated(7, 2) is 640 sevens.
std::vector<int16_t> Repeated(int16_t value, size_t frames) {
  return std::vector<int16_t>(frames * kFrameSamples, value);
}

TEST_F(AudioPreprocessor2Test, RunsTheRecordChainByPositionBetweenItsDumps) {
  struct Case {
    const char* name;
    std::vector<int32_t> positions;
    // Both frames must produce this same sequence, so the expected trace is this list twice.
    std::vector<std::string> trace;  // per frame
    int16_t after_dsp;
    // 0 marks a case with no filter at positions 5 to 8, so no effects dump is expected.
    int16_t after_effects;  // 0: no effects dump
  };
  // Traces read: P pre-process and S device status for each filter in ascending position, then X
  // process in chain order: 0 to 4 and 9, the OnAfter3A callback, then 5, 8, 6, 7, then
  // OnCaptureProcessed; in "every position", 9 writes last before the DSP dump (109) and 7 last
  // among the effects (107).
  const Case kCases[] = {
      {"every position",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {"P0", "S0", "P1", "S1", "P2", "S2", "P3", "S3", "P4", "S4", "P5", "S5", "P6", "S6", "P7",
        "S7", "P8", "S8", "P9", "S9", "X0", "X1", "X2", "X3", "X4", "X9", "O:OnAfter3A", "X5",
        "X8", "X6", "X7", "O:OnCaptureProcessed"},
       109, 107},
      {"3A and one more", {1, 3},
       {"P1", "S1", "P3", "S3", "X1", "X3", "O:OnAfter3A", "O:OnCaptureProcessed"}, 103, 0},
      {"no filter", {}, {"O:OnAfter3A", "O:OnCaptureProcessed"}, 7, 0},
      {"effects 6 and 5 after 9", {9, 6, 5},
       {"P5", "S5", "P6", "S6", "P9", "S9", "X9", "O:OnAfter3A", "X5", "X6",
        "O:OnCaptureProcessed"},
       109, 106},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case's dumps go to files of their own second.
    clock_.Advance(base::TimeDelta::FromSeconds(2));
    // Restarts the dump points so this case's frames go into new files stamped with the clock just
    // advanced.
    points_->RestartAll();
    MakePreprocessor();
    // Cleared after MakePreprocessor so only calls made during this case's two frames are
    // compared.
    log_->Clear();
    std::vector<std::shared_ptr<FakeDspFilter>> filters;
    for (int32_t position : c.positions)
      filters.push_back(AddFilter(position, /*overwrite=*/true));
    auto output = AddOutput();
    Capture(2);

    std::vector<std::string> expected = c.trace;
    expected.insert(expected.end(), c.trace.begin(), c.trace.end());
    EXPECT_THAT(Trace({FilterCall::kPreProcess, FilterCall::kDeviceStatus, FilterCall::kProcess,
                       FilterCall::kObserver}),
                ElementsAreArray(expected));
    // The pre-DSP dump always holds the raw capture of 7, whatever the filters later write.
    EXPECT_EQ(DumpSamples("audio_before_dsp_processed"), Repeated(7, 2));
    EXPECT_EQ(DumpSamples("audio_dsp_processed"), Repeated(c.after_dsp, 2));
    if (c.after_effects != 0) {
      EXPECT_EQ(DumpSamples("audio_effects_processed"), Repeated(c.after_effects, 2));
    } else {
      EXPECT_THAT(DumpSamples("audio_effects_processed"), IsEmpty());
    }
    ASSERT_EQ(output->frames().size(), 2u);
    // The output receives the last value written: the effects value when an effect ran, otherwise
    // the DSP value, e.g. 103 for the "3A and one more" case.
    EXPECT_EQ(tamrel::test::PcmSamples(*output->frames()[1]),
              Repeated(c.after_effects != 0 ? c.after_effects : c.after_dsp, 1));
  }
}

TEST_F(AudioPreprocessor2Test, WithoutAnOutputTrackCaptureIsConsumedAndDropped) {
  AddFilter(1);
  Capture(5);
  // With no output track the chain is skipped entirely: no filter or observer call and no dumps,
  // even though five frames were fed.
  EXPECT_THAT(Trace({FilterCall::kPreProcess, FilterCall::kDeviceStatus, FilterCall::kProcess,
                     FilterCall::kObserver}),
              IsEmpty());
  EXPECT_THAT(DumpSamples("audio_before_dsp_processed"), IsEmpty());
  EXPECT_THAT(DumpSamples("audio_dsp_processed"), IsEmpty());
  // The dropped frames are gone: a track added now gets only new audio.
  auto output = AddOutput();
  // Only this frame of 3s reaches the new track, which shows the five earlier frames were read out
  // of the capture track and discarded.
  Capture(1, 3);
  ASSERT_EQ(output->frames().size(), 1u);
  EXPECT_EQ(tamrel::test::PcmSamples(*output->frames()[0]), Repeated(3, 1));
}

TEST_F(AudioPreprocessor2Test, TheFirstOutputTrackGetsTheFrameAndTheOthersCopies) {
  auto first = AddOutput();
  // Adding a writer already present is ignored, which is why the count below is 3, not 4.
  preprocessor_->AddOutputTrack(first);
  auto second = AddOutput();
  auto third = AddOutput();
  EXPECT_EQ(preprocessor_->GetOutputTrackCount(), 3);
  preprocessor_->RemoveOutputTrack(third);
  // The second removal finds nothing and changes nothing.
  preprocessor_->RemoveOutputTrack(third);
  EXPECT_EQ(preprocessor_->GetOutputTrackCount(), 2);
  Capture(1, 5);
  const std::vector<FilterCall> calls = log_->calls();
  // No filters are registered, so the only calls are the two observer callbacks, and the last is
  // OnCaptureProcessed with the processed frame.
  ASSERT_EQ(calls.size(), 2u);
  const AudioFrame* processed = calls.back().frame;
  ASSERT_EQ(first->frames().size(), 1u);
  ASSERT_EQ(second->frames().size(), 1u);
  EXPECT_TRUE(third->frames().empty());
  // The first track gets the processed object itself, the second a distinct frame holding the same
  // samples.
  EXPECT_EQ(first->frames()[0].get(), processed);
  EXPECT_NE(second->frames()[0].get(), processed);
  EXPECT_EQ(tamrel::test::PcmSamples(*second->frames()[0]), Repeated(5, 1));
  // The order of the rest stays when a track leaves.
  preprocessor_->RemoveOutputTrack(first);
  Capture(1, 6);
  // With the first track gone, the second moves to the front and now receives the processed object
  // itself.
  EXPECT_EQ(second->frames().back().get(), log_->calls().back().frame);
}

TEST_F(AudioPreprocessor2Test, NormalisesTheCaptureFormatBeforeTheFilters) {
  auto filter = AddFilter(1);
  auto output = AddOutput();
  // 44100 × 0.020 = 882 sample pairs, i.e. 20 ms of 44.1 kHz stereo.
  const std::vector<int16_t> stereo(882 * 2, 1000);  // 20 ms at 44.1 kHz
  preprocessor_->FeedCaptureFrame(
      std::make_shared<AudioFrame>(tamrel::test::PcmFrame(stereo, 44100, 2)));
  Drain();
  ASSERT_EQ(output->frames().size(), 1u);
  EXPECT_EQ(output->frames()[0]->sample_rate(), 48000);
  EXPECT_EQ(output->frames()[0]->channels(), 2);
  // 20 ms at 48 kHz is 960 sample pairs; 960 × 2 channels × 2 bytes = 3840, so size counts bytes
  // here.
  EXPECT_EQ(output->frames()[0]->size(), 3840u);
}

TEST_F(AudioPreprocessor2Test, MeasuresTheLevelBeforeAndAfterTheChain) {
  auto filter = AddFilter(1);
  filter->SetOverwriteSample(-1200);
  auto output = AddOutput();
  // A stereo capture is measured on its downmix: (3000 + 1000) / 2.
  std::vector<int16_t> stereo(1920);
  // 1920 interleaved samples are 960 pairs, one 20 ms frame at 48 kHz stereo.
  for (size_t i = 0; i < stereo.size(); i += 2) {
    stereo[i] = 3000;
    stereo[i + 1] = 1000;
  }
  preprocessor_->FeedCaptureFrame(
      std::make_shared<AudioFrame>(tamrel::test::PcmFrame(stereo, 48000, 2)));
  Drain();
  // Both slots report the maximum of a whole 2 s period of the processing
  // timer.
  DrainMain();
  StatusCenterDataProcessingTimer* timer = StatusCenterDataProcessingTimer::GetInstance();
  // Four 500 ms ticks of the processing timer make the 2 s period; the loop stops there or after
  // eight advances.
  const uint64_t period_end = timer->tick_count() + 4;
  for (int step = 0; step < 8 && timer->tick_count() < period_end; ++step) {
    clock_.Advance(base::TimeDelta::FromMilliseconds(500));
    DrainMain();
  }
  EXPECT_EQ(capture_status_->level_before_dsp.GetOptional(), 2000u);
  // The filter overwrites every sample with -1200, so the level after the chain is its magnitude,
  // 1200, while before it is the downmix 2000.
  EXPECT_EQ(capture_status_->level_after_dsp.GetOptional(), 1200u);
  ASSERT_EQ(output->frames().size(), 1u);
  EXPECT_EQ(output->frames()[0]->peak_level(), 1200);
  // Reset clears both level slots, so they read as unset afterwards.
  preprocessor_->Reset();
  Drain();
  EXPECT_FALSE(capture_status_->level_before_dsp.GetOptional().has_value());
  EXPECT_FALSE(capture_status_->level_after_dsp.GetOptional().has_value());
}

TEST_F(AudioPreprocessor2Test, ThePlayoutDumpHoldsTheReferenceBeforeThePlayoutFilters) {
  auto filter = AddFilter(1, /*overwrite=*/true);
  for (int i = 0; i < 3; ++i)
    preprocessor_->FeedPlayoutFrame(MonoFrame(77));
  Drain();
  // The filter at 1 overwrites with 101, yet the dump holds the fed 77s, so the playout dump is
  // written before the playout filters run.
  EXPECT_EQ(DumpSamples("audio_user_playout_processed"), Repeated(77, 3));
  const std::vector<FilterCall> calls = log_->calls();
  ASSERT_EQ(calls.size(), 3u);
  // FakeDspFilter is a playout filter too, and each of the three reference frames gives it exactly
  // one playout call.
  for (const FilterCall& call : calls)
    EXPECT_EQ(call.kind, FilterCall::kPlayoutProcess);
}

TEST_F(AudioPreprocessor2Test, AnExternalReferenceTrackReplacesTheFedPlayout) {
  AddFilter(1);
  auto playout_calls = [this] { return Trace({FilterCall::kPlayoutProcess}).size(); };
  // Half a frame waits in the internal track.
  preprocessor_->FeedPlayoutFrame(
      std::make_shared<AudioFrame>(tamrel::test::PcmFrame(std::vector<int16_t>(160, 1), kRate, 1)));
  Drain();
  EXPECT_EQ(playout_calls(), 0u);

  std::shared_ptr<AudioTrack> external = CreateAudioTrack(kAecReference, "external");
  preprocessor_->ReplaceAecReferenceTrack(external);
  Drain();
  preprocessor_->FeedPlayoutFrame(MonoFrame(2));
  Drain();
  // While the external track is set, fed playout is ignored: the 20 ms frame produces no step.
  EXPECT_EQ(playout_calls(), 0u);
  external->AsTrackWriter()->WriteFrame(MonoFrame(3));
  Drain();
  EXPECT_EQ(playout_calls(), 1u);

  // Back to a fresh internal track: the waiting half frame is gone and the
  // external track is no longer heard.
  preprocessor_->ReplaceAecReferenceTrack(nullptr);
  Drain();
  external->AsTrackWriter()->WriteFrame(MonoFrame(3));
  // After returning to an internal track, the external write and this half frame together produce
  // nothing: the new track starts empty and the earlier half frame is gone.
  preprocessor_->FeedPlayoutFrame(
      std::make_shared<AudioFrame>(tamrel::test::PcmFrame(std::vector<int16_t>(160, 1), kRate, 1)));
  Drain();
  EXPECT_EQ(playout_calls(), 1u);
  preprocessor_->FeedPlayoutFrame(MonoFrame(4));
  Drain();
  // The waiting 160 samples plus this 320 make 480, enough for exactly one more step.
  EXPECT_EQ(playout_calls(), 2u);
}

TEST_F(AudioPreprocessor2Test, KeepsTheDeviceStatusTheFiltersSee) {
  auto filter = AddFilter(1);
  auto output = AddOutput();
  // The newest device-status call in the log, or a default status if no filter has received one
  // yet.
  auto last_status = [this] {
    const std::vector<FilterCall> calls = log_->calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->kind == FilterCall::kDeviceStatus)
        return it->status;
    }
    return AudioDeviceStatus();
  };
  // 10 ms IO marks chorus mode and volume type 2 marks VOIP; both reach the filters with the next
  // capture frame.
  preprocessor_->SetIoDuration(10);
  preprocessor_->SetSystemVolumeType(2);
  preprocessor_->SetBgmPlaying(true);
  Capture(1);
  EXPECT_TRUE(last_status().is_chorus_mode_enabled);
  EXPECT_TRUE(last_status().is_VOIP_mode);
  EXPECT_TRUE(last_status().is_bgm_playing);
  preprocessor_->SetIoDuration(20);
  preprocessor_->SetSystemVolumeType(1);
  Capture(1);
  EXPECT_FALSE(last_status().is_chorus_mode_enabled);
  EXPECT_FALSE(last_status().is_VOIP_mode);

  // Starts, stops and routes reach the filters at once.
  AudioIODeviceInfo recorder;
  recorder.source = kAudioIOSourceRecorder;
  recorder.device.id = "mic-7";
  recorder.device.type = 3;
  // `last_reserved` becomes the capture API type, 5 here, as checked below.
  recorder.last_reserved = 5;
  preprocessor_->OnDeviceStarted(recorder);
  // No frame is fed, yet the filter sees the new status, so a device start notifies the filters
  // from its own posted body.
  Drain();
  EXPECT_TRUE(last_status().is_capturing);
  EXPECT_EQ(last_status().capture_device_id_text(), "mic-7");
  EXPECT_EQ(last_status().capture_device_type, 3);
  EXPECT_EQ(last_status().capture_api_type, 5);
  AudioIODeviceInfo player;
  player.source = kAudioIOSourcePlayer;
  player.device.type = 4;
  player.last_reserved = 6;
  preprocessor_->OnDeviceStarted(player);
  preprocessor_->SetPlayRoute(2);
  Drain();
  EXPECT_TRUE(last_status().is_playing);
  EXPECT_EQ(last_status().playout_device_type, 4);
  EXPECT_EQ(last_status().playout_api_type, 6);
  EXPECT_EQ(last_status().play_route, 2);
  // Stopping the recorder clears only capturing; playing stays until the player stops.
  preprocessor_->OnDeviceStopped(kAudioIOSourceRecorder);
  Drain();
  EXPECT_FALSE(last_status().is_capturing);
  EXPECT_TRUE(last_status().is_playing);
  preprocessor_->OnDeviceStopped(kAudioIOSourcePlayer);
  Drain();
  EXPECT_FALSE(last_status().is_playing);
}

TEST_F(AudioPreprocessor2Test, AFilterAtAnOccupiedPositionReplacesTheFirst) {
  tamrel::test::ScopedLogSinkCapture lines;
  auto first = AddFilter(1);
  auto output = AddOutput();
  auto second_log = std::make_shared<FilterCallLog>();
  // A separate log makes it possible to tell which of the two filters at position 1 handled each
  // frame.
  auto second = std::make_shared<FakeDspFilter>(second_log, 1);
  second->Register(*preprocessor_);
  first->Unregister(*preprocessor_);  // not the filter at 1: nothing
  Capture(1);
  // The first filter gets no process or playout call: the second one replaced it at position 1.
  EXPECT_THAT(Trace({FilterCall::kProcess, FilterCall::kPlayoutProcess}), IsEmpty());
  EXPECT_THAT(second_log->Trace({FilterCall::kProcess}), ElementsAre("X1"));
  preprocessor_->FeedPlayoutFrame(MonoFrame(1));
  Drain();
  EXPECT_THAT(second_log->Trace({FilterCall::kPlayoutProcess}), ElementsAre("Y1"));
  second->Unregister(*preprocessor_);
  Capture(1);
  // Still one X1: the second filter was stored at 1, so its removal took effect and the new frame
  // skipped it.
  EXPECT_THAT(second_log->Trace({FilterCall::kProcess}), ElementsAre("X1"));
  // Only the removals that took effect are logged.
  size_t removals = 0;
  for (const auto& line : lines.lines())
    removals += line.text.find("Remove record filter position: 1, filter: ") != std::string::npos;
  EXPECT_EQ(removals, 1u);
}

TEST_F(AudioPreprocessor2Test, TheHundredthTimedStepSetsTheAverage) {
  auto filter = AddFilter(1);
  // Each call to the filter advances the virtual clock by 3 ms, so every timed step measures
  // exactly 3 ms.
  filter->SetStall([this] { clock_.Advance(base::TimeDelta::FromMilliseconds(3)); });
  // Steps without an output track are not timed.
  Capture(50);
  auto output = AddOutput();
  Capture(99);
  // 99 timed samples are not yet kTimingSteps, so the average is still unset at 0.
  EXPECT_EQ(preprocessor_->GetAverageProcessTimeMs(), 0);
  Capture(1);
  // The 100th sample completes the set: 100 × 3 ms / 100 = 3 ms.
  EXPECT_EQ(preprocessor_->GetAverageProcessTimeMs(), 3);
  filter->SetStall([this] { clock_.Advance(base::TimeDelta::FromMicroseconds(5500)); });
  Capture(99);
  // The average holds the previous set's value until the next 100 samples complete.
  EXPECT_EQ(preprocessor_->GetAverageProcessTimeMs(), 3);
  Capture(1);
  // 100 × 5.5 ms / 100 = 5.5 ms, reported in whole milliseconds as 5.
  EXPECT_EQ(preprocessor_->GetAverageProcessTimeMs(), 5);
}

TEST_F(AudioPreprocessor2Test, ReportsTheDspVersionInUse) {
  DrainMain();  // the key's observer is registered there
  Drain();
  // With no override of the key the reported version is 2.
  EXPECT_EQ(capture_status_->dsp_version_in_use.GetOptional(), 2u);
  const std::string key = AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kDspVersion];
  ConfigCenter::GetInstance()->SetInt(key, 1, ConfigLevel::kOverride);
  ConfigCenter::GetInstance()->NotifyObservers(key);
  DrainMain();
  Drain();
  EXPECT_EQ(capture_status_->dsp_version_in_use.GetOptional(), 1u);
  // A custom 3A shows from the next capture start.
  preprocessor_->SetCustom3A([]() -> void* { return nullptr; }, nullptr, nullptr, nullptr);
  AudioIODeviceInfo recorder;
  recorder.source = kAudioIOSourceRecorder;
  preprocessor_->OnDeviceStarted(recorder);
  Drain();
  EXPECT_EQ(capture_status_->dsp_version_in_use.GetOptional(), 0u);
}

// Power save: the filters at 1 and 4 hear the features of their positions
// whenever the downgraded list changes.
class AudioPreprocessor2PowerSaveTest : public AudioPreprocessor2Test {
 protected:
  void SetUp() override {
    AudioPreprocessor2Test::SetUp();
    // Sets the unhealthy-device key at override level for these tests; the base TearDown removes
    // it.
    ConfigCenter::GetInstance()->SetInt(
        AudioConfigKeys::GetCommonKeys()[AudioConfigKeys::kRestartUnhealthyDevice], 3,
        ConfigLevel::kOverride);
    // Registers for event 38 through a weak pointer, so the summary reaches summaries_ only while
    // it exists.
    ListenerRegistry::Get(kAudioListeners)
        ->AddListener(AudioPreprocessor2::kPowerSaveSummaryEvent, "", summaries_,
                      MakeListenerCallback(std::weak_ptr<SummaryListener>(summaries_),
                                           &SummaryListener::OnSummary));
  }
  void TearDown() override {
    ListenerRegistry::Get(kAudioListeners)
        ->RemoveListener(AudioPreprocessor2::kPowerSaveSummaryEvent, "", summaries_);
    AudioPreprocessor2Test::TearDown();
  }
  // Power-save calls of this step as "<position>:<feature>=<0|1>".
  std::vector<std::string> PowerSaveStep() {
    // Clears the log and runs one capture step, so only power-save calls made during this step are
    // returned.
    log_->Clear();
    Capture(1);
    std::vector<std::string> step;
    for (const FilterCall& call : log_->calls()) {
      if (call.kind != FilterCall::kPowerSave)
        continue;
      std::ostringstream text;
      text << call.position << ":";
      // PowerSaveFeatureToStream returns the stream, which is what allows the chained "=" and
      // flag.
      PowerSaveFeatureToStream(text, call.feature) << "=" << call.downgraded;
      step.push_back(text.str());
    }
    return step;
  }
  // Keeps `backlog_ms` of capture waiting in front of the chain.
  void HoldBacklog(int32_t backlog_ms) {
    // The delay keeps that much capture unread, and backlog_ms / 20 frames fill it, e.g. 1700 ms
    // is 85 frames that stay waiting.
    preprocessor_->SetMicToDspDelay(backlog_ms);
    Drain();
    Capture(backlog_ms / 20);
  }

  const std::shared_ptr<SummaryListener> summaries_ = std::make_shared<SummaryListener>();
};

TEST_F(AudioPreprocessor2PowerSaveTest, DowngradesReachTheFiltersOfTheirPositions) {
  AddFilter(1);
  AddFilter(4);
  auto output = AddOutput();
  FakeDspFilter::WriteLevels(120, 120, 0);
  HoldBacklog(1700);
  // After 20 s the first step reports the downgrade list; the filter at 1 hears its four features
  // and the filter at 4 hears howling processing.
  clock_.Advance(base::TimeDelta::FromSeconds(20));
  EXPECT_THAT(PowerSaveStep(),
              ElementsAre("1:kDspAiec=0", "1:kDspAins=0", "1:kMusicDetect=0", "1:kSceneDetect=0",
                          "4:kHowlingProcess=1"));
  // No calls when the list has not changed since the previous step.
  EXPECT_THAT(PowerSaveStep(), IsEmpty());
  clock_.Advance(base::TimeDelta::FromSeconds(5));
  EXPECT_THAT(PowerSaveStep(),
              ElementsAre("1:kDspAiec=1", "1:kDspAins=0", "1:kMusicDetect=0", "1:kSceneDetect=0",
                          "4:kHowlingProcess=1"));

  // The reset sends the summary and starts a new warm-up.
  preprocessor_->Reset();
  Drain();
  DrainMain();
  // The summary names the features downgraded before the reset.
  EXPECT_THAT(summaries_->texts(),
              ElementsAre("All power save features:kHowlingProcess|kDspAiec|"));
  clock_.Advance(base::TimeDelta::FromSeconds(5));
  EXPECT_THAT(PowerSaveStep(), IsEmpty());  // the new controller starts here
  clock_.Advance(base::TimeDelta::FromSeconds(19));
  EXPECT_THAT(PowerSaveStep(), IsEmpty());
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  // Nothing is reported 24 s after the reset, i.e. 19 s after the new controller's first step; it
  // first appears one second later, at 20 s.
  EXPECT_THAT(PowerSaveStep(),
              ElementsAre("1:kDspAiec=0", "1:kDspAins=0", "1:kMusicDetect=0", "1:kSceneDetect=0",
                          "4:kHowlingProcess=1"));
}

TEST_F(AudioPreprocessor2PowerSaveTest, TheResetSummaryNamesALongOverflow) {
  auto output = AddOutput();
  // 1900 ms waiting is above the 1801 ms threshold, so every later step adds 20 ms of overflow.
  HoldBacklog(1900);
  preprocessor_->Reset();  // forgets the filling
  Drain();
  DrainMain();
  // Counts summaries already sent, so only the ones after this point are checked.
  const size_t before = summaries_->texts().size();
  // Every step now starts with more than 1800 ms waiting: 20 ms each.
  for (int i = 0; i < 249; ++i)
    Capture(1);
  preprocessor_->Reset();
  Drain();
  DrainMain();
  // The reset also restarts the overflow count, which is why the next 250 steps are counted from
  // zero.
  EXPECT_EQ(summaries_->texts().size(), before);  // 4980 ms: not yet
  for (int i = 0; i < 250; ++i)
    Capture(1);
  preprocessor_->Reset();
  Drain();
  DrainMain();
  ASSERT_EQ(summaries_->texts().size(), before + 1);
  // 250 × 20 ms = 5000 ms reaches kOverflowSummaryMs, so this reset names the overflow.
  EXPECT_EQ(summaries_->texts().back(), "TotalOverflowDuration:5000");
}

TEST_F(AudioPreprocessor2Test, FiltersAndTheObserverRunOnlyOnThePreprocessThread) {
  auto output = AddOutput();
  std::atomic<bool> done{false};
  // Bounded feeds: every write posts a step.
  std::thread recording([&] {
    for (int i = 0; i < 1500 && !done.load(); ++i)
      preprocessor_->FeedCaptureFrame(MonoFrame(1));
  });
  std::thread playing([&] {
    for (int i = 0; i < 1500 && !done.load(); ++i)
      preprocessor_->FeedPlayoutFrame(MonoFrame(2));
  });
  // Reads the average continuously from a third thread while steps update it on the preprocess
  // thread.
  std::thread reporting([&] {
    while (!done.load())
      preprocessor_->GetAverageProcessTimeMs();
  });
  for (int round = 0; round < 30; ++round) {
    auto dsp = AddFilter(1);
    // round % 10 visits every position, including 1, where it replaces the filter just added
    // there.
    auto effect = AddFilter(round % 10);
    auto extra = AddOutput();
    Drain();
    dsp->Unregister(*preprocessor_);
    effect->Unregister(*preprocessor_);
    preprocessor_->RemoveOutputTrack(extra);
  }
  done = true;
  recording.join();
  playing.join();
  reporting.join();
  // The feeders may have run entirely outside the rounds: one more step
  // with a filter in place leaves at least one call to check.
  auto last = AddFilter(1);
  preprocessor_->FeedCaptureFrame(MonoFrame(1));
  Drain();
  // Taken after the joins and the final drain, so it is the thread that ran every step above.
  const std::thread::id preprocess_thread = PreprocessThread();
  const std::vector<FilterCall> calls = log_->calls();
  EXPECT_FALSE(calls.empty());
  for (const FilterCall& call : calls)
    EXPECT_EQ(call.thread, preprocess_thread);
}

TEST_F(AudioPreprocessor2Test, ThreeASamplingPublishesOneInspectorForItsDirectory) {
  const std::string directory = dump_root().Append("sampling").value();
  // Enabling publishes an inspector whose directory is the given path.
  preprocessor_->Enable3ASampling(true, directory);
  Drain();
  const std::shared_ptr<Audio3ASamplingInspector> inspector = Audio3ASamplingInspector::Published();
  ASSERT_TRUE(inspector);
  EXPECT_EQ(inspector->directory().value(), directory);
  preprocessor_->Enable3ASampling(true, directory);  // the same directory keeps it
  Drain();
  EXPECT_EQ(Audio3ASamplingInspector::Published(), inspector);
  preprocessor_->Enable3ASampling(false, directory);
  Drain();
  // Disabling removes the published inspector entirely.
  EXPECT_EQ(Audio3ASamplingInspector::Published(), nullptr);
}

}  // namespace
}  // namespace tamrel::audio
