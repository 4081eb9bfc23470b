/*
 * Runs offline synthesis on one worker queue, and every listener callback hops to the main queue.
 * Initialize binds the two resource folders, waits for both model file answers, checks the listed
 * files and builds the engine. Synthesize validates the text, splits it into slices and queues a
 * task; ScheduleNext then posts one ProcessNext per slice, so cancels and releases can run in
 * between. An atomic epoch is captured when a request is submitted and compared on the worker and
 * again at delivery, so CancelAll and Release drop everything submitted before them.
 */
#include "sdk/kelvora/tts/offline/offline_tts_pipeline_impl.h"

#include <cmath>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/time/time.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/model_package_listing.h"
#include "sdk/kelvora/model_file/speech_model_file_source.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/frontend/text_segmenter.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"
#include "sdk/kelvora/tts/offline/internal/resources/offline_file_util.h"
#include "sdk/kelvora/tts/offline/tts_engine_frontend.h"
#include "tamrel_base/system/system_info.h"
#include "tamrel_base/thread_manager.h"

namespace tamrel::kelvora::tts {

namespace {

// Passed to ThreadManager::CreateDispatchQueue when the worker queue is created.
constexpr uint32_t kOfflineTtsBizId = 111;
constexpr int32_t kCommonResourcesId = kModelOfflineTtsCommonResources;
constexpr int32_t kNoModelId = -1;

// Only these two voice names are supported. Any other name yields kNoModelId, which DoInitialize
// answers with kInitInvalidParams.
int32_t VoiceModelId(const std::string& voice_name) {
  if (voice_name == "shimei")
    return kModelOfflineTtsVoiceShimei;
  if (voice_name == "shixiong")
    return kModelOfflineTtsVoiceShixiong;
  return kNoModelId;
}

// Accumulates one slice's timing into the task's running total. The request's completion carries
// that total, including after a failed slice.
void AddTiming(const TtsSynthesisTiming& add, TtsSynthesisTiming* sum) {
  sum->frontend_us += add.frontend_us;
  sum->inference_us += add.inference_us;
  sum->ncnn_us += add.ncnn_us;
  sum->total_us += add.total_us;
  sum->sample_count += add.sample_count;
  sum->group_count += add.group_count;
}

// NaN and both infinities fail std::isfinite; zero passes, so a speed or volume of 0 is accepted.
bool IsFiniteNonNegative(float value) {
  return std::isfinite(value) && value >= 0.0f;
}

// Substitutes "unknown" for an empty device string so the perf context has no blank fields.
std::string OrUnknown(std::string value) {
  return value.empty() ? std::string("unknown") : value;
}

// Monotonic microseconds, handed to ShouldLogSlow together with last_slow_log_us_.
int64_t NowUs() {
  return (base::TimeTicks::Now() - base::TimeTicks()).InMicroseconds();
}

}  // namespace

// Only speed and volume come from the request. Pause repair, its anomaly frame count, both pause
// scales and F0 denoising are the same for every slice.
TtsSynthesisOptions OfflineSliceOptions(float speed, float volume) {
  TtsSynthesisOptions options;
  options.speed = speed;
  options.volume = volume;
  options.pause_repair = true;
  options.pause_anomaly_frames = 18;
  options.pause_scale_first = 0.7f;
  options.pause_scale_second = 0.7f;
  options.f0_denoise = true;
  return options;
}

// Hears the model file manager for one initialisation; held weakly there.
class OfflineModelFileListener final : public ModelFileCallback {
 public:
  // Holds the core weakly, so a pending model file request never keeps a released core alive; an
  // answer arriving after the core is gone is dropped.
  explicit OfflineModelFileListener(std::weak_ptr<OfflineTTSPipelineImpl> core)
      : core_(std::move(core)) {}

  void OnModelFileCompleted(int32_t id, bool success, bool /*is_local_cached*/,
                            const base::FilePath& model_dir,
                            const std::string& /*version*/) override {
    if (std::shared_ptr<OfflineTTSPipelineImpl> core = core_.lock())
      core->PostModelFileReady(id, success, model_dir);
  }

