/*
 * Decides, chunk by chunk, whether incoming 16 kHz speech is the target speaker. The model arrives
 * through OnModelFileCompleted, which publishes the param and bin paths. Infer, called per chunk,
 * lazily builds the window ring and loads the extractor, applies a reset requested by
 * StartDetection, then loads voiceprints from the configured files or collects speech to enrol one
 * automatically. Every infer_frame_counter-th chunk, the whole window is embedded and scored
 * against the voiceprints and a second voiceprint gathered from high-scoring windows; a hysteresis
 * turns the scores into match_state_. Config, model paths and voiceprints each have their own
 * lock, while the ring, enrolment buffers and hysteresis are touched only from Infer's call path.
 */
#include "sdk/extensions/voiceprint_denoise/impl/speaker_verification_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "common_audio/wav_file.h"
#include "platform/base/files/file.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/time/time.h"
#include "platform/fvad/fvad.h"
#include "sdk/common/model_file_manager/engine_config_keys.h"
#include "sdk/common/model_file_manager/model_file_defines.h"
#include "sdk/common/model_file_manager/model_package_listing.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_log.h"
#include "sdk/kelvora/model_file/speech_model_file_source.h"
#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/core/byte_ring_buffer.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/file/sdk_paths.h"

namespace tamrel::kelvora {

namespace {

// 16 kHz means 16 samples per millisecond, which every ms-to-sample conversion below uses.
constexpr int kSamplesPerMs = 16;
// Norms below this count as zero in Normalise and CosineSimilarity.
constexpr float kNormFloor = 1e-8f;
// One fvad frame is 320 samples, 20 ms at 16 kHz; each frame judged as speech adds 20 ms to the
// enrolment count.
constexpr int kVadFrame = 320;
// Passed to fvad_set_mode, where 3 is the most aggressive of fvad's modes 0 to 3.
constexpr int kVadMode = 3;
// SetConfig clamps auto_enroll_duration_ms into these bounds: 8 to 20 seconds of collected speech.
constexpr int32_t kMinEnrollMs = 8000;
constexpr int32_t kMaxEnrollMs = 20000;
// The chunk length FitsRings assumes for each Infer call when sizing the delay.
constexpr int kChunkMs = 20;
// The largest capture format a processor's delay ring holds: 48 kHz stereo,
// 16-bit.
constexpr int64_t kDelayRingBytesPerMs = 48 * 2 * 2;
// The enrolment speech is the target's voice: it is written only with the
// consent that already records the sent audio.
constexpr char kEnrollDumpPoint[] = "asr_send";
// Read and write for owner and group, nothing for others.
constexpr int kDumpPermissions = 0660;

// Scales `v` to unit length; false, leaving it, when its norm is (nearly) 0.
bool Normalise(std::vector<float>* v) {
  float sum = 0.0f;
  for (float x : *v)
    sum += x * x;
  const float norm = std::sqrt(sum);
  if (norm < kNormFloor)
    return false;
  for (float& x : *v)
    x /= norm;
  return true;
}

// Clearing and then filling to capacity leaves the ring full. Infer's read-then-write keeps it at
// capacity, and a window taken before enough speech arrives is padded with silence at its oldest
// end.
void FillWithSilence(ByteRingBuffer* ring) {
  ring->Clear();
  const std::vector<uint8_t> zeros(ring->Capacity(), 0);
  ring->Write(zeros.data(), static_cast<int>(zeros.size()));
}

const char* StateName(bool target) { return target ? "TARGET" : "NON_TARGET"; }

}  // namespace

std::shared_ptr<SpeakerVerificationEngine> SpeakerVerificationEngine::Create() {
  return Create(Options());
}

std::shared_ptr<SpeakerVerificationEngine> SpeakerVerificationEngine::Create(Options options) {
  // The engine is owned by a shared_ptr before the request, and the source gets only a weak_ptr to
  // it, so the request does not keep the engine alive.
  std::shared_ptr<SpeakerVerificationEngine> engine(
      new SpeakerVerificationEngine(std::move(options)));
  SpeechModelFileSource::Get()->RequestModelFile(
      kModelAiSpeakerVerification, std::weak_ptr<ModelFileCallback>(engine), 0, false);
  return engine;
}

SpeakerVerificationEngine::SpeakerVerificationEngine(Options options)
    : extractor_(options.extractor ? std::move(options.extractor)
                                   : std::make_unique<SpeakerEmbeddingExtractor>()),
      dump_writer_(options.dump_writer),
      make_vad_(options.make_vad ? options.make_vad : fvad_new) {
  VOICEPRINT_LOG(LOG_INFO, "SpeakerVerificationEngine created.");
}

SpeakerVerificationEngine::~SpeakerVerificationEngine() {
  fvad_free(vad_);
  extractor_->Release();
  VOICEPRINT_LOG(LOG_INFO, "SpeakerVerificationEngine destroyed.");
}

void SpeakerVerificationEngine::OnModelFileCompleted(int32_t /*id*/, bool success,
                                                     bool /*is_local_cached*/,
                                                     const base::FilePath& model_dir,
                                                     const std::string& /*version*/) {
  std::string dir = model_dir.value();
  VOICEPRINT_LOG(LOG_INFO, "OnModelFileCompleted: success=%d, path=%s", success ? 1 : 0,
                 dir.c_str());
  if (!success || dir.empty()) {
    VOICEPRINT_LOG(LOG_ERROR, "Speaker diarization model download failed.");
    return;
  }
  // Only the files the package's sign.dat lists were verified: without them
  // the engine stays without a model, as when a file is missing.
  const ModelPackageListing listed = ModelPackageListing::Read(model_dir);
  if (!listed.Lists(kModelParamFile) || !listed.Lists(kModelBinFile)) {
    VOICEPRINT_LOG(LOG_ERROR, "Speaker diarization model files not signed, path=%s", dir.c_str());
    return;
  }
  // Backslashes become forward slashes so the paths joined below use one separator.
  std::replace(dir.begin(), dir.end(), '\\', '/');
  {
    // Paths are published under the lock before model_ready_ is set, so LazyInit, which checks
    // model_ready_ first, reads complete paths.
    std::lock_guard<std::mutex> hold(paths_lock_);
    model_param_path_ = dir + "/" + kModelParamFile;
    model_bin_path_ = dir + "/" + kModelBinFile;
  }
  model_ready_ = true;
  VOICEPRINT_LOG(LOG_INFO, "Model file ready, will be initialized lazily on worker thread.");
}

// Checks both rings against ByteRingBuffer::kMaxCapacity. The window ring needs window_ms * 32
// bytes, and a delay of half the window plus counter chunks of 20 ms needs 192 bytes per ms. The
// checks divide the maximum rather than multiply the input, so huge inputs cannot overflow. For
// example, 1500 ms with counter 5 needs 48000 bytes and an 850 ms delay of 163200 bytes. A window
// of 0 or less passes here, and Infer then does nothing.
bool SpeakerVerificationEngine::FitsRings(int64_t window_ms, int64_t counter) {
  if (window_ms <= 0)
    return true;
  const int64_t max = static_cast<int64_t>(ByteRingBuffer::kMaxCapacity);
  if (window_ms > max / (2 * kSamplesPerMs))
    return false;
  const int64_t delay_ms = window_ms / 2 + counter * kChunkMs;
  return delay_ms <= max / kDelayRingBytesPerMs;
}

bool SpeakerVerificationEngine::SetConfig(const VoiceprintDenoiseConfig& config) {
  // A counter below 1 is refused because Infer takes the chunk count modulo it.
  if (config.infer_frame_counter < 1 ||
      !FitsRings(config.infer_window_size_ms, config.infer_frame_counter)) {
    VOICEPRINT_LOG(LOG_WARNING,
                   "SetConfig: refused, infer_window_size_ms=%d, infer_frame_counter=%d; keeping "
                   "the previous configuration",
                   config.infer_window_size_ms, config.infer_frame_counter);
    return false;
  }
  VoiceprintDenoiseConfig stored = config;
  // For example, 5000 ms becomes 8000 and 30000 becomes 20000.
  stored.auto_enroll_duration_ms =
      std::clamp(stored.auto_enroll_duration_ms, kMinEnrollMs, kMaxEnrollMs);
  {
    std::lock_guard<std::mutex> hold(config_lock_);
    config_ = stored;
  }
  VOICEPRINT_LOG(LOG_INFO,
                 "SetConfig: voiceprint_file_path=%s, target_threshold=%f, "
                 "confirm_frames_to_target=%d, confirm_frames_to_non_target=%d, "
                 "infer_window_size_ms=%d, infer_frame_counter=%d, auto_enroll_duration_ms=%d",
                 stored.voiceprint_file_path.c_str(), stored.target_threshold,
                 stored.confirm_frames_to_target, stored.confirm_frames_to_non_target,
                 stored.infer_window_size_ms, stored.infer_frame_counter,
                 stored.auto_enroll_duration_ms);
  return true;
}

VoiceprintDenoiseConfig SpeakerVerificationEngine::StoredConfig() {
  std::lock_guard<std::mutex> hold(config_lock_);
  return config_;
}

// Applies two config-center overrides to the stored config on every call; neither is written back
// to config_.
VoiceprintDenoiseConfig SpeakerVerificationEngine::GetConfig() {
  VoiceprintDenoiseConfig cfg = StoredConfig();
  ConfigCenter* center = ConfigCenter::GetInstance();
  const auto window = center->GetInt(
      EngineConfigKeys::Get(EngineConfigKeys::kVoiceprintDenoiseInferWindowSize));
  if (window.value) {
    // Ignored when it would not fit the rings.
    const int64_t ms = *window.value * 100;
    if (*window.value >= std::numeric_limits<int32_t>::min() / 100 &&
        *window.value <= std::numeric_limits<int32_t>::max() / 100 &&
        FitsRings(ms, cfg.infer_frame_counter)) {
      cfg.infer_window_size_ms = static_cast<int32_t>(ms);
    }
  }
  const auto threshold = center->GetInt(
      EngineConfigKeys::Get(EngineConfigKeys::kVoiceprintDenoiseTargetThreshold));
  if (threshold.value)
    cfg.target_threshold = static_cast<float>(static_cast<uint32_t>(*threshold.value)) / 100.0f;
  return cfg;
}

void SpeakerVerificationEngine::StartDetection() {
  const VoiceprintDenoiseConfig cfg = GetConfig();
  VOICEPRINT_LOG(LOG_INFO, "StartDetection: window=%dms threshold=%.2f confirm=%d/%d counter=%d",
                 cfg.infer_window_size_ms, cfg.target_threshold, cfg.confirm_frames_to_target,
                 cfg.confirm_frames_to_non_target, cfg.infer_frame_counter);
  // match_state_ starts true, so audio counts as the target until scoring decides otherwise. The
  // run state itself is reset by the next Infer through reset_pending_.
  match_state_ = true;
  reset_pending_ = true;
  state_ = 1;
}

void SpeakerVerificationEngine::StopDetection() {
  // Only a running detection is stopped. Clearing the voiceprints is what lets the next start read
  // the files again, since LoadVoiceprints skips loading while any voiceprint exists.
  if (state_ != 1)
    return;
  state_ = 0;
  match_state_ = true;
  {
    std::lock_guard<std::mutex> hold(voiceprints_lock_);
    voiceprints_.clear();
    second_voiceprint_.clear();
  }
  VOICEPRINT_LOG(LOG_INFO, "StopDetection: voiceprints cleared.");
}

size_t SpeakerVerificationEngine::voiceprint_count() {
  std::lock_guard<std::mutex> hold(voiceprints_lock_);
  return voiceprints_.size();
}

bool SpeakerVerificationEngine::has_second_voiceprint() {
  std::lock_guard<std::mutex> hold(voiceprints_lock_);
  return !second_voiceprint_.empty();
}

std::vector<std::vector<float>> SpeakerVerificationEngine::CopyVoiceprints() {
  std::lock_guard<std::mutex> hold(voiceprints_lock_);
  return voiceprints_;
}

void SpeakerVerificationEngine::AddVoiceprint(std::vector<float> voiceprint) {
  std::lock_guard<std::mutex> hold(voiceprints_lock_);
  voiceprints_.push_back(std::move(voiceprint));
}

bool SpeakerVerificationEngine::Infer(const int16_t* samples, int count) {
  // Returns false and does nothing unless detection is running and there is at least one sample.
  if (state_ != 1 || !samples || count < 1)
    return false;
  const VoiceprintDenoiseConfig cfg = GetConfig();
  if (cfg.infer_window_size_ms < 1)
    return false;
  // LazyInit comes first so ResetRun finds the ring to refill. The reset comes before the
  // voiceprint check because it clears voiceprints_loaded_.
  LazyInit();
  if (reset_pending_.exchange(false))
    ResetRun(cfg);
  // Voiceprints wait for a ready extractor, since loading from files and finishing an enrolment
  // both need embeddings.
  if (extractor_ready_ && !voiceprints_loaded_) {
    voiceprints_loaded_ = true;
    LoadVoiceprints();
  }
  if (!window_)
    return false;

  // Keep the ring full with the most recent window, oldest first.
  const int bytes = count * static_cast<int>(sizeof(int16_t));
  scratch_.resize(static_cast<size_t>(bytes));
  window_->Read(scratch_.data(), bytes);
  window_->Write(reinterpret_cast<const uint8_t*>(samples), bytes);

  // While enrolling, chunks go only to enrolment and nothing is scored.
  if (auto_enrolling_) {
    FeedAutoEnroll(samples, count);
    return false;
  }
  // Scores once every infer_frame_counter chunks. ResetRun sets the counter to counter - 1, so
  // with a counter of 5 the first chunk after a reset wraps to 0 and is scored at once, then every
  // fifth chunk after that.
  infer_counter_ = (infer_counter_ + 1) % cfg.infer_frame_counter;
  if (infer_counter_ != 0 || !extractor_ready_)
    return false;
  const std::vector<std::vector<float>> voiceprints = CopyVoiceprints();
  if (voiceprints.empty())
    return false;

  window_pcm_.resize(static_cast<size_t>(window_samples_));
  const int window_bytes = window_samples_ * static_cast<int>(sizeof(int16_t));
  // Reads the whole window oldest first and writes the same bytes back, so the ring is only peeked
  // and keeps its contents.
  const int read = window_->Read(reinterpret_cast<uint8_t*>(window_pcm_.data()), window_bytes);
  window_->Write(reinterpret_cast<const uint8_t*>(window_pcm_.data()), read);
  const std::vector<float> embedding = extractor_->Extract(window_pcm_.data(), window_samples_);
  if (embedding.empty()) {
    VOICEPRINT_LOG(LOG_WARNING, "Infer: embedding_extractor returned empty, skipping.");
    return false;
  }
  // Starting at -1, the lowest cosine, keeps primary at -1 when no voiceprint has a matching size.
  float primary = -1.0f;
  for (const std::vector<float>& voiceprint : voiceprints)
    primary = std::max(primary, CosineSimilarity(embedding, voiceprint));
  // The second voiceprint can only raise the score used for the state. Second enrolment is fed the
  // primary score alone, so the second voiceprint's own matches never extend it.
  float sim = primary;
  {
    std::lock_guard<std::mutex> hold(voiceprints_lock_);
    if (!second_voiceprint_.empty())
      sim = std::max(CosineSimilarity(embedding, second_voiceprint_), primary);
  }
  last_similarity_ = sim;
  FeedSecondEnroll(window_pcm_, cfg, count, primary);

  // Leaving the target state takes a score below this lower exit level, while entering needs the
  // full threshold.
  const float exit = cfg.target_threshold - kExitMargin;
  const bool before = hysteresis_.matched;
  const bool now = UpdateMatchState(cfg.confirm_frames_to_target, cfg.confirm_frames_to_non_target,
                                    sim, cfg.target_threshold, exit);
  if (now != before) {
    VOICEPRINT_LOG(LOG_INFO,
                   "Switch: match_state %s->%s, sim=%.4f, target_threshold=%.2f, exit=%.2f",
                   StateName(before), StateName(now), sim, cfg.target_threshold, exit);
  }
  match_state_ = now;
  // True whenever a score was made, whether or not the state changed.
  return true;
}

void SpeakerVerificationEngine::LazyInit() {
  // The ring is sized once, from the configuration at first use; later window-size changes resize
  // neither it nor window_samples_.
  if (!window_ready_) {
    const VoiceprintDenoiseConfig cfg = GetConfig();
    window_samples_ = cfg.infer_window_size_ms * kSamplesPerMs;
    const size_t capacity = static_cast<size_t>(window_samples_) * sizeof(int16_t);
    VOICEPRINT_LOG(LOG_INFO, "LazyInit: infer_window_size_ms=%d, infer_capacity=%zu",
                   cfg.infer_window_size_ms, capacity);
    window_ = std::make_unique<ByteRingBuffer>(capacity);
    FillWithSilence(window_.get());
    window_ready_ = true;
  }
  // Initialize is attempted once, after the model is ready. A failure is not retried, since
  // ResetRun never clears extractor_init_attempted_.
  if (!extractor_init_attempted_ && model_ready_) {
    extractor_init_attempted_ = true;
    std::string param;
    std::string bin;
    {
      std::lock_guard<std::mutex> hold(paths_lock_);
      param = model_param_path_;
      bin = model_bin_path_;
    }
    VOICEPRINT_LOG(LOG_INFO, "LazyInit: initializing extractor, param=%s, bin=%s", param.c_str(),
                   bin.c_str());
    if (extractor_->Initialize(param, bin)) {
      extractor_ready_ = true;
      VOICEPRINT_LOG(LOG_INFO, "LazyInit: extractor ready.");
    } else {
      VOICEPRINT_LOG(LOG_ERROR, "SpeakerEmbeddingExtractor::Initialize failed.");
    }
  }
}

void SpeakerVerificationEngine::ResetRun(const VoiceprintDenoiseConfig& cfg) {
  hysteresis_ = Hysteresis();
  // One less than the counter, so the next chunk is scored at once.
  infer_counter_ = cfg.infer_frame_counter - 1;
  if (window_)
    FillWithSilence(window_.get());
  EndAutoEnroll();
  second_collected_ms_ = 0;
  second_speech_.clear();
  // Makes the next Infer load or enrol voiceprints again.
  voiceprints_loaded_ = false;
}

void SpeakerVerificationEngine::LoadVoiceprints() {
  const std::string path = StoredConfig().voiceprint_file_path;
  // With no file configured, every reset starts a fresh automatic enrolment.
  if (path.empty()) {
    AutoEnroll();
    return;
  }
  // Voiceprints that survived from before are not read again.
  if (voiceprint_count() > 0)
    return;
  // With file voiceprints, audio counts as non-target until the first score says otherwise.
  match_state_ = false;
  size_t start = 0;
  // Splits on ';' and skips empty pieces, so "a.wav;;b.wav;" yields a.wav and b.wav. The last
  // piece ends at size(), which puts start at size() + 1 and ends the loop.
  while (start <= path.size()) {
    const size_t end = std::min(path.find(';', start), path.size());
    const std::string piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty())
      continue;
    std::vector<float> embedding = extractor_->ExtractSpeakerEmbeddingFromFile(piece);
    if (embedding.empty()) {
      VOICEPRINT_LOG(LOG_WARNING, "LoadVoiceprints: failed to extract embedding from %s.",
                     piece.c_str());
      continue;
    }
    // Stored at unit length; an embedding with a near-zero norm is dropped without a log line.
    if (!Normalise(&embedding))
      continue;
    const size_t dim = embedding.size();
    AddVoiceprint(std::move(embedding));
    VOICEPRINT_LOG(LOG_INFO, "LoadVoiceprints: loaded voiceprint from %s, dim=%zu, total_count=%zu.",
                   piece.c_str(), dim, voiceprint_count());
  }
}

