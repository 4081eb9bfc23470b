/*
 * Wraps one signal-processing library handle per RuvoProcessor, turning stored settings into the
 * library's configuration requests and running each audio frame through it. Setters keep their
 * value in a field and, only when it changed, push a full config via the *ToProcessor and Send*
 * helpers, which act only once a handle exists. Process runs the frame, then reads back status and
 * delay and drives the downgrade, timing, keyword, status-print and scene bookkeeping from a
 * shared frame counter. Library log lines enter through one process-wide delegate and go to the
 * newest live instance, whose destructor waits for lines still being delivered. A few atomics
 * carry the delay estimate, gain-control gain and timeout count across instances.
 */
#include "ruvo_wrapper/ruvo_wrapper.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/time/time.h"
#include "src/common/ruvo_log.h"

namespace {

// The path buffers hold at most this many characters and a terminator.
constexpr size_t kRuvoPathBufferSize = 2048;

// Process-wide values, shared by all instances.
std::atomic<float> g_ruvo_last_delay_ms{0.0f};
// Written by a destructor when the library reports a finite gain, and read by
// SetAgcLevelToProcessor to seed the gain of later gain-control configs; 0 until then.
std::atomic<float> g_ruvo_last_agc_gain_db{0.0f};
// Atomic because library log lines may read it on any thread while the host replaces it.
std::atomic<RuvoWrapperLogCallback> g_ruvo_wrapper_log_callback{nullptr};
// Runs of six overlong processing windows, over all instances; only grows.
// From 2 on every instance falls back to classic processing.
std::atomic<int> g_ruvo_process_continuous_timeout_count{0};

// Frames per timing window (2 s), per status check and per scene decision.
constexpr uint64_t kRuvoTimingWindowFrames = 100;
// At 20 ms per frame this is one status check per second.
constexpr uint64_t kRuvoStatusPeriodFrames = 50;
// At 20 ms per frame, one scene decision per 30 s of processed frames.
constexpr uint64_t kRuvoScenePeriodFrames = 1500;
// A window this long (95 % of its 2 s) is overlong.
constexpr int64_t kRuvoOverlongWindowMs = 1900;
// Six overlong windows in a row, 12 s of frames, make one timeout.
constexpr int kRuvoOverlongWindowsPerTimeout = 6;
// Once the shared count reaches this, timing stops for every instance and
// DowngradeToClassic3AIfNeeded lowers AI levels.
constexpr int kRuvoTimeoutsForFallback = 2;
// More inference errors than this make an instance fall back.
constexpr int kRuvoInferenceErrorLimit = 10;

// A level reading in dB that the library really measured.
bool IsValidRuvoLevelDb(float level_db) {
  // Both bounds are excluded: -40 counts, while 0.0 or -95 is left out of the scene sums.
  return level_db < 0.0f && level_db > -90.3f;
}

// The live instances in creation order, for the library's log lines. Made
// once and never destroyed: threads of the host may log during exit.
struct RuvoProcessorLogRoute {
  // Guards live and every instance's log_deliveries_.
  std::mutex mutex;
  // Wakes a destructor waiting in LeaveLogRoute for in-flight lines to finish.
  std::condition_variable delivered;
  std::vector<RuvoProcessor*> live;
};

RuvoProcessorLogRoute& TheRuvoProcessorLogRoute() {
  // Function-local static initialisation is thread-safe, so concurrent first loggers get one
  // route.
  static auto* route = new RuvoProcessorLogRoute;
  return *route;
}

// Lines with no live instance, or not swallowed by OnLibraryLog, end here; a NULL callback drops
// them.
void ForwardToRuvoWrapperLogCallback(int level, const char* text) {
  const RuvoWrapperLogCallback callback = g_ruvo_wrapper_log_callback.load();
  if (callback)
    callback(nullptr, level, text);
}

// Echo-cancellation level to the library's NLP level (-1 off).
int RuvoNlpLevelOfAecLevel(int level) {
  // Several levels share one NLP level: 60 and 80 both give 1. Level 0 and unknown levels give -1,
  // matching aec_enable 0 for level 0.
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
  // Pairs of levels share a code (40 and 60 give 2); 0 and 120 give -1 here, and
  // SetAnsLevelToProcessor replaces the code for 120.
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
  // Any level not listed, such as 50, turns gain control on at preset 0; only 0 turns it off.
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

// False before SetModel allocated the buffer and also when it holds an empty path.
bool HasRuvoPath(const std::unique_ptr<char[]>& buffer) {
  return buffer && buffer[0] != '\0';
}

// Before SetModel the buffers are unallocated, so configs receive an empty string instead of NULL.
const char* RuvoPathOrEmpty(const std::unique_ptr<char[]>& buffer) {
  return buffer ? buffer.get() : "";
}

void CopyRuvoPath(char* buffer, const char* path) {
  // A NULL path keeps whatever the buffer held before.
  if (!path)
    return;
  // strncpy leaves no terminator when the path has 2047 or more characters, so the last byte is
  // set by hand; a 3000-character path keeps its first 2047.
  strncpy(buffer, path, kRuvoPathBufferSize - 1);
  buffer[kRuvoPathBufferSize - 1] = '\0';
}

// The pair of the filter record that an AI echo-cancellation id fills; NULL
// for other ids.
void** RuvoAiecPairOf(RuvoAiFilterObjects& objects, RuvoModelId model_id) {
  // Some ids share a pair: KTV and ASR fill the same one, as do the two large speech ids.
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
  // Two separate calls, so each channel core gets its own filter object.
  pair[0] = creator(engine_factory);
  pair[1] = creator(engine_factory);
}

}  // namespace

// Stores only the creation settings; the handle is made by CreateRuvoProcessor afterwards.
RuvoProcessor::RuvoProcessor(bool use_32k, int linear_filter_type, bool low_power_delay,
                             RuvoNnEngineFactory engine_factory)
    : use_32k_process_(use_32k),
      linear_filter_type_(linear_filter_type),
      use_low_power_delay_(low_power_delay),
      engine_factory_(engine_factory) {}

RuvoProcessor::~RuvoProcessor() {
  // Leaves the route first and waits for lines in flight, so no log line reaches members being
  // destroyed; handle_ is freed after this body.
  LeaveLogRoute();
  if (handle_) {
    RuvoEnhanceStatus status;
    // Fills the struct with all-one bytes so an unwritten float reads as NaN.
    memset(&status, 0xff, sizeof(status));
    RuvoAudioEnhance_GetConfig(handle_.get(), RUVO_ENHANCE_REQUEST_STATUS, &status);
    // The all-one pattern left in place reads as NaN: nothing was written.
    if (isfinite(status.agc_gain_db))
      g_ruvo_last_agc_gain_db.store(status.agc_gain_db);
  }
}

void RuvoProcessor::CreateRuvoProcessor() {
  // The delegate is sent with a NULL handle as a process-wide setting, again on each creation; its
  // context is ignored by DeliverLibraryLogLine.
  const RuvoLogDelegateConfig delegate = {&RuvoProcessor::DeliverLibraryLogLine,
                                          &TheRuvoProcessorLogRoute()};
  RuvoAudioEnhance_SetConfig(nullptr, RUVO_ENHANCE_REQUEST_LOG_DELEGATE, &delegate);
  RuvoAudioEnhance* handle =
      RuvoAudioEnhance_Create(use_32k_process_, linear_filter_type_, use_low_power_delay_);
  // handle_ stays empty, and the setters and Process then test it before any library call.
  if (!handle) {
    RUVO_LOG(RUVO_LOG_ORDINARY, "create ruvo processor failed.");
    return;
  }
  // Seeds the new handle with the last confident delay estimate from any instance.
  const RuvoDelayConfig delay = {g_ruvo_last_delay_ms.load(), -1.0f};
  RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_DELAY, &delay);
  const RuvoAivadConfig aivad = {0, 0, nullptr, nullptr};
  RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_AIVAD, &aivad);
  // handle_ is set only after configuration; its deleter frees the library object when the last
  // owner goes.
  handle_.reset(handle, RuvoAudioEnhance_Free);
  RUVO_LOG(RUVO_LOG_ORDINARY,
           "create ruvo processor: %p, use 32k: %d, filter type: %d, use low power delay "
           "estimation: %d",
           static_cast<void*>(handle), use_32k_process_ ? 1 : 0, linear_filter_type_,
           use_low_power_delay_ ? 1 : 0);
}

