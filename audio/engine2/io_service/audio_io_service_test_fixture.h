// The fixture of the audio IO service's tests: a service over a registry of
// the test's own, whose id 4 is a FakeAudioDeviceService, with the
// preprocessor and the SDK main queue on their real threads and the clock
// virtual; fresh status sets for every test.
#ifndef AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_TEST_FIXTURE_H_
#define AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_TEST_FIXTURE_H_

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/audio_track.h"
#include "audio/engine2/io_service/audio_io_service_impl.h"
#include "audio/engine2/statistics/audio_status_sets.h"
#include "tamrel_base/listener/listener_registry.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/service_registry.h"
#include "tamrel_base/statistics/status_center_data_processing_timer.h"
#include "tamrel_base/thread_manager.h"
#include "testing/audio/audio_engine_test.h"
#include "testing/audio/audio_event_log.h"
#include "testing/audio/fake_audio_device_service.h"
#include "testing/base/run_until_idle.h"

namespace tamrel::audio::test {

using tamrel::test::FakeAudioDeviceService;
using tamrel::test::FakePlatformPlayer;
using tamrel::test::FakePlatformRecorder;

// A track of any type: a track factory track inside, with the type it
// reports set by the test (the factory makes no type-7 tracks).
class TypedTestTrack final : public AudioTrack {
 public:
  TypedTestTrack(int32_t type, const std::string& id)
      : type_(type), inner_(CreateAudioTrack(kExternalPlayout, id)) {}

  void SetListener(std::weak_ptr<AudioTrackWriterListener> listener) override {
    inner_->SetListener(std::move(listener));
  }
  void Clear() override { inner_->Clear(); }
  int32_t WriteFrame(const std::shared_ptr<AudioFrame>& frame) override {
    return inner_->WriteFrame(frame);
  }
  int32_t Query() override { return inner_->Query(); }
  int32_t GetType() const override { return type_; }
  std::string GetId() const override { return inner_->GetId(); }
  int32_t GetCachedDurationMs() override { return inner_->GetCachedDurationMs(); }
  std::shared_ptr<AudioTrack> AsAudioTrack() override { return inner_; }
  std::shared_ptr<AudioTrackWriter> AsTrackWriter() override { return inner_; }
  void SetSink(std::weak_ptr<AudioTrackSink> sink) override { inner_->SetSink(std::move(sink)); }
  void SetVolume(int32_t volume) override { inner_->SetVolume(volume); }
  int32_t GetVolume() override { return inner_->GetVolume(); }
  void SetMaxCacheMs(int32_t ms) override { inner_->SetMaxCacheMs(ms); }
  void SetMinCacheMs(int32_t ms) override { inner_->SetMinCacheMs(ms); }
  void SetForceLoadingMs(int32_t ms) override { inner_->SetForceLoadingMs(ms); }
  bool HasNotifiedSink() override { return inner_->HasNotifiedSink(); }
  int GetPeakLevel() override { return inner_->GetPeakLevel(); }
  std::shared_ptr<AudioFrame> ReadFrame(int32_t ms) override { return inner_->ReadFrame(ms); }
  std::shared_ptr<AudioFrame> ReadFrame(const AudioFormat& format, int32_t ms) override {
    return inner_->ReadFrame(format, ms);
  }

 private:
  const int32_t type_;
  const std::shared_ptr<AudioTrack> inner_;
};

// Keeps the arguments of each publication of one audio event.
template <typename... Args>
using AudioEventRecorder = ::tamrel::test::AudioEventLog<Args...>;

// Counts the frames an interceptor hands it.
class CountingInterceptorListener final : public AudioInterceptorListener {
 public:
  void OnInterceptedFrame(int32_t /*position*/, const std::string& /*location*/,
                          bool /*read_only*/, AudioFrame* /*frame*/, bool* /*modified*/) override {
    ++calls_;
  }
  int calls() const { return calls_.load(); }

 private:
  std::atomic<int> calls_{0};
};

class AudioIOServiceTest : public tamrel::test::AudioEngineTest {
 public:
  static void DrainPreprocess() {
    ASSERT_TRUE(base::test::RunUntilIdle(ThreadManager::GetDispatchQueue(101, -1)->GetTaskRunner()));
  }
  static void DrainMain() { ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner())); }

 protected:
  void SetUp() override {
    AudioEngineTest::SetUp();
    MakeService();
  }
  void TearDown() override {
    DropService();
    AudioEngineTest::TearDown();
  }

  // A new service over a new registry and device service, with fresh status.
  void MakeService() {
    DropService();
    device_ = FakeAudioDeviceService::Create();
    FakeAudioDeviceService::Install(device_);
    registry_ = std::make_unique<ServiceRegistry>();
    service_ = AudioIOServiceImpl::Create(registry_.get());
    service_->Init();
  }
  void DropService() {
    DrainPreprocess();
    DrainMain();
    service_.reset();
    registry_.reset();
    device_.reset();
    FakeAudioDeviceService::Install(nullptr);
    ClearPlayoutSlots();
    AudioStatusRegistry::RemoveCaptureStatusSet();
  }

  static void ClearPlayoutSlots() {
    const std::shared_ptr<PlayoutStatusSet> playout = AudioStatusRegistry::GetPlayoutStatusSet();
    playout->input_track_count.Clear();
    playout->bgm_track_count.Clear();
    playout->playout_level.Clear();
    playout->player_interrupted.Clear();
    playout->playout_device.Clear();
    playout->playout_process_time.Clear();
    playout->playout_health.Clear();
  }
  // Lets the status items end exactly one 2000 ms period: the processing
  // timer ticks every 500 ms and collects on every fourth tick.
  void PassStatusPeriod() {
    DrainMain();
    StatusCenterDataProcessingTimer* timer = StatusCenterDataProcessingTimer::GetInstance();
    const uint64_t end = timer->tick_count() + 4;
    for (int step = 0; step < 8 && timer->tick_count() < end; ++step) {
      AdvanceMs(500);
      DrainMain();
    }
    ASSERT_EQ(timer->tick_count(), end);
  }

  static std::shared_ptr<AudioTrack> Track(int32_t type, const std::string& id) {
    if (type == kRemoteAudioJitterBuffer)
      return std::make_shared<TypedTestTrack>(type, id);
    return CreateAudioTrack(type, id);
  }

  FakePlatformRecorder& recorder() { return *device_->recorder(); }
  FakePlatformPlayer& player() { return *device_->player(); }

  std::unique_ptr<ServiceRegistry> registry_;
  std::shared_ptr<FakeAudioDeviceService> device_;
  std::shared_ptr<AudioIOServiceImpl> service_;
};

}  // namespace tamrel::audio::test

#endif  // AUDIO_ENGINE2_IO_SERVICE_AUDIO_IO_SERVICE_TEST_FIXTURE_H_
