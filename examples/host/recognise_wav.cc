// Recognises the speech of a WAV file (16-bit PCM, any rate) through a
// recognition service and prints each completed sentence on a line.
//
//   recognise_wav --host HOST --port PORT [--ca-file PEM] --app-id ID
//                 --signature SIG FILE.wav
#include <cstdio>
#include <string>

#include "example_service.h"
#include "sdk/kelvora/asr/qk_realtime_asr.h"

namespace {

class Listener final : public tamrel::IQKRealtimeASRListener {
 public:
  void onRealtimeASRStarted(const char*) override { events_.Update([&] { started_ = true; }); }
  void onReceiveRealtimeASRMessage(const tamrel::QKRealtimeASRMessage* message) override {
    if (message->isCompleted)
      std::printf("%s\n", message->sourceText);
  }
  void onRealtimeASRStopped() override { events_.Update([&] { stopped_ = true; }); }
  void onRealtimeASRError(int32_t code, const char* message) override {
    std::fprintf(stderr, "recognition error %d: %s\n", code, message);
  }
  void onRealtimeASRVolume(int32_t) override {}

  bool WaitStarted() { return events_.WaitFor([&] { return started_; }); }
  bool WaitStopped() { return events_.WaitFor([&] { return stopped_; }); }

 private:
  kelvora_example::Events events_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string host, port, ca_file, app_id, signature;
  // Options and their values, then the file.
  bool ok = argc % 2 == 0;
  for (int i = 1; ok && i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    std::string* value = arg == "--host" ? &host : arg == "--port" ? &port
                       : arg == "--ca-file" ? &ca_file : arg == "--app-id" ? &app_id
                       : arg == "--signature" ? &signature : nullptr;
    ok = value != nullptr;
    if (ok) *value = argv[i + 1];
  }
  const std::string file = ok ? argv[argc - 1] : "";
  kelvora_example::Wav wav;
  if (!ok || host.empty() || port.empty() || app_id.empty() || file.empty() ||
      !kelvora_example::ReadWav(file, &wav)) {
    std::fprintf(stderr,
                 "usage: %s --host HOST --port PORT [--ca-file PEM] --app-id ID "
                 "--signature SIG FILE.wav (16-bit PCM)\n", argv[0]);
    return 2;
  }
  // Both recognition hosts (main and international application ids) to the
  // one service.
  kelvora_example::SetPrivateConfig({
      {tamrel::kelvora::kConfigKeyAsrHost, kelvora_example::Quoted(host)},
      {tamrel::kelvora::kConfigKeyAsrIntlHost, kelvora_example::Quoted(host)},
      {tamrel::kelvora::kConfigKeyAsrPort, port},
      {tamrel::kelvora::kConfigKeyTlsExtraCaFile, kelvora_example::Quoted(ca_file)}});

  tamrel::IQKRealtimeASR* asr = QKRealtimeASRCreate();
  Listener listener;
  asr->AddListener(&listener);
  tamrel::QKRealtimeASRParams params;
  params.sdkAppId = app_id.c_str();
  params.userSig = signature.c_str();
  params.voiceId = "recognise_wav";
  params.enableCustomCapture = true;  // audio from FeedPcmData, not the microphone
  asr->Start(params);
  ok = listener.WaitStarted();
  if (ok) {
    kelvora_example::FeedInRealTime(asr, wav);
    asr->Stop();
    ok = listener.WaitStopped();
  }
  QKRealtimeASRDestroy(asr);
  if (!ok)
    std::fprintf(stderr, "no answer from the recognition service\n");
  return ok ? 0 : 1;
}