void RuvoProcessor::Process(int16_t* pcm, int sample_rate, int channels, int samples_per_channel,
                            int core_flag) {
  // Such frames are neither processed nor counted.
  if (!pcm || samples_per_channel == 0 || !handle_)
    return;
  // With every stage off the frame passes untouched and uncounted, so windows and periods advance
  // only on processed frames. Music detection alone does not keep processing on.
  if (aec_level_.load() == 0 && ans_level_.load() == 0 && agc_level_ == 0 && kws_mode_ == -1)
    return;
  const base::TimeTicks start = base::TimeTicks::Now();
  // Counted first, so the first frame is number 1 and the 50-, 100- and 1500-frame checks fire on
  // exact multiples.
  ++frame_count_;
  // Runs before processing, so a frame that triggers fallback is already processed at the classic
  // levels.
  DowngradeToClassic3AIfNeeded();

  RuvoAudioEnhance* handle = handle_.get();
  // Inverted mapping: core_flag 0 sends 1, any other value sends 0.
  const RuvoMonoCoreConfig core = {core_flag == 0 ? 1 : 0};
  RuvoAudioEnhance_SetConfig(handle, RUVO_ENHANCE_REQUEST_MONO_CORE, &core);
  RuvoAudioEnhance_Process(handle, pcm, sample_rate, channels, samples_per_channel);

  // Overwritten every processed frame; the keyword, scene and GetStatus readers see the latest
  // frame only.
  RuvoAudioEnhance_GetConfig(handle, RUVO_ENHANCE_REQUEST_STATUS, &status_);
  RuvoDelayConfig delay = {0.0f, 0.0f};
  // Zeroed first, so a delay that is not read back has confidence 0 and is not stored.
  RuvoAudioEnhance_GetConfig(handle, RUVO_ENHANCE_REQUEST_DELAY, &delay);
  // An estimate the library is not sure of stays out of the next instance.
  if (delay.delay_confidence >= 0.1f)
    g_ruvo_last_delay_ms.store(delay.delay_ms);

  // Durations are truncated to whole milliseconds, so sub-millisecond frames add 0.
  if (g_ruvo_process_continuous_timeout_count.load() < kRuvoTimeoutsForFallback)
    StatisticProcessTime((base::TimeTicks::Now() - start).InMilliseconds());
  ReportAiecTimeAndKeyword();
  Print3aStatusIfNeeded();
  DetectAdaptiveAnsScene();
}