void SpeakerVerificationEngine::EndAutoEnroll() {
  auto_enrolling_ = false;
  auto_enroll_target_ms_ = 0;
  auto_enroll_collected_ms_ = 0;
  enroll_speech_.clear();
  vad_pending_.clear();
  fvad_free(vad_);
  vad_ = nullptr;
}

void SpeakerVerificationEngine::AutoEnroll() {
  EndAutoEnroll();
  // The target length is read from the stored config, which SetConfig clamps to 8 to 20 seconds.
  auto_enroll_target_ms_ = StoredConfig().auto_enroll_duration_ms;
  auto_enrolling_ = true;
  match_state_ = true;
  vad_ = make_vad_();
  // The VAD runs at 16000 Hz in mode 3. If either setting fails, it is freed and all audio is
  // collected as speech instead.
  if (vad_ && (fvad_set_sample_rate(vad_, kSamplesPerMs * 1000) != 0 ||
               fvad_set_mode(vad_, kVadMode) != 0)) {
    fvad_free(vad_);
    vad_ = nullptr;
  }
  if (!vad_) {
    VOICEPRINT_LOG(LOG_WARNING,
                   "AutoEnroll: VAD init failed, falling back to collecting all frames.");
  }
  VOICEPRINT_LOG(LOG_INFO, "AutoEnroll: start, duration_ms=%d, vad=%s", auto_enroll_target_ms_,
                 vad_ ? "on" : "off");
}

