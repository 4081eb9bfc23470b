/*
 * Wraps one ncnn graph and a pool allocator for the offline synthesiser. NcnnExecution checks once
 * per process that ncnn can be set up, tunes the pool, takes custom layers and loads the graph.
 * NcnnSession then builds an extractor whose blobs and scratch come from that pool, feeds inputs
 * and copies each output off the pool so it outlives the session. Failures log one error line and
 * return -1. A session trims the shared pool when it is destroyed.
 */
#include "sdk/kelvora/tts/offline/internal/inference/ncnn_execution.h"

#include <cstring>
#include <vector>

#include "sdk/common/ncnn_inference/inference_impl.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {
namespace {

// Logs at error level with the caller's file and line, passing printf-style arguments through.
#define NCNN_EXECUTION_ERROR(...) OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, __VA_ARGS__)

// An empty tensor of the inference layer performs its one-time ncnn set-up.
bool ProbeNcnnThroughInference() {
  // Only success matters here: a null tensor marks ncnn unusable for the whole process.
  return InferenceTensor::Create() != nullptr;
}

// A pointer, so tests can swap the probe through SetNcnnProbeForTesting.
bool (*g_ncnn_probe)() = &ProbeNcnnThroughInference;

bool NcnnUsable() {
  // The function-local static runs the probe once, on the first call, and caches the result.
  // Probes swapped in later are never run.
  static const bool usable = g_ncnn_probe();
  return usable;
}

// The blob index at `ordinal` of `indexes`, or -1 with the line for `kind`.
int32_t BlobIndexAt(const ncnn::Net* net, bool loaded, bool inputs, size_t ordinal) {
  // A missing or unloaded net has no blob lists, so any ordinal is reported as out of range.
  if (net && loaded) {
    const std::vector<int>& indexes = inputs ? net->input_indexes() : net->output_indexes();
    if (ordinal < indexes.size())
      return indexes[ordinal];
  }
  if (inputs)
    NCNN_EXECUTION_ERROR("ncnn input ordinal is out of range: %zu", ordinal);
  else
    NCNN_EXECUTION_ERROR("ncnn output ordinal is out of range: %zu", ordinal);
  return -1;
}

}  // namespace

// When ncnn is unusable, pool_ and net_ stay null, and later calls fail on the null net. Each such
// construction logs once.
NcnnExecution::NcnnExecution() {
  if (!NcnnUsable()) {
    NCNN_EXECUTION_ERROR("failed to initialize ncnn through common inference");
    return;
  }
  // Locked: a layer's worker threads may take scratch at once. Any kept
  // block large enough serves and few are kept: a run's blobs and scratch
  // share memory.
  pool_ = std::make_unique<ncnn::PoolAllocator>();
  pool_->set_size_compare_ratio(0.0f);
  pool_->set_size_drop_threshold(2);
  net_ = std::make_unique<ncnn::Net>();
}

NcnnExecution::~NcnnExecution() = default;

int32_t NcnnExecution::RegisterCustomLayers(Registrar registrar) {
  // A null net, from unusable ncnn, is reported with the same line as a null registrar.
  if (!registrar || !net_) {
    NCNN_EXECUTION_ERROR("custom layer registrar must not be null");
    return -1;
  }
  if (loaded_) {
    NCNN_EXECUTION_ERROR("custom layers must be registered before loading");
    return -1;
  }
  // loaded_ is still false after a failed registration, so registering again stays allowed.
  if (!registrar(net_.get())) {
    NCNN_EXECUTION_ERROR("custom layer registration failed");
    return -1;
  }
  return 0;
}

int32_t NcnnExecution::Load(const std::string& param_path, const std::string& model_path,
                            const NcnnExecutionOptions& options) {
  if (!net_) {
    NCNN_EXECUTION_ERROR("ncnn net is null");
    return -1;
  }
  if (loaded_) {
    NCNN_EXECUTION_ERROR("ncnn graph is already loaded");
    return -1;
  }
  // Checked before any option is written, so a rejected call leaves the net's options as they
  // were.
  if (options.num_threads < 1) {
    NCNN_EXECUTION_ERROR("ncnn thread count must be positive");
    return -1;
  }
  net_->opt.num_threads = options.num_threads;
  net_->opt.lightmode = options.lightmode;
  net_->opt.use_vulkan_compute = options.use_vulkan_compute;
  net_->opt.use_local_pool_allocator = options.use_local_pool_allocator;
  // loaded_ is set only after both files load, so after either failure sessions get no extractor
  // and blob queries fail.
  int code = net_->load_param(param_path.c_str());
  if (code != 0) {
    NCNN_EXECUTION_ERROR("ncnn load_param failed, path:%s code:%d", param_path.c_str(), code);
    return -1;
  }
  code = net_->load_model(model_path.c_str());
  if (code != 0) {
    NCNN_EXECUTION_ERROR("ncnn load_model failed, path:%s code:%d", model_path.c_str(), code);
    return -1;
  }
  loaded_ = true;
  return 0;
}

