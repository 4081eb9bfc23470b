// Decides, for the audio of one recognition session, whether the person
// speaking now is the target speaker. The engine requests the speaker model,
// enrols the target (from WAV files, or automatically from the first speech
// it hears), keeps the last window of 16 kHz mono audio, embeds it every few
// 20 ms chunks, compares the embedding with the voiceprints and moves a
// two-state decision with hysteresis. Confidently matched speech builds a
// second voiceprint that counts as well.
//
// Threads: the model callback runs on the model worker (business id 701);
// every other operation comes from the owning processor on the SDK main
// queue. The model paths, the configuration and the voiceprints are locked;
// the model and reset flags are atomic.
#ifndef SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_SPEAKER_VERIFICATION_ENGINE_H_
#define SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_SPEAKER_VERIFICATION_ENGINE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/model_file_manager/model_file_manager.h"
#include "sdk/extensions/voiceprint_denoise/impl/speaker_embedding_extractor.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_denoise_processor.h"

typedef struct Fvad Fvad;

namespace tamrel {
class ByteRingBuffer;
class DumpWriter;
}  // namespace tamrel

namespace tamrel::kelvora {

class SpeakerVerificationEngine : public ModelFileCallback,
                                  public std::enable_shared_from_this<SpeakerVerificationEngine> {
 public:
  static constexpr char kModelParamFile[] = "campplus.ncnn.tamrelparams";
  static constexpr char kModelBinFile[] = "campplus.ncnn.tamrelbin";
  static constexpr float kExitMargin = 0.05f;

  // What tests replace; null members take the production parts.
  struct Options {
    std::unique_ptr<SpeakerEmbeddingExtractor> extractor;
    // Decides whether the enrolment speech may be written to disk.
    DumpWriter* dump_writer = nullptr;
    // Makes the enrolment voice activity detector (fvad_new).
    Fvad* (*make_vad)() = nullptr;
  };

  // Makes the engine and requests the speaker model for it.
  static std::shared_ptr<SpeakerVerificationEngine> Create();
  static std::shared_ptr<SpeakerVerificationEngine> Create(Options options);

  ~SpeakerVerificationEngine() override;

  // ModelFileCallback: takes the model only when the package's sign.dat
  // lists both of its files.
  void OnModelFileCompleted(int32_t id, bool success, bool is_local_cached,
                            const base::FilePath& model_dir, const std::string& version) override;

  // Stores `config`, the enrolment duration clamped to 8000..20000 ms. False,
  // keeping the previous configuration, for a counter below 1 or a window or
  // counter whose rings would exceed ByteRingBuffer::kMaxCapacity.
  bool SetConfig(const VoiceprintDenoiseConfig& config);
  // The stored configuration with the configuration center's overrides of
  // the window and the threshold.
  VoiceprintDenoiseConfig GetConfig();
  // Whether a window and a counter fit the rings: the window ring of 32
  // bytes per ms and a processor's delay ring of (window / 2 + counter x 20)
  // ms at up to 48 kHz stereo.
  static bool FitsRings(int64_t window_ms, int64_t counter);

  void StartDetection();
  void StopDetection();
  // One chunk of 16 kHz mono audio; true when an inference produced an
  // embedding.
  bool Infer(const int16_t* samples, int count);

  bool detecting() const { return state_ == 1; }
  // True for the target.
  bool match_state() const { return match_state_; }
  float last_similarity() const { return last_similarity_; }
  size_t voiceprint_count();
  bool has_second_voiceprint();

  // -1 when the lengths differ or `a` is empty; 0 when a norm is (nearly) 0.
  static float CosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);

 private:
  struct Hysteresis {
    bool matched = false;
    int32_t direction = 0;
    int32_t count = 0;
  };

  explicit SpeakerVerificationEngine(Options options);

  void LazyInit();
  void ResetRun(const VoiceprintDenoiseConfig& cfg);
  VoiceprintDenoiseConfig StoredConfig();
  void LoadVoiceprints();
  void AutoEnroll();
  void EndAutoEnroll();
  void FeedAutoEnroll(const int16_t* samples, int count);
  void FinishAutoEnroll();
  void DumpEnrolmentSpeech();
  void FeedSecondEnroll(const std::vector<int16_t>& window, const VoiceprintDenoiseConfig& cfg,
                        int count, float primary);
  void FinishSecondEnroll();
  bool UpdateMatchState(int32_t confirm_to_target, int32_t confirm_to_non_target, float sim,
                        float threshold, float exit);
  void AddVoiceprint(std::vector<float> voiceprint);
  std::vector<std::vector<float>> CopyVoiceprints();

  std::mutex paths_lock_;
  std::string model_param_path_;
  std::string model_bin_path_;
  std::atomic<bool> model_ready_{false};
  bool window_ready_ = false;
  bool extractor_init_attempted_ = false;
  bool extractor_ready_ = false;
  bool voiceprints_loaded_ = false;
  int32_t state_ = 0;
  std::atomic<bool> reset_pending_{false};

  std::mutex config_lock_;
  VoiceprintDenoiseConfig config_;

  std::unique_ptr<SpeakerEmbeddingExtractor> extractor_;
  DumpWriter* dump_writer_;
  Fvad* (*make_vad_)();
  std::unique_ptr<ByteRingBuffer> window_;
  // Per-chunk scratch: the bytes leaving the ring, and the window read out.
  std::vector<uint8_t> scratch_;
  std::vector<int16_t> window_pcm_;
  int32_t window_samples_ = 0;
  int32_t infer_counter_ = 0;
  bool match_state_ = true;
  float last_similarity_ = -1.0f;
  Hysteresis hysteresis_;

  std::mutex voiceprints_lock_;
  std::vector<std::vector<float>> voiceprints_;
  std::vector<float> second_voiceprint_;

  bool auto_enrolling_ = false;
  int32_t auto_enroll_target_ms_ = 0;
  int32_t auto_enroll_collected_ms_ = 0;
  std::vector<int16_t> enroll_speech_;
  Fvad* vad_ = nullptr;
  std::vector<int16_t> vad_pending_;
  int32_t second_collected_ms_ = 0;
  std::vector<int16_t> second_speech_;
};

}  // namespace tamrel::kelvora

#endif  // SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_SPEAKER_VERIFICATION_ENGINE_H_