void SpeakerVerificationEngine::FeedAutoEnroll(const int16_t* samples, int count) {
  if (vad_) {
    vad_pending_.insert(vad_pending_.end(), samples, samples + count);
    size_t used = 0;
    // Only whole 320-sample frames go to the VAD, and a tail is kept for the next call. For
    // example, with 500 pending samples one frame is judged and 180 stay.
    while (vad_pending_.size() - used >= static_cast<size_t>(kVadFrame)) {
      const int16_t* frame = vad_pending_.data() + used;
      if (fvad_process(vad_, frame, kVadFrame) == 1) {
        enroll_speech_.insert(enroll_speech_.end(), frame, frame + kVadFrame);
        auto_enroll_collected_ms_ += kVadFrame / kSamplesPerMs;
      }
      used += kVadFrame;
    }
    vad_pending_.erase(vad_pending_.begin(), vad_pending_.begin() + static_cast<ptrdiff_t>(used));
  } else {
    enroll_speech_.insert(enroll_speech_.end(), samples, samples + count);
    // Milliseconds are counted in whole units, so 330 samples add 20 ms.
    auto_enroll_collected_ms_ += count / kSamplesPerMs;
  }
  if (auto_enroll_collected_ms_ >= auto_enroll_target_ms_)
    FinishAutoEnroll();
}

