#include "ruvo_wrapper/ruvo_wrapper.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "src/common/ruvo_log.h"

namespace {

// The path buffers hold at most this many characters and a terminator.
constexpr size_t kRuvoPathBufferSize = 2048;

// Process-wide values, shared by all instances.
std::atomic<float> g_ruvo_last_delay_ms{0.0f};
std::atomic<float> g_ruvo_last_agc_gain_db{0.0f};
std::atomic<RuvoWrapperLogCallback> g_ruvo_wrapper_log_callback{nullptr};

// The live instances in creation order, for the library's log lines. Made
// once and never destroyed: threads of the host may log during exit.
struct RuvoProcessorLogRoute {
  std::mutex mutex;
  std::condition_variable delivered;
  std::vector<RuvoProcessor*> live;
};

RuvoProcessorLogRoute& TheRuvoProcessorLogRoute() {
  static auto* route = new RuvoProcessorLogRoute;
  return *route;
}

void ForwardToRuvoWrapperLogCallback(int level, const char* text) {
  const RuvoWrapperLogCallback callback = g_ruvo_wrapper_log_callback.load();
  if (callback)
    callback(nullptr, level, text);
}

// Echo-cancellation level to the library's NLP level (-1 off).
int RuvoNlpLevelOfAecLevel(int level) {
  switch (level) {
    case 40:
      return 0;
    case 60:
    case 80:
      return 1;
    case 100:
      return 2;
    case 120:
      return 3;
    default:
      return -1;
  }
}

// Noise-suppression level to the library's classic code (-1 off).
int RuvoAnsCodeOfAnsLevel(int level) {
  switch (level) {
    case 10:
    case 20:
      return 1;
    case 40:
    case 60:
      return 2;
    case 80:
    case 100:
      return 3;
    default:
      return -1;
  }
}

// Gain-control level to the library's preset (-1 off).
int RuvoAgcCodeOfAgcLevel(int level) {
  switch (level) {
    case 120:
      return 2;
    case 100:
      return 1;
    case 0:
      return -1;
    default:
      return 0;
  }
}

bool HasRuvoPath(const std::unique_ptr<char[]>& buffer) {
  return buffer && buffer[0] != '\0';
}

const char* RuvoPathOrEmpty(const std::unique_ptr<char[]>& buffer) {
  return buffer ? buffer.get() : "";
}

void CopyRuvoPath(char* buffer, const char* path) {
  if (!path)
    return;
  strncpy(buffer, path, kRuvoPathBufferSize - 1);
  buffer[kRuvoPathBufferSize - 1] = '\0';
}

// The pair of the filter record that an AI echo-cancellation id fills; NULL
// for other ids.
void** RuvoAiecPairOf(RuvoAiFilterObjects& objects, RuvoModelId model_id) {
  switch (model_id) {
    case kRuvoModelAiEchoCancellationLargeHIFI:
      return objects.aiec_95m_amdf;
    case kRuvoModelAiEchoCancellationLargeKTV:
    case kRuvoModelAiEchoCancellationAsr:
      return objects.aiec_95m_mdf;
    case kRuvoModelAiEchoCancellationLargeKTV32K:
      return objects.aiec_105m_mdf;
    case kRuvoModelAiEchoCancellationIccrnKTV32K:
      return objects.aiec_80m_smdf;
    case kRuvoModelAiEchoCancellationIccrnSpeech32K:
      return objects.aiec_80m_mdf;
    case kRuvoModelAiEchoCancellationIccrnSpeech32KLarge:
    case kRuvoModelAiEchoCancellationIccrnSpeech32KLargeNs:
      return objects.aiec_140m_mdf;
    default:
      return nullptr;
  }
}

// One new object per channel core, core 0 first.
void FillRuvoFilterPair(void** pair, RuvoAiFilterCreator creator,
                        RuvoNnEngineFactory engine_factory) {
  pair[0] = creator(engine_factory);
  pair[1] = creator(engine_factory);
}

}  // namespace

RuvoProcessor::RuvoProcessor(bool use_32k, int linear_filter_type, bool low_power_delay,
                             RuvoNnEngineFactory engine_factory)
    : use_32k_process_(use_32k),
      linear_filter_type_(linear_filter_type),
      use_low_power_delay_(low_power_delay),
      engine_factory_(engine_factory) {}