void RuvoProcessor::DowngradeToClassic3AIfNeeded() {
  const int old_aec = aec_level_.load();
  const int old_ans = ans_level_.load();
  const int old_mode = adaptive_ans_mode_;
  // Returns unless an AI stage is requested: echo at 120, noise at 120, or adaptive noise mode 0.
  if (old_aec != 120 && old_ans != 120 && old_mode != 0)
    return;
  const int errors = inference_error_count_.load();
  const bool too_many_errors = errors > kRuvoInferenceErrorLimit;
  // Fallback needs the shared timeout count at 2 or more, or at least 11 inference errors.
  if (g_ruvo_process_continuous_timeout_count.load() < kRuvoTimeoutsForFallback &&
      !too_many_errors) {
    return;
  }
  // Only the error cause is reported; the timeout cause was already reported by
  // StatisticProcessTime.
  if (too_many_errors && observer_)
    observer_->OnInferenceErrorDowngrade();
  // 120 becomes 60 for echo and 80 for noise, adaptive mode 0 becomes -1; other values stay. While
  // the shared timeout count stays at 2 or more, any later AI request is lowered again on the next
  // frame.
  const int new_aec = old_aec == 120 ? 60 : old_aec;
  const int new_ans = old_ans == 120 ? 80 : old_ans;
  const int new_mode = old_mode == 0 ? -1 : old_mode;
  RUVO_LOG(RUVO_LOG_ORDINARY,
           "downgrade to classic 3a, old aec level: %d, new aec level: %d, old ans level: %d, new "
           "ans level: %d, old adaptive ans mode: %d, new adaptive ans mode: %d, inference error "
           "count: %d",
           old_aec, new_aec, old_ans, new_ans, old_mode, new_mode, errors);
  // The error count stays: the next request for an AI level clears it.
  SetAecLevel(new_aec);
  SetAnsLevel(new_ans);
  SetAdaptiveAnsMode(new_mode);
}

