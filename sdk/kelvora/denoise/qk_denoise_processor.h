// QKDenoiseProcessor cleans one 16-bit PCM stream for the speech services
// (the recognition service's captured audio, the denoise player's frames).
// It drives one RuvoProcessor with echo cancellation and gain control off and
// noise suppression chosen by a strategy:
//
//   strategy  model file id                  Ruvo model id
//   0         none: noise suppression off    -
//   1         kModelAiNsPercepnet (9)        2
//   2         kModelAiNsAsrFriendly (23)     9
//   3         kModelAiNsDf2Meeting32K (29)   12
//   others    kModelUnknown (never arrives)  -
//
// It starts at once on the classic suppressor, asks the model file manager
// for the strategy's model, and switches the running processor to AI noise
// suppression on the first Process call once the model's files are known to
// its path manager.
//
// Threads: SetStrategy and Process belong to one caller thread and take no
// lock; the processor is touched only there. Model completions arrive on the
// model worker queue and only set an atomic mark.
#ifndef SDK_KELVORA_DENOISE_QK_DENOISE_PROCESSOR_H_
#define SDK_KELVORA_DENOISE_QK_DENOISE_PROCESSOR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"
#include "ruvo_wrapper/ruvo_wrapper.h"
#include "sdk/common/model_file_manager/model_file_manager.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_ai_model_path_manager.h"

namespace tamrel {

struct QKDenoiseProcessorOptions {
  // The process-wide model file manager unless set.
  ModelFileManager* model_file_manager = nullptr;
  // The path manager's own (its model file manager defaults to the one
  // above).
  RuvoAiModelPathManager::Options path_manager;
};

class QKDenoiseProcessorImpl : public ModelFileCallback, public RuvoProcessorObserver {
 public:
  static std::shared_ptr<QKDenoiseProcessorImpl> Create(QKDenoiseProcessorOptions options);
  ~QKDenoiseProcessorImpl() override;
  QKDenoiseProcessorImpl(const QKDenoiseProcessorImpl&) = delete;
  QKDenoiseProcessorImpl& operator=(const QKDenoiseProcessorImpl&) = delete;

  bool SetStrategy(int32_t strategy, int32_t sample_rate, int32_t channels);
  void Process(int16_t* pcm, int32_t sample_rate, int32_t channels, int32_t samples_per_channel);
  int32_t DelaySamples(int32_t sample_rate) const;
  std::vector<int16_t> Flush(int32_t sample_rate, int32_t channels);

  // ModelFileCallback, on the model worker queue.
  void OnModelFileCompleted(int32_t id, bool success, bool is_local_cached,
                            const base::FilePath& model_dir, const std::string& version) override;

  // RuvoProcessorObserver: every event is ignored.
  void OnAiecProcessTime(float ms) override;
  void OnAiecDowngrade() override;
  void OnInferenceErrorDowngrade() override;
  void OnReservedEvent() override;
  void OnProcessTimeout(int timeout_count, int window_count, int64_t window_sum_ms) override;
  void OnAdaptiveAnsScene(int scene_code) override;
  void OnKwsTriggered() override;

  // The model file id of a strategy (kModelUnknown for none).
  static int32_t StrategyModelFileId(int32_t strategy);

 private:
  explicit QKDenoiseProcessorImpl(QKDenoiseProcessorOptions options);

  // Applies the model when the path manager has its files; true once it
  // needs no further attempt.
  bool UpgradeToAiNs(int32_t model_id);
  // One block through the processor, as Process without the upgrade.
  void ProcessBlock(int16_t* pcm, int32_t sample_rate, int32_t channels,
                    int32_t samples_per_channel);

  std::weak_ptr<QKDenoiseProcessorImpl> weak_self_;
  std::shared_ptr<RuvoProcessor> processor_;
  ModelFileManager* const model_file_manager_;
  const std::shared_ptr<RuvoAiModelPathManager> path_manager_;
  // Written by SetStrategy, read by completions on the worker queue.
  std::atomic<int32_t> strategy_{0};
  std::atomic<bool> pending_upgrade_{false};
  // The Ruvo model id of the AI suppressor running; unknown for the classic
  // one.
  int32_t ai_model_id_ = kRuvoModelUnknown;
  // Audio went in since the strategy was set or the last flush.
  bool holds_audio_ = false;
};

class QKDenoiseProcessor {
 public:
  QKDenoiseProcessor();
  // For tests: other managers and queues.
  explicit QKDenoiseProcessor(QKDenoiseProcessorOptions options);
  // The model request stays with the manager; its callback simply expires.
  ~QKDenoiseProcessor();
  QKDenoiseProcessor(const QKDenoiseProcessor&) = delete;
  QKDenoiseProcessor& operator=(const QKDenoiseProcessor&) = delete;

  // A new processor for the strategy; false only when none can be made (the
  // previous one stays). The rate and channel count are only logged.
  bool SetStrategy(int32_t strategy, int32_t sample_rate, int32_t channels);
  // One block of interleaved PCM, in place; untouched without a processor.
  // Two channels are cleaned as their mean and both get the result.
  void Process(int16_t* pcm, int32_t sample_rate, int32_t channels, int32_t samples_per_channel);
  // How far the output lags the input, in samples per channel at
  // `sample_rate`, for the suppressor running now; 0 without suppression or
  // at a rate the processor leaves untouched.
  int32_t DelaySamples(int32_t sample_rate) const;
  // At the end of a stream: runs silence through the suppressor until what
  // it still holds of the input has come out, and returns exactly that,
  // DelaySamples per channel, interleaved. Empty when no audio went in since
  // the strategy was set or the last flush. Same thread as Process.
  std::vector<int16_t> Flush(int32_t sample_rate, int32_t channels);

  // The engine factory handed to the processor: a new inference object the
  // caller owns.
  static void* CreateNnEngine();

 private:
  std::shared_ptr<QKDenoiseProcessorImpl> impl_;
};

}  // namespace tamrel

#endif  // SDK_KELVORA_DENOISE_QK_DENOISE_PROCESSOR_H_