RuvoProcessor::~RuvoProcessor() {
  LeaveLogRoute();
  if (handle_) {
    RuvoEnhanceStatus status;
    memset(&status, 0xff, sizeof(status));
    RuvoAudioEnhance_GetConfig(handle_.get(), RUVO_ENHANCE_REQUEST_STATUS, &status);
    // The all-one pattern left in place reads as NaN: nothing was written.
    if (isfinite(status.agc_gain_db))
      g_ruvo_last_agc_gain_db.store(status.agc_gain_db);
  }
}

void RuvoProcessor::CreateRuvoProcessor() {
  const RuvoLogDelegateConfig delegate = {&RuvoProcessor::DeliverLibraryLogLine,
                                          &TheRuvoProcessorLogRoute()};
  RuvoAudioEnhance_SetConfig(nullptr, RUVO_ENHANCE_REQUEST_LOG_DELEGATE, &delegate);
  RuvoAudioEnhance* handle =
      RuvoAudioEnhance_Create(use_32k_process_, linear_filter_type_, use_low_power_delay_);
  if (!handle) {
    RUVO_LOG(RUVO_LOG_ORDINARY, "create ruvo processor failed.");
    return;
  }
  const RuvoDelayConfig delay = {g_ruvo_last_delay_ms.load(), -1.0f};
  RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_DELAY, &delay);
  const RuvoAivadConfig aivad = {0, 0, nullptr, nullptr};
  RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_AIVAD, &aivad);
  handle_.reset(handle, RuvoAudioEnhance_Free);
  RUVO_LOG(RUVO_LOG_ORDINARY,
           "create ruvo processor: %p, use 32k: %d, filter type: %d, use low power delay "
           "estimation: %d",
           static_cast<void*>(handle), use_32k_process_ ? 1 : 0, linear_filter_type_,
           use_low_power_delay_ ? 1 : 0);
}

void RuvoProcessor::Process(int16_t* /*pcm*/, int /*sample_rate*/, int /*channels*/,
                            int /*samples_per_channel*/, int /*core_flag*/) {
  // The frame path, with its statistics and fallback, is still to come.
}

void RuvoProcessor::PushFarend(const int16_t* pcm, int sample_rate, int channels,
                               int samples_per_channel) {
  if (pcm && handle_ && aec_level_.load() != 0)
    RuvoAudioEnhance_PushFarend(handle_.get(), pcm, sample_rate, channels, samples_per_channel);
}

void RuvoProcessor::ResetAecAnsState(bool reset_delay) {
  if (handle_)
    RuvoAudioEnhance_ResetAecAnsState(handle_.get(), reset_delay ? 1 : 0);
}

void RuvoProcessor::SetAecLevel(int level) {
  if (level != aec_level_.load())
    SetAecLevelToProcessor(level, soundcard_mode_, enable_aec_beginning_mute_);
  aec_level_.store(level);
}

void RuvoProcessor::SetAnsLevel(int level) {
  if (level != ans_level_.load()) {
    SetAnsLevelToProcessor(level, adaptive_ans_mode_, enable_ains_weak_suppress_,
                           far_field_threshold_);
  }
  ans_level_.store(level);
}

void RuvoProcessor::SetAgcLevel(int level) {
  if (level != agc_level_ && handle_)
    SetAgcLevelToProcessor(level, agc_mode_);
  agc_level_ = level;
}

void RuvoProcessor::SetMusicDetectMode(int mode) {
  if (mode != asd_mode_ && handle_ && model_id_ == kRuvoModelAiMusicDetect)
    SendMusicDetectConfig(mode);
  asd_mode_ = mode;
}

void RuvoProcessor::SetKwsMode(int mode) {
  if (mode != kws_mode_ && handle_ && IsRuvoKwsModelId(model_id_))
    SendKwsConfig(mode);
  kws_mode_ = mode;
}

void RuvoProcessor::SetAiecFilterCreator(RuvoModelId model_id, RuvoAiFilterCreator creator) {
  if (!creator || !handle_)
    return;
  RuvoAiFilterObjects objects = {};
  if (void** pair = RuvoAiecPairOf(objects, model_id))
    FillRuvoFilterPair(pair, creator, engine_factory_);
  SendAiFilterObjects(objects);
  SetAecLevelToProcessor(aec_level_.load(), soundcard_mode_, enable_aec_beginning_mute_);
}

void RuvoProcessor::SetAinsDccrnFilterCreator(RuvoAiFilterCreator creator) {
  SetAinsPairCreator(&RuvoAiFilterObjects::ains_dccrn, creator);
}

void RuvoProcessor::SetAinsPercepnetFilterCreator(RuvoAiFilterCreator creator) {
  SetAinsPairCreator(&RuvoAiFilterObjects::ains_percepnet, creator);
}

