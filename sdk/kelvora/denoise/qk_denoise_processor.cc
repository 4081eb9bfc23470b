/*
 * Cleans PCM through one RuvoProcessor: QKDenoiseProcessor forwards every call to a shared
 * QKDenoiseProcessorImpl. SetStrategy builds a fresh processor and, for any strategy but 0, either
 * marks an upgrade at once when the path manager already has the model, or requests the model and
 * runs classic suppression meanwhile. OnModelFileCompleted only sets the atomic mark on the worker
 * queue; the next Process call on the caller thread applies the model through UpgradeToAiNs before
 * its block. DelaySamples reads a fixed lag table keyed by the running suppressor, and Flush feeds
 * silence through ProcessBlock to drain what the processor still holds.
 */
#include "sdk/kelvora/denoise/qk_denoise_processor.h"

#include <iterator>
#include <utility>
#include <vector>

#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/ncnn_inference/inference_impl.h"
#include "src/ains/ains_filter_dccrn.h"
#include "src/ains/ains_filter_df2_asr_friendly.h"
#include "src/ains/ains_filter_df2_meeting.h"
#include "src/ains/ains_filter_percepnet.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/logger/log_stream.h"

namespace tamrel {

namespace {

constexpr LogTag kDenoiseLogTag = {"kelvora-denoise", true};

#define DENOISE_LOG(severity, ...) \
  LogPrintTagged(severity, __FILE__, __LINE__, &kDenoiseLogTag, __VA_ARGS__)

// Deleter for the shared_ptr made in SetStrategy, so the processor is released through the
// library's destroy call instead of delete.
void DestroyDenoiseRuvoProcessor(RuvoProcessor* processor) {
  DestroyRuvoProcessorInstance(processor);
}

// The lag of the processor's output behind its input, in samples at each
// rate it processes, measured on the library: the classic suppressor's
// chain, and the same with each AI suppressor.
struct SuppressorDelays {
  int32_t ai_model_id;  // kRuvoModelUnknown: the classic suppressor
  int32_t samples[4];   // at kDelayRates
};
constexpr int32_t kDelayRates[4] = {16000, 32000, 44100, 48000};
// DelaySamples picks the row whose ai_model_id equals ai_model_id_ and the column whose
// kDelayRates entry equals the rate; for example Percepnet at 48000 gives 1584, while a rate or
// model id missing here gives 0.
constexpr SuppressorDelays kSuppressorDelays[] = {
    {kRuvoModelUnknown, {220, 384, 571, 618}},
    {kRuvoModelAiNsPercepnet, {542, 1028, 1458, 1584}},
    {kRuvoModelAiNsAsr, {702, 1348, 1899, 2064}},
    {kRuvoModelAiNsDf2Meeting32K, {1180, 2304, 3217, 3498}},
};

}  // namespace

std::shared_ptr<QKDenoiseProcessorImpl> QKDenoiseProcessorImpl::Create(
    QKDenoiseProcessorOptions options) {
  // The constructor is private, so the impl is built with new here and weak_self_ is set before
  // any caller can hold the impl.
  std::shared_ptr<QKDenoiseProcessorImpl> impl(new QKDenoiseProcessorImpl(std::move(options)));
  // This weak pointer is what SetStrategy hands to RequestModelFile, so a completion arriving
  // after the impl is gone finds nothing to call.
  impl->weak_self_ = impl;
  return impl;
}

QKDenoiseProcessorImpl::QKDenoiseProcessorImpl(QKDenoiseProcessorOptions options)
    : model_file_manager_(options.model_file_manager ? options.model_file_manager
                                                     : ModelFileManager::GetInstance()),
      path_manager_([&] {
        // The path manager gets the same model file manager as this object unless the options name
        // one of their own.
        if (!options.path_manager.model_file_manager)
          options.path_manager.model_file_manager = model_file_manager_;
        return RuvoAiModelPathManager::Create(std::move(options.path_manager));
      }()) {}

QKDenoiseProcessorImpl::~QKDenoiseProcessorImpl() = default;

int32_t QKDenoiseProcessorImpl::StrategyModelFileId(int32_t strategy) {
  switch (strategy) {
    case 1:
      return kModelAiNsPercepnet;
    case 2:
      return kModelAiNsAsrFriendly;
    case 3:
      return kModelAiNsDf2Meeting32K;
    default:
      return kModelUnknown;
  }
}

bool QKDenoiseProcessorImpl::SetStrategy(int32_t strategy, int32_t sample_rate,
                                         int32_t channels) {
  DENOISE_LOG(LOG_INFO, "SetStrategy: strategy=%d sr=%d ch=%d", strategy, sample_rate, channels);
  // Built before any member changes, so when creation fails the previous processor, strategy and
  // upgrade mark stay as they were.
  std::shared_ptr<RuvoProcessor> processor(
      CreateRuvoProcessorInstance(strategy != 0, 0, false, &QKDenoiseProcessor::CreateNnEngine),
      &DestroyDenoiseRuvoProcessor);
  if (!processor) {
    DENOISE_LOG(LOG_ERROR, "failed to create ruvo dsp wrapper");
    return false;
  }
  processor_ = std::move(processor);
  ai_model_id_ = kRuvoModelUnknown;
  holds_audio_ = false;
  // A mark left for the previous processor does not apply to this one.
  pending_upgrade_.store(false);
  processor_->SetObserver(this);
  processor_->SetAecLevel(0);
  processor_->SetAgcLevel(0);
  processor_->SetSoundcardMode(-1);
  processor_->SetAdaptiveAnsMode(-1);
  strategy_.store(strategy);
  // Strategy 0 requests no model and leaves the mark cleared, so Process never upgrades this
  // processor.
  if (strategy == 0) {
    processor_->SetAnsLevel(0);
    DENOISE_LOG(LOG_INFO, "strategy=None, ANS disabled");
    return true;
  }

  // The processor runs the one that the model id given later selects.
  processor_->SetAinsDccrnFilterCreator(&AinsFilterDccrn::Create);
  DENOISE_LOG(LOG_INFO, "DCCRN AINS enabled");
  processor_->SetAinsDf2MeetingFilterCreator(&AinsFilterDf2Meeting::Create);
  DENOISE_LOG(LOG_INFO, "Meeting AINS enabled");
  processor_->SetAinsPercepnetFilterCreator(&AinsFilterPercepnet::Create);
  DENOISE_LOG(LOG_INFO, "Percepnet AINS enabled");
  processor_->SetAinsDf2AsrFilterCreator(&AinsFilterDf2AsrFriendly::Create);
  DENOISE_LOG(LOG_INFO, "DF2 ASR-friendly AINS enabled");

  // Strategies other than 1 to 3 map to kModelUnknown, which still goes through the ready check
  // and the request below.
  const int32_t model_id = StrategyModelFileId(strategy);
  // When the files are already known, no classic level is set here; the first Process call applies
  // the model before its block.
  if (path_manager_->IsModelReady(model_id)) {
    pending_upgrade_.store(true);
    return true;
  }
  path_manager_->RequestModel(model_id);
  model_file_manager_->RequestModelFile(model_id, weak_self_, 0, false);
  // Classic suppression at level 100 until the upgrade, which raises it to 120.
  processor_->SetAnsLevel(100);
  processor_->SetFarFieldThreshold(0.0f);
  DENOISE_LOG(LOG_WARNING,
              "AI model not downloaded, triggering download: %d. Falling back to traditional "
              "ANS, will upgrade when ready.",
              model_id);
  return true;
}

void QKDenoiseProcessorImpl::OnModelFileCompleted(int32_t id, bool success,
                                                  bool /*is_local_cached*/,
                                                  const base::FilePath& /*model_dir*/,
                                                  const std::string& /*version*/) {
  if (!success) {
    DENOISE_LOG(LOG_WARNING, "model download failed, stay on traditional ANS, id=%d", id);
    return;
  }
  // A completion for the model of an earlier strategy is dropped; strategy_ is atomic because this
  // runs on the worker queue.
  if (id != StrategyModelFileId(strategy_.load()))
    return;
  DENOISE_LOG(LOG_INFO, "model downloaded, will upgrade to AI NS, id=%d", id);
  pending_upgrade_.store(true);
}

void QKDenoiseProcessorImpl::Process(int16_t* pcm, int32_t sample_rate, int32_t channels,
                                     int32_t samples_per_channel) {
  if (!processor_)
    return;
  // The path manager records the files on its own queue after the
  // completion; until then the mark stays and a later block upgrades.
  if (pending_upgrade_.load() && UpgradeToAiNs(StrategyModelFileId(strategy_.load())))
    pending_upgrade_.store(false);
  // Runs after any upgrade, so the block that triggered it already goes through the AI suppressor.
  ProcessBlock(pcm, sample_rate, channels, samples_per_channel);
}

void QKDenoiseProcessorImpl::ProcessBlock(int16_t* pcm, int32_t sample_rate, int32_t channels,
                                          int32_t samples_per_channel) {
  // The library takes only 20 ms blocks; others pass untouched and leave
  // nothing in it.
  if (pcm && sample_rate > 0 && samples_per_channel == sample_rate / 50)
    holds_audio_ = true;
  // Only stereo with data is downmixed; mono, other channel counts and null or empty blocks go to
  // the processor as given.
  if (channels != 2 || !pcm || samples_per_channel <= 0) {
    processor_->Process(pcm, sample_rate, channels, samples_per_channel, 1);
    return;
  }
  std::vector<int16_t> mono(static_cast<size_t>(samples_per_channel));
  for (size_t i = 0; i < mono.size(); ++i)
    mono[i] = static_cast<int16_t>((pcm[2 * i] + pcm[2 * i + 1]) / 2);
  processor_->Process(mono.data(), sample_rate, 1, samples_per_channel, 1);
  for (size_t i = 0; i < mono.size(); ++i) {
    pcm[2 * i] = mono[i];
    pcm[2 * i + 1] = mono[i];
  }
}

int32_t QKDenoiseProcessorImpl::DelaySamples(int32_t sample_rate) const {
  // Strategy 0 gives no lag even while a processor exists; with no AI model applied, the classic
  // row of the table is used.
  if (!processor_ || strategy_.load() == 0)
    return 0;
  for (const SuppressorDelays& delays : kSuppressorDelays) {
    if (delays.ai_model_id != ai_model_id_)
      continue;
    for (size_t i = 0; i < std::size(kDelayRates); ++i) {
      if (kDelayRates[i] == sample_rate)
        return delays.samples[i];
    }
  }
  return 0;
}

std::vector<int16_t> QKDenoiseProcessorImpl::Flush(int32_t sample_rate, int32_t channels) {
  const int32_t delay = DelaySamples(sample_rate);
  if (!holds_audio_ || delay <= 0 || channels < 1)
    return {};
  // Whole 20 ms blocks are needed; for example the DF2 meeting lag of 3498 at 48000 Hz takes (3498
  // + 959) / 960 = 4 blocks of 960 samples.
  const int32_t block = sample_rate / 50;
  const size_t blocks = static_cast<size_t>((delay + block - 1) / block);
  std::vector<int16_t> held(blocks * static_cast<size_t>(block * channels), 0);
  // Each silent block is itself a 20 ms block and sets holds_audio_ again, which is why it is
  // cleared only after this loop.
  for (size_t i = 0; i < blocks; ++i)
    ProcessBlock(held.data() + i * static_cast<size_t>(block * channels), sample_rate, channels,
                 block);
  // Keeps the first delay samples per channel, the input still held; the rest of the output is
  // processed silence.
  held.resize(static_cast<size_t>(delay) * static_cast<size_t>(channels));
  holds_audio_ = false;
  return held;
}

bool QKDenoiseProcessorImpl::UpgradeToAiNs(int32_t model_id) {
  if (!processor_ || !path_manager_->IsModelReady(model_id))
    return false;
  const RuvoModelPaths paths = path_manager_->GetModelPaths(model_id);
  // An entry without a weight file (a failed or incomplete package) never
  // changes: the classic suppressor stays.
  if (paths.second.empty())
    return true;
  // Recording the Ruvo id makes DelaySamples use the AI row from now on; an id absent from the
  // table makes it return 0.
  const int32_t ruvo_model_id = RuvoAiModelPathManager::AinsRuvoModelId(model_id);
  DENOISE_LOG(LOG_INFO,
              "upgraded to AI NS: strategy=%d model_file_id=%d ruvo_model_id=%d proto=%s "
              "model=%s",
              strategy_.load(), model_id, ruvo_model_id, paths.first.c_str(),
              paths.second.c_str());
  processor_->SetModel(ruvo_model_id, paths.second.c_str(), paths.first.c_str());
  processor_->SetAnsLevel(120);
  ai_model_id_ = ruvo_model_id;
  processor_->SetFarFieldThreshold(0.0f);
  return true;
}

void QKDenoiseProcessorImpl::OnAiecProcessTime(float /*ms*/) {}
void QKDenoiseProcessorImpl::OnAiecDowngrade() {}
void QKDenoiseProcessorImpl::OnInferenceErrorDowngrade() {}
void QKDenoiseProcessorImpl::OnReservedEvent() {}
void QKDenoiseProcessorImpl::OnProcessTimeout(int /*timeout_count*/, int /*window_count*/,
                                              int64_t /*window_sum_ms*/) {}
void QKDenoiseProcessorImpl::OnAdaptiveAnsScene(int /*scene_code*/) {}
void QKDenoiseProcessorImpl::OnKwsTriggered() {}

QKDenoiseProcessor::QKDenoiseProcessor() : QKDenoiseProcessor(QKDenoiseProcessorOptions()) {}

QKDenoiseProcessor::QKDenoiseProcessor(QKDenoiseProcessorOptions options)
    : impl_(QKDenoiseProcessorImpl::Create(std::move(options))) {}

QKDenoiseProcessor::~QKDenoiseProcessor() = default;

bool QKDenoiseProcessor::SetStrategy(int32_t strategy, int32_t sample_rate, int32_t channels) {
  return impl_->SetStrategy(strategy, sample_rate, channels);
}

void QKDenoiseProcessor::Process(int16_t* pcm, int32_t sample_rate, int32_t channels,
                                 int32_t samples_per_channel) {
  impl_->Process(pcm, sample_rate, channels, samples_per_channel);
}

int32_t QKDenoiseProcessor::DelaySamples(int32_t sample_rate) const {
  return impl_->DelaySamples(sample_rate);
}

std::vector<int16_t> QKDenoiseProcessor::Flush(int32_t sample_rate, int32_t channels) {
  return impl_->Flush(sample_rate, channels);
}

void* QKDenoiseProcessor::CreateNnEngine() {
  // release() gives up the unique_ptr, so the object outlives this call and the processor receives
  // it as a raw pointer.
  return InferenceImpl::Create().release();
}

}  // namespace tamrel