 private:
  const std::weak_ptr<OfflineTTSPipelineImpl> core_;
};

// static
std::shared_ptr<OfflineTTSPipelineImpl> OfflineTTSPipelineImpl::Create(
    std::weak_ptr<OfflineTTSPipelineListener> listener, OfflineTTSPipelineSeams seams) {
  // The last reference deletes the core on its worker, engine and all.
  return std::shared_ptr<OfflineTTSPipelineImpl>(
      new OfflineTTSPipelineImpl(std::move(listener), std::move(seams)),
      [](OfflineTTSPipelineImpl* core) {
        // The deleter runs on whichever thread drops the last reference. It posts the delete to
        // the worker so the engine is destroyed there, and deletes inline only when no runner
        // exists or the post is refused.
        base::scoped_refptr<base::SingleThreadTaskRunner> runner = core->worker_->GetTaskRunner();
        if (!runner || !runner->PostTask(FROM_HERE, base::BindOnce(
                                                        [](OfflineTTSPipelineImpl* core) {
                                                          delete core;
                                                        },
                                                        core))) {
          delete core;
        }
      });
}

// The worker is a dispatch queue of its own; listener callbacks go through a main-thread
// dispatcher. Nothing is posted here, since shared_from_this is unusable until Create's shared_ptr
// owns the object.
OfflineTTSPipelineImpl::OfflineTTSPipelineImpl(std::weak_ptr<OfflineTTSPipelineListener> listener,
                                               OfflineTTSPipelineSeams seams)
    : worker_(ThreadManager::CreateDispatchQueue(kOfflineTtsBizId, std::string())),
      callback_dispatcher_(MainThreadDispatcher::Create()),
      listener_(std::move(listener)),
      seams_(std::move(seams)) {}

OfflineTTSPipelineImpl::~OfflineTTSPipelineImpl() = default;

// Each bound task holds a strong reference, so the core and its engine outlive every queued task.
// Create's deleter therefore runs only after all of them have run.
template <typename Method, typename... Args>
void OfflineTTSPipelineImpl::PostToWorker(Method method, Args&&... args) {
  worker_->PostTask(FROM_HERE,
                    base::BindOnce(method, shared_from_this(), std::forward<Args>(args)...));
}

void OfflineTTSPipelineImpl::Initialize(OfflineTTSInitParams params) {
  PostToWorker(&OfflineTTSPipelineImpl::DoInitialize, std::move(params));
}

// The epoch is read on the caller's thread, not on the worker. With epoch 1, Synthesize captures
// 1; a later CancelAll makes it 2; DoSynthesize then sees 1 != 2 and drops the request with no
// completion.
void OfflineTTSPipelineImpl::Synthesize(OfflineSynthesisRequest request) {
  const uint64_t request_epoch = epoch_.load();
  PostToWorker(&OfflineTTSPipelineImpl::DoSynthesize, std::move(request), request_epoch);
}

// The epoch is incremented before posting, which makes every earlier request stale at once,
// including chunks already posted to the main queue. DoCancel then frees the queued and running
// tasks on the worker.
void OfflineTTSPipelineImpl::CancelAll() {
  ++epoch_;
  PostToWorker(&OfflineTTSPipelineImpl::DoCancel);
}

// Runs on the caller's thread; stats_ takes its own lock, so no worker hop is needed.
OfflineRtfSummary OfflineTTSPipelineImpl::GetRtfSummary() const {
  const RtfSnapshot snapshot = stats_.Snapshot();
  OfflineRtfSummary summary;
  summary.average_rtf = snapshot.avg_rtf;
  summary.p99_rtf = snapshot.p99_rtf;
  summary.average_level = snapshot.avg_level;
  summary.p99_level = snapshot.p99_level;
  return summary;
}

// Clearing callbacks_enabled_ silences an initialisation result already in flight, which the epoch
// does not gate. Bumping the epoch silences chunks and completions, and DoRelease does the
// teardown on the worker.
void OfflineTTSPipelineImpl::Release() {
  callbacks_enabled_ = false;
  ++epoch_;
  PostToWorker(&OfflineTTSPipelineImpl::DoRelease);
}

// The answer is applied on the worker, like every other state change.
void OfflineTTSPipelineImpl::PostModelFileReady(int32_t id, bool success,
                                                const base::FilePath& dir) {
  PostToWorker(&OfflineTTSPipelineImpl::OnModelFileReady, id, success, dir);
}

void OfflineTTSPipelineImpl::DoInitialize(OfflineTTSInitParams params) {
  // After release, nothing is answered.
  if (state_ == kOfflineTTSReleased)
    return;
  // A second Initialize while initialising or initialised is refused with kInitBusy and leaves the
  // running attempt untouched.
  if (state_ != kOfflineTTSIdle) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "OfflineTTS is already initialized or initializing");
    PostInitializeCompleted(OfflineTTSPipeline::kInitBusy, 0, 0);
    return;
  }
  const int32_t voice_id = VoiceModelId(params.voice_name);
  // Invalid parameters leave the state Idle, so a corrected Initialize can follow.
  if (params.common_resource_path.empty() || params.voice_resource_path.empty() ||
      voice_id == kNoModelId) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "OfflineTTS requires common_resource_path, voice_resource_path and a supported "
                  "voice_name, voice_name:%s",
                  params.voice_name.c_str());
    PostInitializeCompleted(OfflineTTSPipeline::kInitInvalidParams, 0, 0);
    return;
  }
  // Both model ids must answer before the engine is built; model_file_failed_ collects a failure
  // from either one.
  state_ = kOfflineTTSInitializing;
  model_file_failed_ = false;
  params_ = std::move(params);
  pending_model_ids_ = {kCommonResourcesId, voice_id};
  SpeechModelFileSource* source = SpeechModelFileSource::Get();
  // The caller's paths are bound first, so the requests below resolve these folders through the
  // manager.
  source->BindExternalModelFile(kCommonResourcesId, params_.common_resource_path);
  source->BindExternalModelFile(voice_id, params_.voice_resource_path);
  // This member keeps the listener alive until both answers arrive or DoRelease cancels the
  // requests.
  model_file_listener_ = std::make_shared<OfflineModelFileListener>(weak_from_this());
  source->RequestModelFile(kCommonResourcesId, model_file_listener_, 0, false);
  source->RequestModelFile(voice_id, model_file_listener_, 0, false);
}