void RuvoProcessor::StatisticProcessTime(int64_t frame_ms) {
  process_time_sum_ms_ += frame_ms;
  // Windows close on frame_count_ multiples of 100, which keep counting while timing is skipped.
  if (frame_count_ % kRuvoTimingWindowFrames != 0)
    return;
  const int64_t window_sum_ms = process_time_sum_ms_;
  // Integer average: a 1950 ms window gives 19 ms.
  two_seconds_avg_process_time_ = window_sum_ms / static_cast<int64_t>(kRuvoTimingWindowFrames);
  // One window under 1900 ms resets the run, so only six consecutive overlong windows count.
  timeout_window_count_ = window_sum_ms >= kRuvoOverlongWindowMs ? timeout_window_count_ + 1 : 0;
  process_time_sum_ms_ = 0;
  if (timeout_window_count_ < kRuvoOverlongWindowsPerTimeout)
    return;
  timeout_window_count_ = 0;
  // fetch_add returns the old value, so timeouts is the new shared count; several instances may
  // each add.
  const int timeouts = g_ruvo_process_continuous_timeout_count.fetch_add(1) + 1;
  if (observer_)
    observer_->OnProcessTimeout(timeouts, kRuvoOverlongWindowsPerTimeout, window_sum_ms);
  // Logs only from the fallback threshold on; earlier timeouts reach only the observer.
  if (timeouts >= kRuvoTimeoutsForFallback) {
    RUVO_LOG(RUVO_LOG_ORDINARY,
             "ruvo process timeout, two_seconds_avg_process_time_: %d, "
             "process_continuous_timeout_count_: %d",
             static_cast<int>(two_seconds_avg_process_time_), timeouts);
  }
}

void RuvoProcessor::ReportAiecTimeAndKeyword() {
  if (!aiec_time_reported_ && observer_) {
    // The larger of the two cores' times; the int cast truncates, so 0.9 ms is not reported.
    // Without an observer nothing is marked, so a later observer still gets the report.
    const float aiec_ms = std::max(status_.aiec_inference_ms[0], status_.aiec_inference_ms[1]);
    if (static_cast<int>(aiec_ms) > 0) {
      observer_->OnAiecProcessTime(aiec_ms);
      aiec_time_reported_ = true;
    }
  }
  if (kws_mode_ == -1)
    return;
  const float kws_result = status_.kws_score;
  // Fires on a rise from about 0 to about 1 only: 0 then 1 triggers once, while 0.5 then 1 or a
  // result held at 1 does not.
  if (observer_ && fabsf(last_kws_result_) < 1e-6f && fabsf(kws_result - 1.0f) < 1e-6f)
    observer_->OnKwsTriggered();
  last_kws_result_ = kws_result;
}