void SpeakerVerificationEngine::FinishAutoEnroll() {
  if (!auto_enrolling_)
    return;
  auto_enrolling_ = false;
  VOICEPRINT_LOG(LOG_INFO, "AutoEnroll: collected %dms valid speech, pcm_samples=%zu",
                 auto_enroll_collected_ms_, enroll_speech_.size());
  // Dumped before the buffers are cleared below.
  if (!enroll_speech_.empty())
    DumpEnrolmentSpeech();
  std::vector<float> embedding;
  if (extractor_ready_ && !enroll_speech_.empty())
    embedding = extractor_->Extract(enroll_speech_.data(), static_cast<int>(enroll_speech_.size()));
  // The VAD and buffers are released whatever the outcome. On failure the engine stays without a
  // voiceprint and match_state_ keeps its value.
  fvad_free(vad_);
  vad_ = nullptr;
  vad_pending_.clear();
  enroll_speech_.clear();
  auto_enroll_collected_ms_ = 0;
  if (embedding.empty()) {
    VOICEPRINT_LOG(LOG_WARNING, "AutoEnroll: embedding empty, keep fail-open.");
    return;
  }
  if (!Normalise(&embedding)) {
    VOICEPRINT_LOG(LOG_WARNING, "AutoEnroll: L2 normalize failed, keep fail-open.");
    return;
  }
  AddVoiceprint(std::move(embedding));
  // A fresh voiceprint starts in the matched state with no pending switch.
  hysteresis_ = Hysteresis{true, 0, 0};
  match_state_ = true;
  VOICEPRINT_LOG(LOG_INFO, "AutoEnroll: voiceprint enrolled, total_count=%zu", voiceprint_count());
}

