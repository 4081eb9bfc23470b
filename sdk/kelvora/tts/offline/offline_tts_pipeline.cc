/*
 * Gives callers a handle that forwards each operation unchanged to a shared OfflineTTSPipelineImpl
 * core. Create pairs the handle with a deleter, so dropping the last handle releases the core
 * instead of only dropping one of the references its queued worker tasks also hold.
 */
#include "sdk/kelvora/tts/offline/offline_tts_pipeline.h"

#include <utility>

#include "sdk/kelvora/tts/offline/offline_tts_pipeline_impl.h"

namespace tamrel::kelvora::tts {

// static
std::shared_ptr<OfflineTTSPipeline> OfflineTTSPipeline::Create(
    std::weak_ptr<OfflineTTSPipelineListener> listener, OfflineTTSPipelineSeams seams) {
  // The handle's deleter releases the core before dropping it.
  return std::shared_ptr<OfflineTTSPipeline>(
      new OfflineTTSPipeline(OfflineTTSPipelineImpl::Create(std::move(listener), std::move(seams))),
      [](OfflineTTSPipeline* handle) {
        // Release silences pending chunks, completions and initialisation results before the
        // handle goes; the core itself lives until its last queued task or callback drops it.
        handle->impl_->Release();
        delete handle;
      });
}

OfflineTTSPipeline::OfflineTTSPipeline(std::shared_ptr<OfflineTTSPipelineImpl> impl)
    : impl_(std::move(impl)) {}

OfflineTTSPipeline::~OfflineTTSPipeline() = default;

void OfflineTTSPipeline::Initialize(const OfflineTTSInitParams& params) {
  impl_->Initialize(params);
}

void OfflineTTSPipeline::Synthesize(OfflineSynthesisRequest request) {
  impl_->Synthesize(std::move(request));
}

void OfflineTTSPipeline::CancelAll() {
  impl_->CancelAll();
}

OfflineRtfSummary OfflineTTSPipeline::GetRtfSummary() {
  return impl_->GetRtfSummary();
}

}  // namespace tamrel::kelvora::tts