void OfflineTTSPipelineImpl::OnModelFileReady(int32_t id, bool success,
                                              const base::FilePath& dir) {
  // erase returns 0 for an id that is not pending. A duplicate answer, an answer for another id,
  // or one arriving after release or after a finished attempt is therefore ignored.
  if (state_ != kOfflineTTSInitializing || pending_model_ids_.erase(id) == 0)
    return;
  // A failure is remembered rather than returned at once, so the other answer is still consumed
  // before the attempt ends.
  if (!success || dir.empty()) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "OfflineTTS model file validation failed, id:%d", id);
    model_file_failed_ = true;
  } else if (id == kCommonResourcesId) {
    // The manager's resolved directory replaces the path the caller gave.
    params_.common_resource_path = dir.value();
  } else {
    params_.voice_resource_path = dir.value();
  }
  // For example, if the common resources answer first, their id is erased, the voice id is still
  // pending and the method waits.
  if (!pending_model_ids_.empty())
    return;
  model_file_listener_.reset();
  // Either failure resets the state to Idle with empty params, so Initialize may be called again.
  if (model_file_failed_) {
    model_file_failed_ = false;
    params_ = OfflineTTSInitParams();
    state_ = kOfflineTTSIdle;
    PostInitializeCompleted(OfflineTTSPipeline::kInitResourceMissing, 0, 0);
    return;
  }
  // std::exchange hands the params over and leaves params_ empty, so the worker keeps no paths
  // once the engine is built or refused.
  InitializeEngine(std::exchange(params_, OfflineTTSInitParams()));
}

