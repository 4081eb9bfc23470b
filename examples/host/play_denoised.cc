// Plays a file or a network address through the denoise player on the
// default speaker, with noise suppression unless --denoiser 0.
//
//   play_denoised --source FILE|URL [--denoiser 0|1]
//
// On Linux the speaker is the SDK's simulated audio hardware: run with
// KELVORA_AUDIO_HW_SPEAKER_WAV=FILE.wav and it writes what the speaker
// played to that file (docs/configuration.md).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "example_service.h"
#include "sdk/kelvora/denoise_player/qk_audio_denoise_player.h"

namespace {

class Listener final : public tamrel::IQKAudioDenoisePlayerListener {
 public:
  void onStarted() override {}
  void onProgress(int64_t, int64_t) override {}
  void onCompleted(int code, const char* message) override {
    if (code != 0)
      std::fprintf(stderr, "playback failed: %d %s\n", code, message);
    events_.Update([&] { code_ = code; });
  }

  // The completion code, or -1 when playback did not end in time.
  int WaitCompleted() {
    int code = -1;
    events_.WaitFor([&] { return code_ != -1; }, std::chrono::seconds(120));
    events_.Update([&] { code = code_; });
    return code;
  }

 private:
  kelvora_example::Events events_;
  int code_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  std::string source, denoiser = "1";
  bool ok = argc % 2 == 1;
  for (int i = 1; ok && i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    std::string* value = arg == "--source" ? &source : arg == "--denoiser" ? &denoiser : nullptr;
    ok = value != nullptr;
    if (ok) *value = argv[i + 1];
  }
  if (!ok || source.empty() || (denoiser != "0" && denoiser != "1")) {
    std::fprintf(stderr, "usage: %s --source FILE|URL [--denoiser 0|1]\n", argv[0]);
    return 2;
  }
  tamrel::IQKAudioDenoisePlayer* player = QKAudioDenoisePlayerCreate();
  Listener listener;
  player->setListener(&listener);
  tamrel::QKAudioDenoisePlayerParams params;
  params.source = source.c_str();
  params.denoiserType = denoiser == "1" ? 1 : 0;
  player->start(params);
  // The player reports the end once the speaker has played the last block.
  const int code = listener.WaitCompleted();
  const int64_t duration_ms = player->getDuration();
  QKAudioDenoisePlayerDestroy(player);
  if (code != 0)
    return 1;
  std::printf("%s: played %lld ms\n", source.c_str(), static_cast<long long>(duration_ms));
  return 0;
}