void RuvoProcessor::Print3aStatusIfNeeded() {
  // A change sets status_print_pending_, and the text is logged at the next multiple of 50 frames:
  // a change at frame 120 prints at 150, once.
  if (!handle_ || !status_print_pending_ || frame_count_ % kRuvoStatusPeriodFrames != 0)
    return;
  RuvoAecConfig aec = {};
  RuvoAnsConfig ans = {};
  RuvoAgcConfig agc = {};
  RuvoAudioEnhance_GetConfig(handle_.get(), RUVO_ENHANCE_REQUEST_AEC, &aec);
  RuvoAudioEnhance_GetConfig(handle_.get(), RUVO_ENHANCE_REQUEST_ANS, &ans);
  RuvoAudioEnhance_GetConfig(handle_.get(), RUVO_ENHANCE_REQUEST_AGC, &agc);
  std::ostringstream text;
  text << "Real-time dsp status: ruvo dsp version: " << RuvoAudioEnhance_GetVersion()
       << ", aec: " << aec.aec_enable << ", aec nlp level: " << aec.aec_nlp_level
       << ", ns: " << ans.ans_level << ", agc: " << agc.agc_level
       << "Ruvo dsp config, aec level: " << aec_level_.load() << ", agc level: " << agc_level_
       << ", ans level: " << ans_level_.load() << ", adaptive aec mode: " << soundcard_mode_
       << ", adaptive ans mode: " << adaptive_ans_mode_
       << ", use_32k_process: " << (use_32k_process_ ? 1 : 0)
       << ", linear_filter_type: " << linear_filter_type_
       << ", enable_aec_beginning_mute: " << (enable_aec_beginning_mute_ ? 1 : 0)
       << ", agc_mode: " << agc_mode_ << ", model_id: " << ModelIdToString(model_id_)
       << ", far_field_threshold: " << far_field_threshold_
       << ", enable_ains_weak_suppress: " << (enable_ains_weak_suppress_ ? 1 : 0)
       << ", asd_mode: " << asd_mode_ << ", kws_mode: " << kws_mode_;
  RUVO_LOG(RUVO_LOG_ORDINARY, "%s", text.str().c_str());
  status_print_pending_ = false;
}

void RuvoProcessor::DetectAdaptiveAnsScene() {
  // Scene statistics run only while adaptive noise mode is 0.
  if (adaptive_ans_mode_ != 0)
    return;
  // A frame counts as music when its probability is within 1e-5 of 1.
  if (fabsf(status_.music_probability - 1.0f) < 1e-5f)
    ++scene_music_frames_;
  // Each reading takes the lower of the two cores; out-of-range readings are kept out of both sum
  // and count.
  const float speech_db = std::min(status_.dccrn_reading_b[0], status_.dccrn_reading_b[1]);
  const float level_db = std::min(status_.noise_level[0], status_.noise_level[1]);
  const float noise_db = std::min(status_.dccrn_reading_a[0], status_.dccrn_reading_a[1]);
  if (IsValidRuvoLevelDb(speech_db)) {
    ++scene_speech_frames_;
    scene_speech_sum_ += speech_db;
  }
  if (IsValidRuvoLevelDb(level_db)) {
    ++scene_level_frames_;
    scene_level_sum_ += level_db;
  }
  if (IsValidRuvoLevelDb(noise_db)) {
    ++scene_noise_frames_;
    scene_noise_sum_ += noise_db;
  }
  // Sums keep growing until the next 1500-frame boundary.
  if (frame_count_ % kRuvoScenePeriodFrames != 0)
    return;

  // A reading with no valid frames has mean 0.
  const auto mean = [](float sum, int frames) { return frames > 0 ? sum / frames : 0.0f; };
  const float ratio_unit = 1.0f / static_cast<float>(kRuvoScenePeriodFrames);
  const float speech_mean = mean(scene_speech_sum_, scene_speech_frames_);
  const float level_mean = mean(scene_level_sum_, scene_level_frames_);
  const float noise_mean = mean(scene_noise_sum_, scene_noise_frames_);
  int scene;
  // Checked in order, ratios over all 1500 frames: 901 music frames give 0.6007 and scene 4;
  // otherwise 149 speech frames give 0.0993 and scene 5.
  if (static_cast<float>(scene_music_frames_) * ratio_unit > 0.6f) {
    scene = 4;  // music
  } else if (static_cast<float>(scene_speech_frames_) * ratio_unit < 0.1f) {
    scene = 5;  // pure noise
  } else if (noise_mean - level_mean >= 5.0f && level_db >= -60.0f) {
    scene = speech_mean - noise_mean < 10.0f ? 3 : 2;  // noisy or quiet outdoor
  } else {
    scene = speech_mean - level_mean < 25.0f ? 1 : 0;  // noisy or quiet indoor
  }
  if (observer_)
    observer_->OnAdaptiveAnsScene(scene);
  // Cleared even without an observer, so each decision covers only its own 1500 frames.
  scene_speech_frames_ = 0;
  scene_music_frames_ = 0;
  scene_level_frames_ = 0;
  scene_noise_frames_ = 0;
  scene_speech_sum_ = 0.0f;
  scene_level_sum_ = 0.0f;
  scene_noise_sum_ = 0.0f;
}