void SpeakerVerificationEngine::DumpEnrolmentSpeech() {
  DumpWriter* writer = dump_writer_ ? dump_writer_ : DumpWriter::GetInstance();
  // Enrolment speech is written only when the dump point is enabled.
  if (!writer->ShouldWrite(kEnrollDumpPoint))
    return;
  base::FilePath root;
  if (!base::PathService::Get(base::DIR_SDK_DUMP, &root))
    return;
  const base::FilePath dir = root.Append(DumpWriter::kDumpDirectoryName);
  if (!base::DirectoryExists(dir) && !base::CreateDirectory(dir))
    return;
  base::Time::Exploded t;
  base::Time::Now().LocalExplode(&t);
  char name[64];
  // Uses local time to the second. A second dump within the same second replaces the first,
  // because the file is created with FLAG_CREATE_ALWAYS.
  snprintf(name, sizeof(name), "voiceprint_auto_enroll_%04d-%02d-%02d-%02d-%02d-%02d.wav", t.year,
           t.month, t.day_of_month, t.hour, t.minute, t.second);
  const base::FilePath path = dir.Append(name);
  // The dump files' permissions before any sample is written.
  {
    // If the file cannot be created or its permissions cannot be set, nothing is written.
    base::File file(path, base::File::FLAG_CREATE_ALWAYS | base::File::FLAG_WRITE);
    if (!file.IsValid() || !base::SetPosixFilePermissions(path, kDumpPermissions))
      return;
  }
  {
    audio::WavWriter wav(path.value(), kSamplesPerMs * 1000, 1, false);
    wav.WriteSamples(enroll_speech_.data(), enroll_speech_.size());
  }
  VOICEPRINT_LOG(LOG_INFO, "AutoEnroll: dumped pcm to %s", path.value().c_str());
}

