// Synthesises a text through the online synthesis service and writes the
// speech to a WAV file.
//
//   synthesise_online --url https://HOST[:PORT] [--ca-file PEM] --app-id ID
//                     --user-id USER --signature SIG --voice NAME
//                     --text TEXT --output FILE.wav
#include <chrono>
#include <cstdio>
#include <string>

#include "example_service.h"
#include "sdk/kelvora/tts/qk_realtime_tts.h"

namespace {

// Collects the synthesised frames.
class Listener final : public tamrel::IQKRealtimeTTSListener {
 public:
  void onStarted() override {}
  void onPlaybackProgress(const char*, const char*) override {}
  void onSynthesizedAudioFrame(tamrel::QKSynthesizeAudioFrame* frame) override {
    events_.Update([&] { kelvora_example::AppendFrame(*frame, &wav_); });
  }
  void onCompleted(int code, const char* msg) override {
    if (code != 0)
      std::fprintf(stderr, "synthesis failed: %d %s\n", code, msg);
    events_.Update([&] { code_ = code; });
  }

  // The run's code, or -1 when it did not end in time.
  int WaitCompleted() {
    int code = -1;
    events_.WaitFor([&] { return code_ != -1; }, std::chrono::seconds(60));
    events_.Update([&] { code = code_; });
    return code;
  }
  kelvora_example::Wav wav() {
    kelvora_example::Wav wav;
    events_.Update([&] { wav = wav_; });
    return wav;
  }

 private:
  kelvora_example::Events events_;
  int code_ = -1;
  kelvora_example::Wav wav_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string url, ca_file, app_id, user_id, signature, voice, text, output;
  bool ok = argc % 2 == 1;
  for (int i = 1; ok && i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    std::string* value = arg == "--url" ? &url : arg == "--ca-file" ? &ca_file
                       : arg == "--app-id" ? &app_id : arg == "--user-id" ? &user_id
                       : arg == "--signature" ? &signature : arg == "--voice" ? &voice
                       : arg == "--text" ? &text : arg == "--output" ? &output : nullptr;
    ok = value != nullptr;
    if (ok) *value = argv[i + 1];
  }
  if (!ok || url.empty() || app_id.empty() || voice.empty() || text.empty() || output.empty()) {
    std::fprintf(stderr,
                 "usage: %s --url https://HOST[:PORT] [--ca-file PEM] --app-id ID --user-id USER "
                 "--signature SIG --voice NAME --text TEXT --output FILE.wav\n", argv[0]);
    return 2;
  }
  kelvora_example::SetPrivateConfig(
      {{tamrel::kelvora::kConfigKeyTtsOnlineBaseUrl, kelvora_example::Quoted(url)},
       {tamrel::kelvora::kConfigKeyTlsExtraCaFile, kelvora_example::Quoted(ca_file)}});

  tamrel::IQKRealtimeTTS* tts = QKRealtimeTTSCreate();
  Listener listener;
  tts->SetListener(&listener);
  tamrel::QKRealtimeTTSParams params;
  params.mode = 0;  // online
  params.appId = app_id.c_str();
  params.userId = user_id.c_str();
  params.userSig = signature.c_str();
  params.voiceName = voice.c_str();
  params.audioOutputMode = 1;  // frames to the application, nothing played
  int code = tts->Start(params);
  if (code == 0)
    code = tts->AppendText("text", text.c_str(), /*isEnd=*/true);
  if (code == 0)
    code = listener.WaitCompleted();
  tts->SetListener(nullptr);
  QKRealtimeTTSDestroy(tts);
  const kelvora_example::Wav wav = listener.wav();
  if (code != 0 || wav.samples.empty() || !kelvora_example::WriteWav(output, wav)) {
    std::fprintf(stderr, "no speech written (code %d)\n", code);
    return 1;
  }
  std::printf("%s: %zu samples at %u Hz\n", output.c_str(), wav.samples.size() / wav.channels,
              wav.rate);
  return 0;
}
