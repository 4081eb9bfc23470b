// The background-music source's test bench: the decode provider's worker on
// the test's thread under virtual time, the real SDK main queue (every
// source operation runs there), scripted decoders, the service's PCM cache
// and a listener that writes each event as a line of text.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_SOURCE_TEST_FIXTURE_H_
#define AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_SOURCE_TEST_FIXTURE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine2/bgm_service/audio_bgm_data_provider_by_decode.h"
#include "audio/engine2/bgm_service/audio_bgm_source.h"
#include "audio/engine2/bgm_service/scripted_music_decoder.h"
#include "platform/base/bind.h"
#include "tamrel_base/main_queue.h"
#include "testing/base/run_until_idle.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/run_on_queue.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel::audio::test {

inline constexpr int64_t kSourceId = 42;
inline constexpr char kSongPath[] = "/music/song.mp3";

// Every event as one line: "started code decoder_code message",
// "progress position duration", "ended code message", "loop remaining",
// "preload percent", "preload_error code message"; tests may add marks.
class RecordingSourceListener : public AudioBgmSourceListener {
 public:
  void OnPlayStarted(const BgmPlayStartInfo& info) override {
    Add("started " + std::to_string(info.code) + " " + std::to_string(info.decoder_code) + " " +
        info.message);
  }
  void OnProgress(int64_t /*bgm_id*/, int64_t position_ms, int64_t duration_ms) override {
    Add("progress " + std::to_string(position_ms) + " " + std::to_string(duration_ms));
  }
  void OnPlayEnded(int64_t /*bgm_id*/,
                   int32_t code,
                   const std::string& message,
                   const BgmExtraInfo& info) override {
    Add("ended " + std::to_string(code) + " " + message);
    std::lock_guard<std::mutex> hold(mutex_);
    end_infos_.push_back(info);
  }
  void OnLoopRemain(int64_t /*bgm_id*/, int32_t remaining) override {
    Add("loop " + std::to_string(remaining));
  }
  void OnPreloadProgress(int64_t /*bgm_id*/, int32_t percent) override {
    Add("preload " + std::to_string(percent));
  }
  void OnPreloadError(int64_t /*bgm_id*/, int32_t code, const std::string& message) override {
    Add("preload_error " + std::to_string(code) + " " + message);
  }

  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(line);
  }
  // The events so far, emptied; `keep` picks the lines to return.
  std::vector<std::string> Take(const std::function<bool(const std::string&)>& keep = nullptr) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> taken;
    for (const std::string& line : events_) {
      if (!keep || keep(line))
        taken.push_back(line);
    }
    events_.clear();
    return taken;
  }
  std::vector<BgmExtraInfo> end_infos() {
    std::lock_guard<std::mutex> hold(mutex_);
    return end_infos_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<BgmExtraInfo> end_infos_;
};

// Keeps every line but the load progress short of 100 %, whose steps depend
// on the decoder's chunking.
inline bool DropPartialPreload(const std::string& line) {
  return line.rfind("preload ", 0) != 0 || line == "preload 100";
}

inline BgmPlayParams SongParams(int64_t start_ms = 0, int64_t end_ms = 0) {
  BgmPlayParams params;
  params.path = kSongPath;
  params.start_time_ms = start_ms;
  params.end_time_ms = end_ms;
  return params;
}

class BgmSourceTest : public ::testing::Test {
 protected:
  BgmSourceTest() { script_->duration_ms = 1000; }
  ~BgmSourceTest() override { DropSource(); }

  void MakeSource(const BgmPlayParams& params, bool with_cache = true) {
    OnMain([&] {
      source_ = AudioBgmSource::Create(
          kSourceId, listener_, equalizer_, with_cache ? cache_ : nullptr, params,
          [script = script_, worker = worker_](int64_t id) {
            return AudioBgmDataProviderByDecode::Create(id, ScriptedMusicDecoder::Factory(script),
                                                        worker);
          });
    });
  }

  // Stops and releases the source as the service does, then lets it go.
  void DropSource() {
    if (!source_)
      return;
    OnMain([&] {
      source_->Stop();
      source_->Release();
    });
    source_.reset();
    Settle();
  }

  // Runs `task` on the SDK main queue and settles.
  void OnMain(std::function<void()> task) {
    tamrel::test::RunOnQueue(*MainQueue(), std::move(task));
    Settle();
  }

  // A fresh script for the sources made from now on.
  void NewScript(int64_t duration_ms) {
    script_ = std::make_shared<DecoderScript>();
    script_->duration_ms = duration_ms;
  }

  // Writes the source's state and preload state among the events.
  void Mark() {
    OnMain([&] {
      listener_->Add("mark " + BgmSourceStateToString(source_->state()) + " " +
                     std::to_string(source_->preload_state()));
    });
  }

  void Settle() {
    for (int round = 0; round < 4; ++round) {
      runner_.RunUntilIdle();
      ASSERT_TRUE(base::test::RunUntilIdle(MainQueueTaskRunner()));
    }
  }

  void Advance(int64_t ms) {
    runner_.FastForwardBy(base::TimeDelta::FromMilliseconds(ms));
    Settle();
  }

  base::test::VirtualTimeTaskRunner runner_;
  std::shared_ptr<DispatchQueue> worker_ =
      std::make_shared<tamrel::test::VirtualTimeDispatchQueue>(runner_);
  std::shared_ptr<DecoderScript> script_ = std::make_shared<DecoderScript>();
  std::shared_ptr<RecordingSourceListener> listener_ =
      std::make_shared<RecordingSourceListener>();
  std::shared_ptr<BgmPcmCache> cache_ =
      std::make_shared<BgmPcmCache>(BgmPcmCache::kServiceCapacity);
  std::shared_ptr<AudioBgmVolumeEqualizer> equalizer_;
  std::shared_ptr<AudioBgmSource> source_;
};

}  // namespace tamrel::audio::test

#endif  // AUDIO_ENGINE2_BGM_SERVICE_AUDIO_BGM_SOURCE_TEST_FIXTURE_H_