void RuvoProcessor::SetAinsDf2AsrFilterCreator(RuvoAiFilterCreator creator) {
  SetAinsPairCreator(&RuvoAiFilterObjects::ains_df2_asr, creator);
}

void RuvoProcessor::SetAinsDf2MeetingFilterCreator(RuvoAiFilterCreator creator) {
  SetAinsPairCreator(&RuvoAiFilterObjects::ains_df2_meeting, creator);
}

void RuvoProcessor::SetAinsPairCreator(void* (RuvoAiFilterObjects::*pair)[2],
                                       RuvoAiFilterCreator creator) {
  if (!creator || !handle_)
    return;
  RuvoAiFilterObjects objects = {};
  FillRuvoFilterPair(objects.*pair, creator, engine_factory_);
  SendAiFilterObjects(objects);
  SetAnsLevelToProcessor(ans_level_.load(), adaptive_ans_mode_, enable_ains_weak_suppress_,
                         far_field_threshold_);
}

void RuvoProcessor::SetAivadFilterCreator(RuvoAiFilterCreator creator) {
  if (!creator || !handle_)
    return;
  RuvoAiFilterObjects objects = {};
  objects.aivad2 = creator(engine_factory_);
  SendAiFilterObjects(objects);
}

void RuvoProcessor::SetMusicDetectFilterCreator(RuvoAiFilterCreator creator) {
  if (!creator || !handle_)
    return;
  RuvoAiFilterObjects objects = {};
  objects.ai_music_detect = creator(engine_factory_);
  SendAiFilterObjects(objects);
  if (model_id_ == kRuvoModelAiMusicDetect)
    SendMusicDetectConfig(asd_mode_);
}

void RuvoProcessor::SetKwsFilterCreator(int kws_argument, RuvoAiKwsFilterCreator creator) {
  if (!creator || !handle_)
    return;
  RuvoAiFilterObjects objects = {};
  objects.kws = creator(engine_factory_, kws_argument);
  SendAiFilterObjects(objects);
  if (IsRuvoKwsModelId(model_id_))
    SendKwsConfig(kws_mode_);
}

void RuvoProcessor::SetEnableAecBeginningMute(bool enable) {
  if (enable != enable_aec_beginning_mute_)
    SetAecLevelToProcessor(aec_level_.load(), soundcard_mode_, enable);
  enable_aec_beginning_mute_ = enable;
}

void RuvoProcessor::SetSoundcardMode(int mode) {
  if (mode != soundcard_mode_)
    SetAecLevelToProcessor(aec_level_.load(), mode, enable_aec_beginning_mute_);
  soundcard_mode_ = mode;
}

void RuvoProcessor::SetAdaptiveAnsMode(int mode) {
  if (mode != adaptive_ans_mode_) {
    SetAnsLevelToProcessor(ans_level_.load(), mode, enable_ains_weak_suppress_,
                           far_field_threshold_);
  }
  adaptive_ans_mode_ = mode;
}

void RuvoProcessor::SetAgcMode(int mode) {
  if (mode != agc_mode_ && handle_)
    SetAgcLevelToProcessor(agc_level_, mode);
  agc_mode_ = mode;
}

void RuvoProcessor::SetFarFieldThreshold(float threshold) {
  if (fabsf(threshold - far_field_threshold_) < 1e-6f)
    return;
  SetAnsLevelToProcessor(ans_level_.load(), adaptive_ans_mode_, enable_ains_weak_suppress_,
                         threshold);
  far_field_threshold_ = threshold;
}

void RuvoProcessor::SetAinsWeakSuppress(bool enable) {
  if (enable != enable_ains_weak_suppress_)
    SetAnsLevelToProcessor(ans_level_.load(), adaptive_ans_mode_, enable, far_field_threshold_);
  enable_ains_weak_suppress_ = enable;
}

void RuvoProcessor::SetModel(RuvoModelId model_id, const char* model_path,
                             const char* proto_path) {
  if (!model_file_path_ || !proto_file_path_) {
    model_file_path_ = std::make_unique<char[]>(kRuvoPathBufferSize);
    proto_file_path_ = std::make_unique<char[]>(kRuvoPathBufferSize);
  }
  model_id_ = model_id;
  CopyRuvoPath(model_file_path_.get(), model_path);
  CopyRuvoPath(proto_file_path_.get(), proto_path);

  if (ans_level_.load() == 120 && IsRuvoAinsModelId(model_id)) {
    SetAnsLevelToProcessor(120, adaptive_ans_mode_, enable_ains_weak_suppress_,
                           far_field_threshold_);
  } else if (aec_level_.load() == 120 && IsRuvoAiecModelId(model_id)) {
    SetAecLevelToProcessor(120, soundcard_mode_, enable_aec_beginning_mute_);
  } else if ((asd_mode_ == 0 || asd_mode_ == 1) && model_id == kRuvoModelAiMusicDetect &&
             handle_) {
    SendMusicDetectConfig(asd_mode_);
  } else if (kws_mode_ != -1 && IsRuvoKwsModelId(model_id) && handle_) {
    SendKwsConfig(kws_mode_);
  }
}

