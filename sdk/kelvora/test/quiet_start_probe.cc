// A host program that quiets the SDK's log to errors, makes one object of
// each service and plays a local file through the denoise player (which
// opens the audio devices, whose settings come from the CDN configuration):
// with the built-in placeholder tables it must write nothing to standard
// error and contact no host (check_quiet_start.sh watches both). Only the
// public headers and libkelvora.so.
//   kelvora_quiet_start_probe FILE.wav
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "sdk/kelvora/asr/qk_realtime_asr.h"
#include "sdk/kelvora/denoise_player/qk_audio_denoise_player.h"
#include "sdk/kelvora/log/qk_kelvora_log.h"
#include "sdk/kelvora/tts/qk_realtime_tts.h"

namespace {

class PlayerListener final : public tamrel::IQKAudioDenoisePlayerListener {
 public:
  void onStarted() override {}
  void onProgress(int64_t, int64_t) override {}
  void onCompleted(int code, const char*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    code_ = code;
    done_.notify_all();
  }
  // The completion code, -1 without one in time.
  int Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait_for(lock, std::chrono::seconds(30), [this] { return code_ >= 0; });
    return code_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int code_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: %s FILE.wav\n", argv[0]);
    return 2;
  }
  tamrel::QKKelvoraLog::setLogLevel(tamrel::QKKelvoraLogLevelError);
  tamrel::IQKRealtimeASR* asr = QKRealtimeASRCreate();
  tamrel::IQKRealtimeTTS* tts = QKRealtimeTTSCreate();
  tamrel::IQKAudioDenoisePlayer* player = QKAudioDenoisePlayerCreate();
  PlayerListener listener;
  player->setListener(&listener);
  tamrel::QKAudioDenoisePlayerParams params;
  params.source = argv[1];
  params.denoiserType = 0;
  player->start(params);
  const int code = listener.Wait();
  // Work the playback started on the SDK's queues: time for it to happen.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  QKAudioDenoisePlayerDestroy(player);
  QKRealtimeTTSDestroy(tts);
  QKRealtimeASRDestroy(asr);
  if (code != 0)
    std::printf("playback ended with code %d\n", code);
  return code == 0 ? 0 : 1;
}
