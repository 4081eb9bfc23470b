// One ncnn graph of the offline synthesiser (NcnnExecution) and one run over
// it (NcnnSession).
//
// Order: construct, RegisterCustomLayers, Load once; then per inference a
// session, Input for each input blob, Extract for each wanted output, destroy
// the session. The first execution of the process runs the inference layer's
// one-time ncnn set-up (hooks and the enciphered model-file loaders); when it
// fails, every execution is made without a net and all its calls fail.
//
// Every failure is one error line through OfflineTtsLog and -1 (a blob index
// of -1 for an ordinal out of range). Extracted outputs are copies on the
// default allocator and stay valid after the session is gone.
//
// A session's blobs and layer scratch come from its execution's pool. After a
// session the pool keeps its blocks for the next one, so a host does not
// fault a run's memory in again on every synthesis, unless they exceed
// kNcnnExecutionKeptBytes: a long run's blocks go back then. The kept blocks
// go with the execution.
//
// No locks: an execution and its sessions are used by one thread at a time;
// a session must not outlive its execution.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_NCNN_EXECUTION_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_NCNN_EXECUTION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ncnn/allocator.h"
#include "platform/ncnn/mat.h"
#include "platform/ncnn/net.h"

namespace tamrel::kelvora::tts {

// At most this much memory stays in an execution's pool between sessions.
constexpr size_t kNcnnExecutionKeptBytes = size_t{64} << 20;

struct NcnnExecutionOptions {
  // Must be positive.
  int32_t num_threads = 1;
  bool lightmode = true;
  bool use_vulkan_compute = false;
  bool use_local_pool_allocator = false;
};

class NcnnExecution {
 public:
  // Registers layer types on the net; false when that fails.
  using Registrar = bool (*)(ncnn::Net* net);

  NcnnExecution();
  ~NcnnExecution();
  NcnnExecution(const NcnnExecution&) = delete;
  NcnnExecution& operator=(const NcnnExecution&) = delete;

  // Before Load only.
  int32_t RegisterCustomLayers(Registrar registrar);
  // The two enciphered files; once per execution.
  int32_t Load(const std::string& param_path, const std::string& model_path,
               const NcnnExecutionOptions& options);

  // 0 before a successful Load.
  size_t InputCount() const;
  size_t OutputCount() const;
  // -1 (logged) for an ordinal not below the count.
  int32_t InputBlobIndex(size_t ordinal) const;
  int32_t OutputBlobIndex(size_t ordinal) const;
  // The bytes the pool keeps for the next session.
  size_t KeptBytes() const;

 private:
  friend class NcnnSession;

  // Declared before the net so that it outlives the net's layers.
  std::unique_ptr<ncnn::PoolAllocator> pool_;
  std::unique_ptr<ncnn::Net> net_;
  bool loaded_ = false;
};

class NcnnSession {
 public:
  // Without an extractor when `execution` is not loaded.
  explicit NcnnSession(const NcnnExecution& execution);
  ~NcnnSession();
  NcnnSession(const NcnnSession&) = delete;
  NcnnSession& operator=(const NcnnSession&) = delete;

  // Shares `value` with the run (not copied).
  int32_t Input(int32_t blob_index, const ncnn::Mat& value);
  // `out` is released first and left empty on failure.
  int32_t Extract(int32_t blob_index, ncnn::Mat* out);

 private:
  // The execution's pool; null without an extractor.
  ncnn::PoolAllocator* pool_ = nullptr;
  std::unique_ptr<ncnn::Extractor> extractor_;
};

namespace internal {

// Replaces the process-wide ncnn check; takes effect only before the first
// NcnnExecution of the process. For tests of an unusable ncnn.
void SetNcnnProbeForTesting(bool (*probe)());

}  // namespace internal

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_INFERENCE_NCNN_EXECUTION_H_
