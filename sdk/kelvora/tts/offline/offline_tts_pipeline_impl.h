// The core of OfflineTTSPipeline. Owned through std::shared_ptr: every task
// posted to the worker holds it, and its last reference deletes it on the
// worker thread, so the engine is destroyed there. The state below `worker_`
// and `callback_dispatcher_` lives on the worker only; `epoch_` and
// `callbacks_enabled_` are read on any thread; `stats_` has its own lock.
#ifndef SDK_KELVORA_TTS_OFFLINE_OFFLINE_TTS_PIPELINE_IMPL_H_
#define SDK_KELVORA_TTS_OFFLINE_OFFLINE_TTS_PIPELINE_IMPL_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/memory/ref_counted.h"
#include "sdk/kelvora/tts/offline/offline_tts_pipeline.h"
#include "sdk/kelvora/tts/offline/rtf_perf_log.h"
#include "sdk/kelvora/tts/offline/rtf_statistics.h"
#include "tamrel_base/dispatch_queue.h"
#include "tamrel_base/main_thread_dispatcher.h"

namespace tamrel::kelvora::tts {

class OfflineModelFileListener;

// OfflineTTSState.
enum OfflineTTSState : int32_t {
  // Idle moves to Initializing on a valid Initialize. Initializing moves to Initialized on
  // success, or back to Idle on any failure. Any state moves to Released, which is final.
  kOfflineTTSIdle = 0,
  kOfflineTTSInitializing = 1,
  kOfflineTTSInitialized = 2,
  kOfflineTTSReleased = 3,
};

// An accepted request as queued on the worker: its validated text, the slices that tile it, and
// its progress through them.
struct OfflineSynthesisTask {
  std::string text_id;
  std::string text;
  float speed = 1.0f;
  float volume = 1.0f;
  std::vector<std::string> slices;
  // Index of the next slice to synthesise; the task ends when it reaches slices.size().
  size_t next_slice = 0;
  // Code points of the whole text; a chunk's progress is done_code_points divided by this.
  uint64_t total_code_points = 0;
  uint64_t done_code_points = 0;
  // Taken from next_serial_ and used only in failure logs.
  uint64_t serial = 0;
  // The epoch read when the request was submitted; a mismatch with epoch_ drops the task and its
  // callbacks.
  uint64_t epoch = 0;
  TtsSynthesisTiming timing;
};

class OfflineTTSPipelineImpl : public std::enable_shared_from_this<OfflineTTSPipelineImpl> {
 public:
  static std::shared_ptr<OfflineTTSPipelineImpl> Create(
      std::weak_ptr<OfflineTTSPipelineListener> listener, OfflineTTSPipelineSeams seams);
  OfflineTTSPipelineImpl(const OfflineTTSPipelineImpl&) = delete;
  OfflineTTSPipelineImpl& operator=(const OfflineTTSPipelineImpl&) = delete;

  // Any thread.
  void Initialize(OfflineTTSInitParams params);
  void Synthesize(OfflineSynthesisRequest request);
  void CancelAll();
  OfflineRtfSummary GetRtfSummary() const;
  // Called by the public handle's deleter; the core stays valid until its last reference goes.
  void Release();

  // Model file manager's thread: hands the answer to the worker.
  void PostModelFileReady(int32_t id, bool success, const base::FilePath& dir);

 private:
  OfflineTTSPipelineImpl(std::weak_ptr<OfflineTTSPipelineListener> listener,
                         OfflineTTSPipelineSeams seams);
  ~OfflineTTSPipelineImpl();

  // Worker tasks.
  void DoInitialize(OfflineTTSInitParams params);
  void OnModelFileReady(int32_t id, bool success, const base::FilePath& dir);
  void DoSynthesize(OfflineSynthesisRequest request, uint64_t request_epoch);
  void ProcessNext();
  void DoCancel();
  void DoRelease();

  void InitializeEngine(const OfflineTTSInitParams& params);
  int32_t PrepareTask(OfflineSynthesisRequest request, uint64_t request_epoch,
                      OfflineSynthesisTask* task);
  void ScheduleNext();
  void SynthesizeNextSlice();
  int32_t SynthesizeSlice(const std::string& slice, const TtsSynthesisOptions& options,
                          TtsSynthesisResult* result);
  void EnsureDeviceInfo();
  RtfPerfContext PerfContext();

  // Posting to the application's main queue.
  void PostInitializeCompleted(int32_t status, int32_t sample_rate, int32_t channels);
  void PostAudioChunk(OfflineAudioChunk chunk, uint64_t request_epoch);
  void PostCompleted(const std::string& text_id, int32_t status, const TtsSynthesisTiming& timing,
                     uint64_t request_epoch);

  template <typename Method, typename... Args>
  void PostToWorker(Method method, Args&&... args);

  // The queue on which every Do* task and each slice runs.
  std::shared_ptr<DispatchQueue> worker_;
  const base::scoped_refptr<MainThreadDispatcher> callback_dispatcher_;
  const std::weak_ptr<OfflineTTSPipelineListener> listener_;
  const OfflineTTSPipelineSeams seams_;
  RtfStatistics stats_;
  // Time of the last slow-slice log, used to limit how often such logs are written.
  int64_t last_slow_log_us_ = 0;
  std::string platform_;
  std::string device_;
  std::string os_;
  bool device_info_ready_ = false;
  std::string voice_;
  int32_t state_ = kOfflineTTSIdle;
  // True while a ProcessNext is posted and not yet run, which keeps at most one pending.
  bool next_scheduled_ = false;
  uint64_t next_serial_ = 1;
  // Cleared by Release and checked on the main queue before an initialisation result is delivered.
  std::atomic<bool> callbacks_enabled_{true};
  // Incremented by CancelAll and Release; requests and callbacks carrying an older value are
  // dropped.
  std::atomic<uint64_t> epoch_{1};
  bool model_file_failed_ = false;
  OfflineTTSInitParams params_;
  // Model ids still awaiting an answer; non-empty only while initialising.
  std::set<int32_t> pending_model_ids_;
  // The strong owner of the listener that the model file manager holds weakly; reset once both
  // answers are in, or on release.
  std::shared_ptr<OfflineModelFileListener> model_file_listener_;
  std::unique_ptr<TtsEngine> engine_;
  // Accepted tasks waiting to run, in arrival order.
  std::deque<OfflineSynthesisTask> queue_;
  // The task whose slices are being synthesised; null between tasks.
  std::unique_ptr<OfflineSynthesisTask> current_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_OFFLINE_TTS_PIPELINE_IMPL_H_
