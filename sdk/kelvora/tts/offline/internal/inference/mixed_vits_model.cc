/*
 * Loads and runs a voice's two ncnn graphs. Load builds each execution through LoadGraph, with the
 * custom layers registered, and checks each graph's input and output counts. Only then does it
 * record the config constants and set loaded_, which both run methods require. RunEncoder copies
 * the token ids into an int32 tensor, feeds it and the duration noise to an encdp session and
 * extracts three outputs. RunFlowDecoder feeds one latent to flowdec and extracts the PCM. Each
 * run opens a new NcnnSession over the execution that Load kept.
 */
#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_model.h"

#include <cstring>
#include <utility>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/inference/tts_custom_layers.h"
#include "sdk/kelvora/tts/offline/internal/resources/offline_file_util.h"

namespace tamrel::kelvora::tts {
namespace {

#define MODEL_ERROR(...) OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, __VA_ARGS__)

// Base names only: Load passes each through AddSampleRateSuffix and then joins it onto the voice
// directory.
constexpr char kEncdpParams[] = "encdp.ncnn.tamrelparams";
constexpr char kEncdpWeights[] = "encdp.ncnn.tamrelbin";
constexpr char kFlowdecParams[] = "flowdec.ncnn.tamrelparams";
constexpr char kFlowdecWeights[] = "flowdec.ncnn.tamrelbin";

}  // namespace

// Releases the graphs in the reverse of their load order.
MixedVitsModel::~MixedVitsModel() {
  flowdec_.reset();
  encdp_.reset();
}

int32_t MixedVitsModel::LoadGraph(const std::string& param_path, const std::string& model_path,
                                  const NcnnExecutionOptions& options,
                                  std::unique_ptr<NcnnExecution>* slot) {
  if (!slot) {
    MODEL_ERROR("ncnn graph output must not be null");
    return -1;
  }
  // The slot is cleared first, so a failed load leaves it empty rather than holding an earlier
  // graph.
  slot->reset();
  auto graph = std::make_unique<NcnnExecution>();
  // Custom layers are registered before Load so that their type names are known when the param
  // file is parsed.
  if (graph->RegisterCustomLayers(&RegisterTtsCustomLayers) != 0 ||
      graph->Load(param_path, model_path, options) != 0)
    return -1;
  *slot = std::move(graph);
  return 0;
}

int32_t MixedVitsModel::Load(const std::string& model_dir, const ModelConfig& config,
                             int32_t num_threads, bool use_local_pool_allocator,
                             int32_t model_sample_rate) {
  // A model loads once; a second Load is refused instead of replacing the graphs.
  if (loaded_) {
    MODEL_ERROR("mixed VITS model is already loaded");
    return -1;
  }
  if (num_threads < 1) {
    MODEL_ERROR("inference thread count must be positive");
    return -1;
  }
  NcnnExecutionOptions options;
  options.num_threads = num_threads;
  // Light mode lets ncnn drop intermediate blobs during extraction; inference runs on the CPU
  // only.
  options.lightmode = true;
  options.use_vulkan_compute = false;
  options.use_local_pool_allocator = use_local_pool_allocator;
  const auto path = [&](const char* name) {
    return JoinPath(model_dir, AddSampleRateSuffix(name, model_sample_rate));
  };

  if (LoadGraph(path(kEncdpParams), path(kEncdpWeights), options, &encdp_) != 0)
    return -1;
  // encdp needs exactly two inputs and at least three outputs, because RunEncoder extracts
  // ordinals 0-2. Further outputs are ignored.
  if (encdp_->InputCount() != 2 || encdp_->OutputCount() <= 2) {
    MODEL_ERROR("unexpected encdp graph interface, inputs:%zu outputs:%zu", encdp_->InputCount(),
                encdp_->OutputCount());
    return -1;
  }
  if (LoadGraph(path(kFlowdecParams), path(kFlowdecWeights), options, &flowdec_) != 0)
    return -1;
  if (flowdec_->InputCount() != 1 || flowdec_->OutputCount() != 1) {
    MODEL_ERROR("unexpected flowdec graph interface, inputs:%zu outputs:%zu", flowdec_->InputCount(),
                flowdec_->OutputCount());
    return -1;
  }
  // These are set only after both graphs pass, so a failed Load leaves sample_rate() at 0. flowdec
  // may fail after encdp_ was kept, but loaded_ stays false, so neither run proceeds.
  sample_rate_ = static_cast<uint32_t>(config.sample_rate);
  hidden_channels_ = static_cast<uint32_t>(config.hidden_channels);
  loaded_ = true;
  return 0;
}

int32_t MixedVitsModel::RunEncoder(const std::vector<int32_t>& token_ids,
                                   const ncnn::Mat& duration_noise, EncoderOutputs* out) {
  if (!out) {
    MODEL_ERROR("encoder output must not be null");
    return -1;
  }
  // Released before any check, so every failure returns with the outputs empty.
  out->Release();
  if (!loaded_ || !encdp_) {
    MODEL_ERROR("encoder-duration-predictor is not loaded");
    return -1;
  }
  if (token_ids.empty()) {
    MODEL_ERROR("encoder token input must not be empty");
    return -1;
  }
  const int n = static_cast<int>(token_ids.size());
  // The noise must have one column per token: 5 tokens need w = 5, h = 2, c = 1.
  if (!duration_noise.data || duration_noise.w != n || duration_noise.h != 2 ||
      duration_noise.c != 1) {
    MODEL_ERROR("encoder duration noise shape must be [2, token_count]");
    return -1;
  }
  // The graph's embedding reads the ids' int32 bits.
  ncnn::Mat ids(n, size_t{4}, static_cast<ncnn::Allocator*>(nullptr));
  if (!ids.data || ids.empty()) {
    MODEL_ERROR("failed to allocate an ncnn input tensor");
    return -1;
  }
  memcpy(ids.data, token_ids.data(), token_ids.size() * sizeof(int32_t));

  // Each call uses its own session; the inputs are bound by the blob indices the execution reports
  // for ordinals 0 and 1.
  NcnnSession session(*encdp_);
  int32_t result = session.Input(encdp_->InputBlobIndex(0), ids);
  if (result == 0)
    result = session.Input(encdp_->InputBlobIndex(1), duration_noise);
  if (result != 0)
    return result;
  // Output ordinals 0, 1 and 2 go to mean, log_scale and log_duration, in that order.
  ncnn::Mat* const outputs[] = {&out->mean, &out->log_scale, &out->log_duration};
  for (size_t ordinal = 0; ordinal < 3; ++ordinal) {
    result = session.Extract(encdp_->OutputBlobIndex(ordinal), outputs[ordinal]);
    if (result != 0)
      return result;
  }
  return 0;
}

int32_t MixedVitsModel::RunFlowDecoder(const ncnn::Mat& latent, ncnn::Mat* pcm) {
  if (!loaded_ || !flowdec_) {
    MODEL_ERROR("flow-decoder is not loaded");
    return -1;
  }
  NcnnSession session(*flowdec_);
  const int32_t result = session.Input(flowdec_->InputBlobIndex(0), latent);
  if (result != 0)
    return result;
  return session.Extract(flowdec_->OutputBlobIndex(0), pcm);
}

}  // namespace tamrel::kelvora::tts