void OfflineTTSPipelineImpl::InitializeEngine(const OfflineTTSInitParams& params) {
  if (state_ != kOfflineTTSInitializing)
    return;
  const std::string& voice_dir = params.voice_resource_path;
  const std::string& common_dir = params.common_resource_path;
  // Only the files a package's sign.dat lists were verified: the engine
  // opens none other, and an unlisted one counts as missing.
  const ModelPackageListing voice_files = ModelPackageListing::Read(base::FilePath(voice_dir));
  const ModelPackageListing common_files = ModelPackageListing::Read(base::FilePath(common_dir));
  const auto usable = [](const ModelPackageListing& listing, const std::string& dir,
                         const std::string& name) {
    return listing.Lists(name) && IsRegularFile(JoinPath(dir, name));
  };
  // A usable plain config.json selects rate 0; otherwise the voice is taken as a 22050 model. The
  // rate names the voice files checked below, through AddSampleRateSuffix, and is passed to the
  // engine as model_sample_rate.
  const int32_t rate = usable(voice_files, voice_dir, "config.json") ? 0 : 22050;
  OfflineTtsLog(kOfflineTtsInfo, __FILE__, __LINE__,
                "select voice model, voice:%s model_sample_rate:%d path:%s",
                params.voice_name.c_str(), rate, voice_dir.c_str());

  std::string missing;
  const char* missing_format = nullptr;
  // Voice files are checked in this order, and the first unusable one is the one reported. The
  // common archive is checked only when all five are present.
  for (const char* name : {"config.json", "encdp.ncnn.tamrelparams", "encdp.ncnn.tamrelbin",
                           "flowdec.ncnn.tamrelparams", "flowdec.ncnn.tamrelbin"}) {
    const std::string file = AddSampleRateSuffix(name, rate);
    if (!usable(voice_files, voice_dir, file)) {
      missing = JoinPath(voice_dir, file);
      missing_format = "missing OfflineTTS voice resource, path:%s";
      break;
    }
  }
  if (!missing_format) {
    if (!usable(common_files, common_dir, "common_resources.bin")) {
      missing = JoinPath(common_dir, "common_resources.bin");
      missing_format = "missing OfflineTTS common resource, path:%s";
    }
  }
  // Any missing file returns the state to Idle with kInitResourceMissing, the same status a failed
  // model file answer gets.
  if (missing_format) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, missing_format, missing.c_str());
    state_ = kOfflineTTSIdle;
    PostInitializeCompleted(OfflineTTSPipeline::kInitResourceMissing, 0, 0);
    return;
  }

  // voice_ is set before the engine starts so perf logs name the voice; a failed start does not
  // clear it.
  voice_ = params.voice_name;
  TtsEngineConfig config;
  config.model_dir = voice_dir;
  config.voice_name = params.voice_name;
  config.frontend_resource_dir = common_dir;
  config.num_inference_threads = 1;
  config.ncnn_local_pool_allocator = false;
  config.model_sample_rate = rate;
  // A test seam may return null, which is treated like an engine that failed to initialise.
  std::unique_ptr<TtsEngine> engine =
      seams_.make_engine ? seams_.make_engine() : std::make_unique<TtsEngine>();
  if (!engine || engine->Initialize(config) != 0) {
    state_ = kOfflineTTSIdle;
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "failed to initialize OfflineTTS engine");
    PostInitializeCompleted(OfflineTTSPipeline::kInitEngineFailed, 0, 0);
    return;
  }
  // The engine is stored only after Initialize succeeds. The reported sample rate and channel
  // count are the engine's own, not the selected rate.
  engine_ = std::move(engine);
  state_ = kOfflineTTSInitialized;
  PostInitializeCompleted(OfflineTTSPipeline::kInitOk, engine_->GetSampleRate(),
                          engine_->GetChannelCount());
}

void OfflineTTSPipelineImpl::DoSynthesize(OfflineSynthesisRequest request,
                                          uint64_t request_epoch) {
  // Requests submitted before a CancelAll or Release end here, with no chunk and no completion.
  if (state_ == kOfflineTTSReleased || request_epoch != epoch_.load())
    return;
  // Any other state, including Initializing, answers kRequestNotInitialized; requests are not held
  // until initialisation finishes.
  if (state_ != kOfflineTTSInitialized || !engine_) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "OfflineTTS must be initialized before synthesis, text_id:%s",
                  request.text_id.c_str());
    PostCompleted(request.text_id, OfflineTTSPipeline::kRequestNotInitialized,
                  TtsSynthesisTiming(), request_epoch);
    return;
  }
  // text_id is copied because request is moved into PrepareTask.
  const std::string text_id = request.text_id;
  OfflineSynthesisTask task;
  const int32_t status = PrepareTask(std::move(request), request_epoch, &task);
  // A refused request, and one with nothing to say (no slices), end here.
  if (status != OfflineTTSPipeline::kRequestOk || task.slices.empty()) {
    PostCompleted(text_id, status, TtsSynthesisTiming(), request_epoch);
    return;
  }
  // Only accepted requests with at least one slice are counted and queued.
  stats_.RecordRequest();
  queue_.push_back(std::move(task));
  ScheduleNext();
}