void SpeakerVerificationEngine::FeedSecondEnroll(const std::vector<int16_t>& window,
                                                 const VoiceprintDenoiseConfig& cfg, int count,
                                                 float primary) {
  // Only windows whose primary score is strictly above the threshold feed second enrolment; a NaN
  // score fails this test too.
  if (!(primary > cfg.target_threshold))
    return;
  // seg is the audio that arrived since the last scoring. For example, counter 5 and 320-sample
  // chunks give 1600 samples (100 ms).
  const int64_t seg = static_cast<int64_t>(cfg.infer_frame_counter) * count;
  if (seg <= 0 || 2 * seg > window_samples_) {
    VOICEPRINT_LOG(LOG_WARNING,
                   "SecondEnroll: window too short, disabled. infer_window_samples=%d, "
                   "segment_samples=%lld",
                   window_samples_, static_cast<long long>(seg));
    return;
  }
  // Takes the seg samples that end at the window's middle, and the 2 * seg bound keeps that slice
  // inside the window. When chunks keep one size, the window moves by seg between scorings, so
  // successive slices lie end to end. For example, a 24000-sample (1500 ms) window yields samples
  // 10400 to 11999.
  const int64_t middle = window_samples_ / 2;
  second_speech_.insert(second_speech_.end(), window.begin() + (middle - seg),
                        window.begin() + middle);
  second_collected_ms_ += static_cast<int32_t>(seg / kSamplesPerMs);
  // Finishes once the same duration as automatic enrolment has been collected.
  if (second_collected_ms_ >= cfg.auto_enroll_duration_ms)
    FinishSecondEnroll();
}