void RuvoProcessor::PushFarend(const int16_t* pcm, int sample_rate, int channels,
                               int samples_per_channel) {
  // Gated on the stored echo level, which can stay 120 while the library runs a lowered level.
  if (pcm && handle_ && aec_level_.load() != 0)
    RuvoAudioEnhance_PushFarend(handle_.get(), pcm, sample_rate, channels, samples_per_channel);
}

void RuvoProcessor::ResetAecAnsState(bool reset_delay) {
  if (handle_)
    RuvoAudioEnhance_ResetAecAnsState(handle_.get(), reset_delay ? 1 : 0);
}

void RuvoProcessor::SetAecLevel(int level) {
  // Sent only on change; the value is stored even with no handle, so it is applied later by other
  // config sends.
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
  // The handle is tested here as well because agc_level_ is read without it.
  if (level != agc_level_ && handle_)
    SetAgcLevelToProcessor(level, agc_mode_);
  agc_level_ = level;
}

void RuvoProcessor::SetMusicDetectMode(int mode) {
  // Otherwise only remembered, and SetModel sends it once the music-detection model arrives.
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
  // Without a handle the creator is never called.
  if (!creator || !handle_)
    return;
  // Zeroed, so only the filled pair is non-NULL in the record sent.
  RuvoAiFilterObjects objects = {};
  // An id with no pair still sends an empty record.
  if (void** pair = RuvoAiecPairOf(objects, model_id))
    FillRuvoFilterPair(pair, creator, engine_factory_);
  SendAiFilterObjects(objects);
  // Sends the echo config again at the stored level after the new filters.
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

// A pointer to a two-element array member; objects.*pair decays to the void** that
// FillRuvoFilterPair fills.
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
  // One object for both cores, unlike the pairs.
  objects.aivad2 = creator(engine_factory_);
  SendAiFilterObjects(objects);
}