int32_t OfflineTTSPipelineImpl::PrepareTask(OfflineSynthesisRequest request,
                                            uint64_t request_epoch, OfflineSynthesisTask* task) {
  const char* id = request.text_id.c_str();
  // Checks run in this order and stop at the first failure: speed, then volume, then UTF-8. Each
  // failure returns kRequestInvalid.
  if (!IsFiniteNonNegative(request.speed)) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "speed must be finite and non-negative, text_id:%s", id);
    return OfflineTTSPipeline::kRequestInvalid;
  }
  if (!IsFiniteNonNegative(request.volume)) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "volume must be finite and non-negative, text_id:%s", id);
    return OfflineTTSPipeline::kRequestInvalid;
  }
  std::vector<Utf8CodePoint> code_points;
  if (DecodeUtf8(request.text, &code_points) != 0) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "text must be valid UTF-8, text_id:%s",
                  id);
    return OfflineTTSPipeline::kRequestInvalid;
  }
  bool has_content = false;
  for (const Utf8CodePoint& c : code_points)
    has_content = has_content || !IsAsciiWhitespace(c.codepoint);
  if (!has_content) {
    // Nothing to say is not a failure: the request completes with no slice.
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "text has no synthesis content, text_id:%s", id);
    return OfflineTTSPipeline::kRequestOk;
  }

  // The Latin caps are three times the Han caps: 240 against 80 per group, and 72 against 24 per
  // clause.
  SegmenterLimits limits;
  limits.max_group_han = 80;
  limits.max_group_latin = 240;
  limits.max_clause_han = 24;
  limits.max_clause_latin = 72;
  std::vector<std::string> slices;
  if (TextSegmenter::SplitSentences(request.text, 1, limits, &slices) != 0 || slices.empty()) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "failed to split text, text_id:%s", id);
    return OfflineTTSPipeline::kRequestFailed;
  }
  // The slices must tile the text exactly. For example, "Hi. Yo." split into "Hi. " and "Yo."
  // gives byte offsets 4 and then 7, the text's size, and code points 4 + 3 = 7. Nothing was
  // dropped, added or reordered.
  size_t offset = 0;
  uint64_t count = 0;
  for (const std::string& slice : slices) {
    if (slice.empty() || offset + slice.size() > request.text.size() ||
        request.text.compare(offset, slice.size(), slice) != 0) {
      OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                    "sentence splitter returned a lossy slice, text_id:%s", id);
      return OfflineTTSPipeline::kRequestFailed;
    }
    std::vector<Utf8CodePoint> slice_points;
    bool slice_content = false;
    // A slice that fails to decode counts as having no content, and it fails the request.
    if (DecodeUtf8(slice, &slice_points) == 0) {
      for (const Utf8CodePoint& c : slice_points)
        slice_content = slice_content || !IsAsciiWhitespace(c.codepoint);
    }
    if (!slice_content) {
      OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                    "sentence splitter returned an invalid slice, text_id:%s", id);
      return OfflineTTSPipeline::kRequestFailed;
    }
    offset += slice.size();
    count += slice_points.size();
  }
  // This is checked after the loop because a slice list that ends early passes every per-slice
  // test.
  if (offset != request.text.size() || count != code_points.size()) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "sentence splitter did not preserve text, text_id:%s", id);
    return OfflineTTSPipeline::kRequestFailed;
  }

  // The task is filled only after every check passes. The serial advances only for accepted tasks
  // and appears in failure logs.
  task->text_id = std::move(request.text_id);
  task->text = std::move(request.text);
  task->speed = request.speed;
  task->volume = request.volume;
  task->slices = std::move(slices);
  task->next_slice = 0;
  task->total_code_points = code_points.size();
  task->done_code_points = 0;
  task->serial = next_serial_++;
  task->epoch = request_epoch;
  task->timing = TtsSynthesisTiming();
  return OfflineTTSPipeline::kRequestOk;
}

// At most one ProcessNext is pending at a time, and each handles one slice. DoCancel, DoRelease
// and new requests posted in the meantime therefore run between slices, not after the whole
// request.
void OfflineTTSPipelineImpl::ScheduleNext() {
  if (state_ != kOfflineTTSInitialized || next_scheduled_ || (!current_ && queue_.empty()))
    return;
  next_scheduled_ = true;
  PostToWorker(&OfflineTTSPipelineImpl::ProcessNext);
}

