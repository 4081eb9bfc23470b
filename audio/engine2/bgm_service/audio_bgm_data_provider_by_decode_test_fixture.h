// The decode provider's test bench: its worker on the test's thread under
// virtual time, the real SDK main queue, a scripted decoder, an observer
// that records, and the cache duration set for one scope.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_DATA_PROVIDER_BY_DECODE_TEST_FIXTURE_H_
#define AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_DATA_PROVIDER_BY_DECODE_TEST_FIXTURE_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_decode.h"
#include "audio/engine2/bgm_service/scripted_music_decoder.h"
#include "platform/base/bind.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel::audio::test {

inline constexpr int64_t kMs = AudioBgmDataProviderByDecode::kBytesPerMs;
inline constexpr char kCacheSecondsKey[] =
    "Tamrel.Audio.common.bgm.memory.cache.duration.in.seconds";
inline constexpr char kPath[] = "/music/song.mp3";

struct Completion {
  std::string path;
  int32_t code = 0;
  std::string message;
};

// Records what reaches it on the SDK main queue.
class RecordingObserver : public AudioBgmDataProviderObserver {
 public:
  void OnLoadProgress(const std::string& /*path*/,
                      int64_t current_ms,
                      int64_t /*start*/,
                      int64_t /*end*/) override {
    std::lock_guard<std::mutex> hold(mutex_);
    progress_.push_back(current_ms);
  }
  void OnError(const std::string& /*path*/, int32_t code, const std::string& message) override {
    std::lock_guard<std::mutex> hold(mutex_);
    errors_.push_back({"", code, message});
  }
  std::vector<int64_t> progress() {
    std::lock_guard<std::mutex> hold(mutex_);
    return progress_;
  }
  std::vector<Completion> errors() {
    std::lock_guard<std::mutex> hold(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::vector<int64_t> progress_;
  std::vector<Completion> errors_;
};

class ScopedCacheSeconds {
 public:
  explicit ScopedCacheSeconds(std::optional<int64_t> seconds) : set_(seconds.has_value()) {
    if (set_)
      ConfigCenter::GetInstance()->SetInt(kCacheSecondsKey, seconds, ConfigLevel::kOverride);
  }
  ~ScopedCacheSeconds() {
    if (set_)
      ConfigCenter::GetInstance()->Remove(kCacheSecondsKey, ConfigLevel::kOverride);
  }

 private:
  const bool set_;
};

// The provider's worker runs on the test's thread under virtual time; the
// SDK main queue is the real one.
class DecodeProviderTest : public ::testing::Test {
 protected:
  DecodeProviderTest() { MakeProvider(); }
  ~DecodeProviderTest() override {
    provider_->Release();
    Settle();
  }

  void MakeProvider() {
    provider_ =
        AudioBgmDataProviderByDecode::Create(7, ScriptedMusicDecoder::Factory(script_), worker_);
    provider_->SetObserver(observer_);
  }

  void Settle() {
    runner_.RunUntilIdle();
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
  }

  void Advance(int64_t ms) {
    runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(ms));
    ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
  }

  Completion Preload(const std::string& path,
                     int64_t start_ms,
                     int64_t end_ms,
                     bool precise = false) {
    auto result = std::make_shared<Completion>();
    result->code = 12345;
    provider_->Preload(path, start_ms, end_ms, precise,
                       base::BindOnce(
                           [](std::shared_ptr<Completion> out, const std::string& p, int32_t code,
                              const std::string& message) {
                             *out = {p, code, message};
                           },
                           result));
    Settle();
    return *result;
  }

  // Reads 20 ms frames while any are ready; appends their bytes.
  void ReadAvailable(std::vector<uint8_t>* out) {
    while (auto frame = provider_->ReadFrame(20))
      out->insert(out->end(), frame->data(), frame->data() + frame->size());
  }

  base::test::VirtualTimeTaskRunner runner_;
  std::shared_ptr<DispatchQueue> worker_ =
      std::make_shared<tamrel::test::VirtualTimeDispatchQueue>(runner_);
  std::shared_ptr<DecoderScript> script_ = std::make_shared<DecoderScript>();
  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
  std::shared_ptr<AudioBgmDataProviderByDecode> provider_;
};

}  // namespace tamrel::audio::test

#endif  // AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_DATA_PROVIDER_BY_DECODE_TEST_FIXTURE_H_