void SpeakerVerificationEngine::FinishSecondEnroll() {
  VOICEPRINT_LOG(LOG_INFO, "SecondEnroll: collected %dms high-confidence speech, pcm_samples=%zu",
                 second_collected_ms_, second_speech_.size());
  std::vector<float> embedding;
  if (extractor_ready_ && !second_speech_.empty())
    embedding = extractor_->Extract(second_speech_.data(), static_cast<int>(second_speech_.size()));
  second_speech_.clear();
  second_collected_ms_ = 0;
  if (embedding.empty()) {
    VOICEPRINT_LOG(LOG_WARNING, "SecondEnroll: embedding empty, skipped.");
    return;
  }
  if (!Normalise(&embedding)) {
    VOICEPRINT_LOG(LOG_WARNING, "SecondEnroll: L2 normalize failed, skipped.");
    return;
  }
  // Both similarities are only logged; the new embedding replaces any previous second voiceprint
  // either way.
  float sim_to_primary = -1.0f;
  for (const std::vector<float>& voiceprint : CopyVoiceprints())
    sim_to_primary = std::max(sim_to_primary, CosineSimilarity(embedding, voiceprint));
  float sim_to_prev_second = -1.0f;
  {
    std::lock_guard<std::mutex> hold(voiceprints_lock_);
    if (!second_voiceprint_.empty() && second_voiceprint_.size() == embedding.size())
      sim_to_prev_second = CosineSimilarity(embedding, second_voiceprint_);
    second_voiceprint_ = std::move(embedding);
  }
  VOICEPRINT_LOG(LOG_INFO,
                 "SecondEnroll: voiceprint enrolled, sim_to_primary=%.4f, sim_to_prev_second=%.4f",
                 sim_to_primary, sim_to_prev_second);
}