void OfflineTTSPipelineImpl::ProcessNext() {
  // Cleared first, so that ScheduleNext, called further down, can post the next step.
  next_scheduled_ = false;
  if (state_ != kOfflineTTSInitialized || !engine_)
    return;
  // A task moves from queue_ to current_ only when none is running, so requests are served one at
  // a time in queue order.
  if (!current_) {
    if (queue_.empty())
      return;
    current_ = std::make_unique<OfflineSynthesisTask>(std::move(queue_.front()));
    queue_.pop_front();
  }
  // A task queued before a CancelAll whose DoCancel has not yet run is dropped here silently, and
  // the next task is tried.
  if (current_->epoch != epoch_.load()) {
    current_.reset();
    ScheduleNext();
    return;
  }
  SynthesizeNextSlice();
}

int32_t OfflineTTSPipelineImpl::SynthesizeSlice(const std::string& slice,
                                                const TtsSynthesisOptions& options,
                                                TtsSynthesisResult* result) {
  // When set, the test seam replaces the engine call but still receives the engine.
  if (seams_.synthesize)
    return seams_.synthesize(*engine_, slice, options, result);
  return engine_->Synthesize(slice, options, result);
}

void OfflineTTSPipelineImpl::SynthesizeNextSlice() {
  OfflineSynthesisTask& task = *current_;
  if (task.next_slice >= task.slices.size()) {
    current_.reset();
    ScheduleNext();
    return;
  }
  const std::string& slice = task.slices[task.next_slice];
  TtsSynthesisResult result;
  // On failure, the task's remaining slices are dropped. One kRequestFailed completion carries the
  // timing of the slices that succeeded.
  if (SynthesizeSlice(slice, OfflineSliceOptions(task.speed, task.volume), &result) != 0) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                  "synthesis failed, text_id:%s serial:%llu slice:%zu", task.text_id.c_str(),
                  static_cast<unsigned long long>(task.serial), task.next_slice);
    stats_.RecordFailedSlice();
    PostCompleted(task.text_id, OfflineTTSPipeline::kRequestFailed, task.timing, task.epoch);
    current_.reset();
    ScheduleNext();
    return;
  }
  std::vector<Utf8CodePoint> slice_points;
  // Progress counts code points, not bytes or slices.
  DecodeUtf8(slice, &slice_points);
  task.done_code_points += slice_points.size();
  AddTiming(result.timing, &task.timing);
  // Stats are recorded for each successful slice. A slow slice is logged only when ShouldLogSlow
  // allows it, tracked through last_slow_log_us_.
  const RtfSliceRecord record =
      stats_.RecordSlice(result.timing, static_cast<int32_t>(result.sample_rate),
                         static_cast<int32_t>(result.channels));
  if (RtfStatistics::ShouldLogSlow(&last_slow_log_us_, record.slow, NowUs()))
    LogSlowSlicePerf(PerfContext(), record, result.timing, stats_.Snapshot());

  OfflineAudioChunk chunk;
  chunk.text_id = task.text_id;
  chunk.text_slice = slice;
  // Exact equality yields 1.0, so the last chunk never shows a rounded fraction. For example, 7
  // code points in slices of 4 and 3 give 4/7 ≈ 0.571, then 1.0.
  chunk.progress = task.done_code_points == task.total_code_points
                       ? 1.0
                       : static_cast<double>(task.done_code_points) /
                             static_cast<double>(task.total_code_points);
  chunk.pcm = std::move(result.pcm);
  chunk.sample_rate = result.sample_rate;
  chunk.channels = result.channels;
  // The chunk carries the task's epoch, so a CancelAll made after posting still suppresses its
  // delivery.
  PostAudioChunk(std::move(chunk), task.epoch);

  // The completion is posted only after the last chunk has been posted.
  if (++task.next_slice == task.slices.size()) {
    PostCompleted(task.text_id, OfflineTTSPipeline::kRequestOk, task.timing, task.epoch);
    current_.reset();
  }
  ScheduleNext();
}

