// A host program that quiets the SDK's log to errors, makes one object of
// each service and plays a local file through the denoise player (which
// opens the audio devices, whose settings come from the CDN configuration),
// then runs a whole session of each speech service against the loopback
// services: a recognition of SPEECH.wav and an online synthesis, and stays
// 10 s after them, while the reports they made would be sent. With the built-in
// placeholder tables it must write nothing to standard error, look up no
// host and contact none but the given services (check_quiet_start.sh
// watches all three); the log callback must receive no line. It prints the
// callback's line count. Only the public headers and libkelvora.so.
//   kelvora_quiet_start_probe TONE.wav ASR_PORT TTS_URL CA_FILE SPEECH.wav
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "examples/host/example_service.h"
#include "examples/host/example_synthesis.h"
#include "examples/host/example_wav.h"
#include "sdk/kelvora/asr/qk_realtime_asr.h"
#include "sdk/kelvora/denoise_player/qk_audio_denoise_player.h"
#include "sdk/kelvora/kelvora_config_keys.h"
#include "sdk/kelvora/log/qk_kelvora_log.h"
#include "sdk/kelvora/tts/qk_realtime_tts.h"

namespace {

// The recognition application id: a numeric one, so that its session is
// reported.
constexpr char kAppId[] = "1400000001";
constexpr auto kWatchAfterSessions = std::chrono::seconds(10);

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

// Counts the lines the SDK hands the host, and those of them below the
// level; the first is kept to be shown.
class LogCounter final : public tamrel::IQKKelvoraLogCallback {
 public:
  void onLog(const char* log, tamrel::QKKelvoraLogLevel level) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_++ == 0)
      first_ = log ? log : "";
    below_ += level < tamrel::QKKelvoraLogLevelError ? 1 : 0;
  }
  void Print() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("callback lines at level Error: %d (below error: %d)\n", count_, below_);
    if (count_ > 0)
      std::printf("first callback line: %s", first_.c_str());
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
  int below_ = 0;
  std::string first_;
};

class RecognitionListener final : public tamrel::IQKRealtimeASRListener {
 public:
  void onRealtimeASRStarted(const char*) override { events_.Update([&] { started_ = true; }); }
  void onReceiveRealtimeASRMessage(const tamrel::QKRealtimeASRMessage*) override {}
  void onRealtimeASRStopped() override { events_.Update([&] { stopped_ = true; }); }
  void onRealtimeASRError(int32_t code, const char* message) override {
    std::printf("recognition error %d: %s\n", code, message);
    events_.Update([&] { failed_ = true; });
  }
  void onRealtimeASRVolume(int32_t) override {}

  bool WaitStarted() { return events_.WaitFor([&] { return started_ || failed_; }) && !failed_; }
  bool WaitStopped() { return events_.WaitFor([&] { return stopped_ || failed_; }) && !failed_; }

 private:
  kelvora_example::Events events_;
  bool started_ = false;
  bool stopped_ = false;
  bool failed_ = false;
};

bool Recognise(tamrel::IQKRealtimeASR* asr, const kelvora_example::Wav& speech) {
  RecognitionListener listener;
  asr->AddListener(&listener);
  tamrel::QKRealtimeASRParams params;
  params.sdkAppId = kAppId;
  params.userSig = "probe-signature";
  params.voiceId = "quiet-probe";
  params.enableCustomCapture = true;
  asr->Start(params);
  bool ok = listener.WaitStarted();
  if (ok) {
    kelvora_example::FeedInRealTime(asr, speech);
    asr->Stop();
    ok = listener.WaitStopped();
  }
  asr->RemoveListener(&listener);
  return ok;
}

// A recognition and an online synthesis against the given services.
bool RunSessions(tamrel::IQKRealtimeASR* asr, tamrel::IQKRealtimeTTS* tts, char** args,
                 const std::string& output) {
  kelvora_example::Wav speech;
  if (!kelvora_example::ReadWav(args[3], &speech)) {
    std::printf("unreadable speech file %s\n", args[3]);
    return false;
  }
  kelvora_example::SetPrivateConfig({
      {tamrel::kelvora::kConfigKeyAsrHost, kelvora_example::Quoted("127.0.0.1")},
      {tamrel::kelvora::kConfigKeyAsrIntlHost, kelvora_example::Quoted("127.0.0.1")},
      {tamrel::kelvora::kConfigKeyAsrPort, args[0]},
      {tamrel::kelvora::kConfigKeyTtsOnlineBaseUrl, kelvora_example::Quoted(args[1])},
      {tamrel::kelvora::kConfigKeyTlsExtraCaFile, kelvora_example::Quoted(args[2])}});
  if (!Recognise(asr, speech)) {
    std::printf("the recognition session failed\n");
    return false;
  }
  tamrel::QKRealtimeTTSParams params;
  params.mode = 0;
  params.appId = kAppId;
  params.userId = "probe-user";
  params.userSig = "probe-signature";
  params.voiceName = "probe-voice";
  if (kelvora_example::SynthesiseToWav(tts, params, "The probe's sentence.", output) != 0) {
    std::printf("the synthesis session failed\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::printf("usage: %s TONE.wav ASR_PORT TTS_URL CA_FILE SPEECH.wav\n", argv[0]);
    return 2;
  }
  tamrel::QKKelvoraLog::setLogLevel(tamrel::QKKelvoraLogLevelError);
  LogCounter log_counter;
  tamrel::QKKelvoraLog::setLogCallback(&log_counter);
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
  bool ok = code == 0;
  if (code != 0)
    std::printf("playback ended with code %d\n", code);
  ok = RunSessions(asr, tts, argv + 2, std::string(argv[1]) + ".synthesised.wav") && ok;
  // What the playback and the sessions left on the SDK's queues, the
  // reports' sending included: time for it to happen.
  std::this_thread::sleep_for(kWatchAfterSessions);
  QKAudioDenoisePlayerDestroy(player);
  QKRealtimeTTSDestroy(tts);
  QKRealtimeASRDestroy(asr);
  tamrel::QKKelvoraLog::setLogCallback(nullptr);
  log_counter.Print();
  return ok ? 0 : 1;
}