size_t NcnnExecution::InputCount() const {
  return net_ && loaded_ ? net_->input_indexes().size() : 0;
}

size_t NcnnExecution::OutputCount() const {
  return net_ && loaded_ ? net_->output_indexes().size() : 0;
}

int32_t NcnnExecution::InputBlobIndex(size_t ordinal) const {
  return BlobIndexAt(net_.get(), loaded_, true, ordinal);
}

int32_t NcnnExecution::OutputBlobIndex(size_t ordinal) const {
  return BlobIndexAt(net_.get(), loaded_, false, ordinal);
}

size_t NcnnExecution::KeptBytes() const {
  return pool_ ? pool_->kept_bytes() : 0;
}

NcnnSession::NcnnSession(const NcnnExecution& execution) {
  // Without a loaded net, the session keeps a null pool and no extractor, so Input and Extract log
  // and fail.
  if (!execution.loaded_ || !execution.net_)
    return;
  pool_ = execution.pool_.get();
  extractor_ = std::make_unique<ncnn::Extractor>(execution.net_->create_extractor());
  // Blobs and scratch share the execution's pool, so the next session can reuse the same blocks.
  extractor_->set_blob_allocator(pool_);
  extractor_->set_workspace_allocator(pool_);
}

NcnnSession::~NcnnSession() {
  // The run's blobs go back to the pool first.
  extractor_.reset();
  // The check runs after the extractor's blobs are returned, so they count. Above 64 MiB the pool
  // is cleared completely, not cut to the limit.
  if (pool_ && pool_->kept_bytes() > kNcnnExecutionKeptBytes)
    pool_->clear();
}

int32_t NcnnSession::Input(int32_t blob_index, const ncnn::Mat& value) {
  if (!extractor_) {
    NCNN_EXECUTION_ERROR("ncnn extractor is not available");
    return -1;
  }
  const int code = extractor_->input(blob_index, value);
  if (code != 0) {
    NCNN_EXECUTION_ERROR("ncnn input failed for blob index %d, code=%d", blob_index, code);
    return -1;
  }
  return 0;
}

int32_t NcnnSession::Extract(int32_t blob_index, ncnn::Mat* out) {
  if (!out) {
    NCNN_EXECUTION_ERROR("ncnn output must not be null");
    return -1;
  }
  // Releasing first means every failure path below leaves out empty.
  out->release();
  if (!extractor_) {
    NCNN_EXECUTION_ERROR("ncnn extractor is not available");
    return -1;
  }
  ncnn::Mat pooled;
  // Without a pool, the blob is written straight into out and returned as is.
  ncnn::Mat& dest = pool_ ? pooled : *out;
  const int code = extractor_->extract(blob_index, dest, 0);
  if (code != 0) {
    NCNN_EXECUTION_ERROR("ncnn extraction failed for blob index %d, code=%d", blob_index, code);
    out->release();
    return -1;
  }
  // A zero c*cstep catches a blob that has a data pointer but no elements.
  if (!dest.data || dest.c * dest.cstep == 0) {
    NCNN_EXECUTION_ERROR("ncnn returned an empty blob at index %d", blob_index);
    out->release();
    return -1;
  }
  if (!pool_)
    return 0;
  // The pool goes with the session; the caller keeps a copy of its own.
  out->create_like(dest, nullptr);
  if (!out->data || out->empty()) {
    NCNN_EXECUTION_ERROR("failed to detach ncnn output at index %d", blob_index);
    out->release();
    return -1;
  }
  // With matching cstep, one copy covers the padding too; for example, c=3, cstep=4 and elemsize 4
  // copy 48 bytes. Otherwise each channel copies w*h*d*elemsize bytes and skips the padding.
  if (out->cstep == dest.cstep) {
    memcpy(out->data, dest.data, dest.c * dest.cstep * dest.elemsize);
  } else {
    const size_t channel_bytes = static_cast<size_t>(dest.w) * dest.h * dest.d * dest.elemsize;
    for (int q = 0; q < dest.c; ++q)
      memcpy(out->channel(q).data, dest.channel(q).data, channel_bytes);
  }
  return 0;
}

namespace internal {

// The new probe only takes effect if no NcnnUsable call has run yet.
void SetNcnnProbeForTesting(bool (*probe)()) {
  g_ncnn_probe = probe;
}

}  // namespace internal

}  // namespace tamrel::kelvora::tts