float RuvoProcessor::GetLastDelay() {
  return g_ruvo_last_delay_ms.load();
}

RuvoEnhanceStatus RuvoProcessor::GetStatus() {
  return status_;
}

float RuvoProcessor::GetMusicDetectResult() {
  return status_.music_probability;
}

void RuvoProcessor::SetObserver(RuvoProcessorObserver* observer) {
  observer_ = observer;
}

void RuvoProcessor::SetAecLevelToProcessor(int level, int soundcard_mode, bool beginning_mute) {
  if (!handle_)
    return;
  if (level == 120 && !IsRuvoAiecModelId(model_id_)) {
    RUVO_LOG(RUVO_LOG_ORDINARY, "AIEC model id %d is invalid for aec_level 120AI, downgrade to 60",
             model_id_);
    level = 60;
  }
  RuvoAecConfig config = {};
  config.aec_enable = level > 0 ? 1 : 0;
  config.aec_nlp_level = RuvoNlpLevelOfAecLevel(level);
  config.soundcard_mode = soundcard_mode;
  config.convergence_mute_enable = beginning_mute ? 1 : 0;
  config.model_file_path = "";
  config.proto_file_path = "";
  config.aiec_version = 2;
  if (level == 120) {
    config.model_file_path = RuvoPathOrEmpty(model_file_path_);
    config.proto_file_path = RuvoPathOrEmpty(proto_file_path_);
    config.aiec_version = RuvoAiecVersionOfModelId(model_id_);
    inference_error_count_.store(0);
    if (!HasRuvoPath(model_file_path_) || !HasRuvoPath(proto_file_path_))
      config.aec_nlp_level = 1;
  }
  RuvoAudioEnhance_SetConfig(handle_.get(), RUVO_ENHANCE_REQUEST_AEC, &config);
  status_print_pending_ = true;
  RUVO_LOG(RUVO_LOG_ORDINARY,
           "Set aec level: %d, nlp level: %d, soundcard mode: %d, enable aec beginning mute: %d, "
           "proto_file_path: %s, model_file_path: %s, aiec_version: %d",
           level, config.aec_nlp_level, soundcard_mode, config.convergence_mute_enable,
           config.proto_file_path, config.model_file_path, config.aiec_version);
}

void RuvoProcessor::SetAnsLevelToProcessor(int level, int adaptive_ans_mode, bool weak_suppress,
                                           float far_field_threshold) {
  if (!handle_)
    return;
  if (level == 120 && !IsRuvoAinsModelId(model_id_)) {
    RUVO_LOG(RUVO_LOG_ORDINARY, "AINS model id %d is invalid for ans_level 120AI, downgrade to 80",
             model_id_);
    level = 80;
  }
  RuvoAnsConfig config = {};
  config.ans_level = RuvoAnsCodeOfAnsLevel(level);
  config.adaptive_ans_mode = adaptive_ans_mode;
  const bool with_paths = adaptive_ans_mode == 0 || level == 120;
  config.model_file_path = with_paths ? RuvoPathOrEmpty(model_file_path_) : "";
  config.proto_file_path = with_paths ? RuvoPathOrEmpty(proto_file_path_) : "";
  config.ains_farfield_threshold = -1.0f;
  config.ains_weak_suppress = weak_suppress ? 1 : 0;
  if (level == 120) {
    config.ans_level = RuvoAnsCodeOfModelId(model_id_);
    config.ains_farfield_threshold = far_field_threshold;
    inference_error_count_.store(0);
    // One of the two files is enough for the AI suppressors.
    if (!HasRuvoPath(model_file_path_) && !HasRuvoPath(proto_file_path_))
      config.ans_level = 3;
  }
  RuvoAudioEnhance_SetConfig(handle_.get(), RUVO_ENHANCE_REQUEST_ANS, &config);
  status_print_pending_ = true;
  RUVO_LOG(RUVO_LOG_ORDINARY,
           "Set ans level: %d, adaptive ans mode: %d, proto_file_path: %s, model_file_path: %s, "
           "far field threshold: %f, weak suppress: %d",
           level, adaptive_ans_mode, config.proto_file_path, config.model_file_path,
           static_cast<double>(config.ains_farfield_threshold), config.ains_weak_suppress);
}

