// The object behind IQKRealtimeTTS: converts the caller's types, forwards
// every call to its RealtimeTTSPipeline and the pipeline's events to the
// application's listener through a RealtimeTTSListenerForwarder.
#ifndef SDK_KELVORA_TTS_QK_REALTIME_TTS_WRAPPER_H_
#define SDK_KELVORA_TTS_QK_REALTIME_TTS_WRAPPER_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sdk/kelvora/tts/qk_realtime_tts.h"
#include "sdk/kelvora/tts/realtime_tts_listener.h"
#include "sdk/kelvora/tts/realtime_tts_pipeline.h"

namespace tamrel::kelvora::tts {

class QKRealtimeTTSWrapper;

// The engines of an application's synthesis object, in either front.
RealtimeTTSPipelineDependencies ProductionDependencies();

// The pipeline's listener for the C++ form. Its back-reference to the
// wrapper is cleared when the wrapper goes; that waits for an event being
// delivered on another thread, so the listener is never called after the
// wrapper's destruction returned.
class RealtimeTTSListenerForwarder final : public RealtimeTTSListener {
 public:
  explicit RealtimeTTSListenerForwarder(QKRealtimeTTSWrapper* wrapper) : wrapper_(wrapper) {}

  void Detach();

  void OnStarted() override;
  void OnPlaybackProgress(const std::string& textId, const std::string& textSlice) override;
  void OnSynthesizedAudioFrame(const SynthesizedAudioFrame& frame) override;
  void OnCompleted(int32_t code, const std::string& msg) override;

 private:
  template <typename Call>
  void Forward(Call call);

  std::mutex mutex_;
  std::condition_variable delivered_;
  QKRealtimeTTSWrapper* wrapper_;  // under mutex_
  int delivering_ = 0;             // under mutex_
  std::thread::id delivering_thread_;  // under mutex_
};

class QKRealtimeTTSWrapper final : public IQKRealtimeTTS {
 public:
  explicit QKRealtimeTTSWrapper(std::shared_ptr<RealtimeTTSPipeline> pipeline);
  ~QKRealtimeTTSWrapper() override;
  QKRealtimeTTSWrapper(const QKRealtimeTTSWrapper&) = delete;
  QKRealtimeTTSWrapper& operator=(const QKRealtimeTTSWrapper&) = delete;

  // The start record as the pipeline takes it: modes outside 0..2 give 0,
  // null strings are empty.
  static RealtimeTTSParams ConvertParams(const QKRealtimeTTSParams& params);

  int SetListener(IQKRealtimeTTSListener* listener) override;
  int Start(QKRealtimeTTSParams params) override;
  int Stop() override;
  int Pause() override;
  int Resume() override;
  int Clear() override;
  int AppendText(const char* textId, const char* text, bool isEnd) override;
  int SetVolume(float volume) override;
  int SetSpeed(float speed) override;
  const char* CallExperimentalAPI(const char* jsonParams) override;

  // The application's listener now; the forwarder's read.
  IQKRealtimeTTSListener* listener();

 private:
  const std::shared_ptr<RealtimeTTSPipeline> pipeline_;
  std::mutex mutex_;
  std::shared_ptr<RealtimeTTSListenerForwarder> forwarder_;  // under mutex_
  IQKRealtimeTTSListener* listener_ = nullptr;               // under mutex_
  std::string experimental_result_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_QK_REALTIME_TTS_WRAPPER_H_