void RuvoProcessor::SetMusicDetectFilterCreator(RuvoAiFilterCreator creator) {
  if (!creator || !handle_)
    return;
  RuvoAiFilterObjects objects = {};
  objects.ai_music_detect = creator(engine_factory_);
  SendAiFilterObjects(objects);
  // Resends the stored mode only when the current model is the music-detection one.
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
  // The new value is passed because the field is updated after the send.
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
  // Returns before storing, so a change below 1e-6 is neither sent nor kept.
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
  // make_unique<char[]> zero-fills, so paths passed as NULL on the first call read as empty.
  if (!model_file_path_ || !proto_file_path_) {
    model_file_path_ = std::make_unique<char[]>(kRuvoPathBufferSize);
    proto_file_path_ = std::make_unique<char[]>(kRuvoPathBufferSize);
  }
  model_id_ = model_id;
  CopyRuvoPath(model_file_path_.get(), model_path);
  CopyRuvoPath(proto_file_path_.get(), proto_path);

  // Only one stage receives the model per call, in this order: noise at 120, echo at 120, music
  // detection, keyword spotting.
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

// Process-wide, so it may come from another instance.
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
  // The lowered level applies to this send only; aec_level_ keeps 120.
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
  // Classic levels send empty paths and aiec_version 2.
  config.model_file_path = "";
  config.proto_file_path = "";
  config.aiec_version = 2;
  if (level == 120) {
    config.model_file_path = RuvoPathOrEmpty(model_file_path_);
    config.proto_file_path = RuvoPathOrEmpty(proto_file_path_);
    config.aiec_version = RuvoAiecVersionOfModelId(model_id_);
    // A new AI request starts the error count from zero.
    inference_error_count_.store(0);
    // With 120 the mapped NLP level is 3; a missing weights or graph file sends 1 instead.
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
  // The lowered 80 maps to code 3.
  if (level == 120 && !IsRuvoAinsModelId(model_id_)) {
    RUVO_LOG(RUVO_LOG_ORDINARY, "AINS model id %d is invalid for ans_level 120AI, downgrade to 80",
             model_id_);
    level = 80;
  }
  RuvoAnsConfig config = {};
  config.ans_level = RuvoAnsCodeOfAnsLevel(level);
  config.adaptive_ans_mode = adaptive_ans_mode;
  // Adaptive mode 0 also gets the model paths, even at classic levels.
  const bool with_paths = adaptive_ans_mode == 0 || level == 120;
  config.model_file_path = with_paths ? RuvoPathOrEmpty(model_file_path_) : "";
  config.proto_file_path = with_paths ? RuvoPathOrEmpty(proto_file_path_) : "";
  config.ains_farfield_threshold = -1.0f;
  config.ains_weak_suppress = weak_suppress ? 1 : 0;
  if (level == 120) {
    // The model id picks the AI code; with neither path set it falls back to 3, the code of levels
    // 80 and 100.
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
  // Gain starts from the last gain saved by a destroyed instance, 0 before any.
  const RuvoAgcConfig config = {RuvoAgcCodeOfAgcLevel(level), mode,
                                g_ruvo_last_agc_gain_db.load()};
  RuvoAudioEnhance_SetConfig(handle_.get(), RUVO_ENHANCE_REQUEST_AGC, &config);
  status_print_pending_ = true;
  RUVO_LOG(RUVO_LOG_ORDINARY, "Set agc level: %d, agc mode: %d, agc gain: %f", level, mode,
           static_cast<double>(config.gain));
}

void RuvoProcessor::SendMusicDetectConfig(int mode) {
  // Off modes pass NULL paths; SetMusicDetectMode and SetModel send only with the music model set,
  // so the buffers exist.
  const bool on = mode == 0 || mode == 1;
  const RuvoMusicDetectConfig config = {mode, on ? model_file_path_.get() : nullptr,
                                        on ? proto_file_path_.get() : nullptr};
  RuvoAudioEnhance_SetConfig(handle_.get(), RUVO_ENHANCE_REQUEST_MUSIC_DETECT, &config);
  status_print_pending_ = true;
}

void RuvoProcessor::SendKwsConfig(int mode) {
  // Off passes empty strings, not NULL.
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
      // back() is the most recently created live instance.
      target = route.live.back();
      // Counted under the lock, so LeaveLogRoute on another thread waits until this line returns.
      ++target->log_deliveries_;
    }
  }
  if (!target) {
    ForwardToRuvoWrapperLogCallback(level, text);
    return;
  }
  // Runs without the lock, so the callback may create instances; destroying the target here would
  // wait forever on its own delivery.
  target->OnLibraryLog(level, text);
  std::lock_guard<std::mutex> lock(route.mutex);
  // Decremented under the lock; the last delivery wakes waiting destructors.
  if (--target->log_deliveries_ == 0)
    route.delivered.notify_all();
}

void RuvoProcessor::EnterLogRoute() {
  RuvoProcessorLogRoute& route = TheRuvoProcessorLogRoute();
  std::lock_guard<std::mutex> lock(route.mutex);
  // Appended, so the newest instance is at the back.
  route.live.push_back(this);
}

void RuvoProcessor::LeaveLogRoute() {
  RuvoProcessorLogRoute& route = TheRuvoProcessorLogRoute();
  std::unique_lock<std::mutex> lock(route.mutex);
  // After removal no new line can pick this instance; the wait covers lines already picked.
  route.live.erase(std::remove(route.live.begin(), route.live.end(), this), route.live.end());
  // wait releases the lock while blocked, letting deliveries finish and decrement.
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
  // Joins the route before creating the handle, so library lines during creation reach this
  // instance.
  processor->EnterLogRoute();
  processor->CreateRuvoProcessor();
  return processor;
}

void DestroyRuvoProcessorInstance(RuvoProcessor* processor) {
  // Deleting NULL does nothing.
  delete processor;
}

void SetRuvoWrapperLogCallback(RuvoWrapperLogCallback callback) {
  // Lines already being forwarded may still use the previous callback.
  g_ruvo_wrapper_log_callback.store(callback);
}