bool SpeakerVerificationEngine::UpdateMatchState(int32_t confirm_to_target,
                                                 int32_t confirm_to_non_target, float sim,
                                                 float threshold, float exit) {
  Hysteresis& h = hysteresis_;
  // Entering needs the threshold but staying needs only the lower exit, so scores between the two
  // keep the current state.
  const bool want = sim >= (h.matched ? exit : threshold);
  if (want == h.matched) {
    h.direction = 0;
    h.count = 0;
    return h.matched;
  }
  // Counts consecutive scores pointing the other way, and a score agreeing with the current state
  // resets the count above. For example, when not matched with confirm_to_target 3, three scores
  // in a row at or above the threshold switch on the third.
  const int32_t d = want ? 1 : -1;
  if (d == h.direction) {
    h.count++;
  } else {
    h.direction = d;
    h.count = 1;
  }
  if (h.count < (want ? confirm_to_target : confirm_to_non_target))
    return h.matched;
  // A switch clears the count, so a switch back needs its own run of confirmations.
  h = Hysteresis{want, 0, 0};
  return want;
}

float SpeakerVerificationEngine::CosineSimilarity(const std::vector<float>& a,
                                                  const std::vector<float>& b) {
  // Returns -1, the lowest cosine, for mismatched or empty vectors, so they never raise a maximum;
  // returns 0 when either norm is near zero.
  if (a.size() != b.size() || a.empty())
    return -1.0f;
  float dot = 0.0f;
  float na = 0.0f;
  float nb = 0.0f;
  for (size_t i = 0; i < a.size(); i++) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  const float denominator = std::sqrt(na) * std::sqrt(nb);
  return denominator < kNormFloor ? 0.0f : dot / denominator;
}

}  // namespace tamrel::kelvora
