// The voiceprint processors' common face, through which the recognition
// session filters either its audio (the realtime processor) or its recognised
// words (the timeline processor) down to one target speaker, and the
// configuration both take.
//
// The session calls every operation on the SDK main queue.
#ifndef SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_VOICEPRINT_DENOISE_PROCESSOR_H_
#define SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_VOICEPRINT_DENOISE_PROCESSOR_H_

#include <cstdint>
#include <string>

#include "audio/engine2/audio_frame.h"
#include "platform/base/json/values.h"

namespace tamrel::kelvora {

struct VoiceprintDenoiseConfig {
  // Cosine similarity at or above which the speaker counts as the target;
  // leaving the target state uses this minus 0.05.
  float target_threshold = 0.4f;
  int32_t confirm_frames_to_target = 1;
  int32_t confirm_frames_to_non_target = 6;
  // The most recent audio each speaker embedding is computed from.
  int32_t infer_window_size_ms = 1000;
  // One inference every this many 20 ms chunks.
  int32_t infer_frame_counter = 5;
  // WAV files of the target's voice separated by ';'; empty: automatic
  // enrolment from the first speech heard.
  std::string voiceprint_file_path;
  int32_t auto_enroll_duration_ms = 10000;
};

class VoiceprintDenoiseProcessor {
 public:
  virtual ~VoiceprintDenoiseProcessor() = default;
  // Begins verification, from the target state.
  virtual void StartDetection() = 0;
  // Ends verification and forgets the voiceprints.
  virtual void StopDetection() = 0;
  virtual void SetConfig(const VoiceprintDenoiseConfig& config) = 0;
  // True for the timeline processor: the session then asks the service for
  // word timings.
  virtual bool IsTimeline() = 0;
  // One frame of captured audio at `timestamp_ms` of session audio; the
  // realtime processor may delay or silence it in place.
  virtual void Process(audio::AudioFrame* frame, int64_t timestamp_ms) = 0;
  // The text to show for one recognition result into `out` (which holds a
  // copy of `text` on entry); `word_list` is the reply's word timings or
  // null. False when the timeline knows nothing of the result's time.
  virtual bool FilterText(const base::Value* word_list, int32_t segment_start_ms,
                          int32_t segment_end_ms, int64_t time_offset_ms, bool stable,
                          const std::string& text, std::string* out) = 0;
};

}  // namespace tamrel::kelvora

#endif  // SDK_EXTENSIONS_VOICEPRINT_DENOISE_IMPL_VOICEPRINT_DENOISE_PROCESSOR_H_