// Clears both the waiting queue and the running task. Nothing is answered, since CancelAll's epoch
// bump already silences them.
void OfflineTTSPipelineImpl::DoCancel() {
  if (state_ == kOfflineTTSReleased)
    return;
  queue_.clear();
  current_.reset();
}

// Takes effect once; afterwards every worker task returns early on kOfflineTTSReleased.
void OfflineTTSPipelineImpl::DoRelease() {
  if (state_ == kOfflineTTSReleased)
    return;
  LogLifetimePerf(PerfContext(), stats_.Snapshot());
  state_ = kOfflineTTSReleased;
  SpeechModelFileSource* source = SpeechModelFileSource::Get();
  // Outstanding model file requests are cancelled with the same listener that made them, before
  // that listener is dropped.
  for (int32_t id : pending_model_ids_)
    source->CancelModelFile(id, model_file_listener_);
  pending_model_ids_.clear();
  model_file_listener_.reset();
  params_ = OfflineTTSInitParams();
  queue_.clear();
  current_.reset();
  // The engine is destroyed here on the worker, while the core may live on until its last posted
  // task or callback drops it.
  engine_.reset();
}

// Device fields are gathered once, on the first perf log, and reused; PerfContext still reads the
// app state fresh each time.
void OfflineTTSPipelineImpl::EnsureDeviceInfo() {
  if (device_info_ready_)
    return;
  SystemInfo::Initialize();
  platform_ = OrUnknown(SystemInfo::GetPlatformName());
  device_ = OrUnknown(SystemInfo::GetDeviceModel());
  os_ = OrUnknown(SystemInfo::GetOsVersion());
  device_info_ready_ = true;
}

RtfPerfContext OfflineTTSPipelineImpl::PerfContext() {
  EnsureDeviceInfo();
  return {platform_, device_, os_, SystemInfo::GetAppState(), voice_};
}

// Gated only by callbacks_enabled_, not by the epoch, so CancelAll never hides an initialisation
// result, while Release does.
void OfflineTTSPipelineImpl::PostInitializeCompleted(int32_t status, int32_t sample_rate,
                                                     int32_t channels) {
  callback_dispatcher_->PostTask(
      FROM_HERE, base::BindOnce(
                     [](std::shared_ptr<OfflineTTSPipelineImpl> core, int32_t status,
                        int32_t sample_rate, int32_t channels) {
                       if (!core->callbacks_enabled_.load())
                         return;
                       if (auto listener = core->listener_.lock())
                         listener->OnOfflinePipelineInitializeCompleted(status, sample_rate,
                                                                        channels);
                     },
                     shared_from_this(), status, sample_rate, channels));
}

// Each callback holds the core strongly, so the last reference may drop on the main queue;
// Create's deleter then moves the delete back to the worker. The epoch is compared at delivery, so
// chunks posted before a CancelAll are dropped.
void OfflineTTSPipelineImpl::PostAudioChunk(OfflineAudioChunk chunk, uint64_t request_epoch) {
  callback_dispatcher_->PostTask(
      FROM_HERE, base::BindOnce(
                     [](std::shared_ptr<OfflineTTSPipelineImpl> core, OfflineAudioChunk chunk,
                        uint64_t request_epoch) {
                       if (core->epoch_.load() != request_epoch)
                         return;
                       if (auto listener = core->listener_.lock())
                         listener->OnAudioChunk(chunk);
                     },
                     shared_from_this(), std::move(chunk), request_epoch));
}

// Uses the same epoch test as chunks. text_id and timing are copied into the task so they outlive
// the caller's values.
void OfflineTTSPipelineImpl::PostCompleted(const std::string& text_id, int32_t status,
                                           const TtsSynthesisTiming& timing,
                                           uint64_t request_epoch) {
  callback_dispatcher_->PostTask(
      FROM_HERE, base::BindOnce(
                     [](std::shared_ptr<OfflineTTSPipelineImpl> core, std::string text_id,
                        int32_t status, TtsSynthesisTiming timing, uint64_t request_epoch) {
                       if (core->epoch_.load() != request_epoch)
                         return;
                       if (auto listener = core->listener_.lock())
                         listener->OnSynthesizeCompleted(text_id, status, timing);
                     },
                     shared_from_this(), text_id, status, timing, request_epoch));
}

}  // namespace tamrel::kelvora::tts