void RuvoProcessor::SetAgcLevelToProcessor(int level, int mode) {
  if (!handle_)
    return;
  const RuvoAgcConfig config = {RuvoAgcCodeOfAgcLevel(level), mode,
                                g_ruvo_last_agc_gain_db.load()};
  RuvoAudioEnhance_SetConfig(handle_.get(), RUVO_ENHANCE_REQUEST_AGC, &config);
  status_print_pending_ = true;
  RUVO_LOG(RUVO_LOG_ORDINARY, "Set agc level: %d, agc mode: %d, agc gain: %f", level, mode,
           static_cast<double>(config.gain));
}

void RuvoProcessor::SendMusicDetectConfig(int mode) {
  const bool on = mode == 0 || mode == 1;
  const RuvoMusicDetectConfig config = {mode, on ? model_file_path_.get() : nullptr,
                                        on ? proto_file_path_.get() : nullptr};
  RuvoAudioEnhance_SetConfig(handle_.get(), RUVO_ENHANCE_REQUEST_MUSIC_DETECT, &config);
  status_print_pending_ = true;
}

void RuvoProcessor::SendKwsConfig(int mode) {
  const bool on = mode != -1;
  const RuvoKwsConfig config = {mode, on ? RuvoPathOrEmpty(model_file_path_) : "",
                                on ? RuvoPathOrEmpty(proto_file_path_) : ""};
  RuvoAudioEnhance_SetConfig(handle_.get(), RUVO_ENHANCE_REQUEST_KWS, &config);
  status_print_pending_ = true;
}

void RuvoProcessor::SendAiFilterObjects(const RuvoAiFilterObjects& objects) {
  RuvoAudioEnhance_SetConfig(handle_.get(), RUVO_ENHANCE_REQUEST_AI_FILTERS, &objects);
}

void RuvoProcessor::DeliverLibraryLogLine(void* /*context*/, int level, const char* text) {
  RuvoProcessorLogRoute& route = TheRuvoProcessorLogRoute();
  RuvoProcessor* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(route.mutex);
    if (!route.live.empty()) {
      target = route.live.back();
      ++target->log_deliveries_;
    }
  }
  if (!target) {
    ForwardToRuvoWrapperLogCallback(level, text);
    return;
  }
  target->OnLibraryLog(level, text);
  std::lock_guard<std::mutex> lock(route.mutex);
  if (--target->log_deliveries_ == 0)
    route.delivered.notify_all();
}

void RuvoProcessor::EnterLogRoute() {
  RuvoProcessorLogRoute& route = TheRuvoProcessorLogRoute();
  std::lock_guard<std::mutex> lock(route.mutex);
  route.live.push_back(this);
}

void RuvoProcessor::LeaveLogRoute() {
  RuvoProcessorLogRoute& route = TheRuvoProcessorLogRoute();
  std::unique_lock<std::mutex> lock(route.mutex);
  route.live.erase(std::remove(route.live.begin(), route.live.end(), this), route.live.end());
  route.delivered.wait(lock, [this] { return log_deliveries_ == 0; });
}

void RuvoProcessor::OnLibraryLog(int level, const char* text) {
  // The AI filters' inference errors count towards the fallback to classic
  // processing while an AI level is asked for, and go no further.
  if (level == RUVO_LOG_INFERENCE_FAILED &&
      (aec_level_.load() == 120 || ans_level_.load() == 120)) {
    inference_error_count_.fetch_add(1);
    return;
  }
  ForwardToRuvoWrapperLogCallback(level, text);
}

RuvoProcessor* CreateRuvoProcessorInstance(bool use_32k, int linear_filter_type,
                                           bool low_power_delay,
                                           RuvoNnEngineFactory engine_factory) {
  auto* processor = new RuvoProcessor(use_32k, linear_filter_type, low_power_delay, engine_factory);
  processor->EnterLogRoute();
  processor->CreateRuvoProcessor();
  return processor;
}

void DestroyRuvoProcessorInstance(RuvoProcessor* processor) {
  delete processor;
}

void SetRuvoWrapperLogCallback(RuvoWrapperLogCallback callback) {
  g_ruvo_wrapper_log_callback.store(callback);
}
