// What the synthesis examples share: a listener that collects the
// synthesised frames (output mode 1) and waits for the run's end.
#ifndef EXAMPLES_HOST_EXAMPLE_SYNTHESIS_H_
#define EXAMPLES_HOST_EXAMPLE_SYNTHESIS_H_

#include <chrono>
#include <cstdio>

#include "example_service.h"
#include "example_wav.h"
#include "sdk/kelvora/tts/qk_realtime_tts.h"

namespace kelvora_example {

class SynthesisListener final : public tamrel::IQKRealtimeTTSListener {
 public:
  void onStarted() override {}
  void onPlaybackProgress(const char*, const char*) override {}
  void onSynthesizedAudioFrame(tamrel::QKSynthesizeAudioFrame* frame) override {
    events_.Update([&] { AppendFrame(*frame, &wav_); });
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
  Wav wav() {
    Wav wav;
    events_.Update([&] { wav = wav_; });
    return wav;
  }

 private:
  Events events_;
  int code_ = -1;
  Wav wav_;
};

// Starts `tts` with `params` (frames to the application), appends `text` as
// the whole input, waits for the end and writes the speech to `output`.
// The SDK's code (0 done), or 1 when no speech came.
inline int SynthesiseToWav(tamrel::IQKRealtimeTTS* tts, tamrel::QKRealtimeTTSParams params,
                           const char* text, const std::string& output) {
  SynthesisListener listener;
  tts->SetListener(&listener);
  params.audioOutputMode = 1;  // frames to the application, nothing played
  int code = tts->Start(params);
  if (code == 0)
    code = tts->AppendText("text", text, /*isEnd=*/true);
  if (code == 0)
    code = listener.WaitCompleted();
  tts->SetListener(nullptr);
  const Wav wav = listener.wav();
  if (code != 0 || wav.samples.empty() || !WriteWav(output, wav)) {
    std::fprintf(stderr, "no speech written (code %d)\n", code);
    return code != 0 ? code : 1;
  }
  std::printf("%s: %zu samples at %u Hz\n", output.c_str(), wav.samples.size() / wav.channels,
              wav.rate);
  return 0;
}

}  // namespace kelvora_example

#endif  // EXAMPLES_HOST_EXAMPLE_SYNTHESIS_H_
