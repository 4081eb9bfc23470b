// Between the frontend and the acoustic model: runs the duration preflight
// over a group's tokens and, with pause repair on, moves overlong pauses the
// predictor put inside dictionary words in front of those words (a comma and
// a PAD token inserted, a second preflight, the two tokens before each comma
// shortened). The result is what the engine synthesises.
//
// Made per synthesis call; the engine's worker thread only. Failures are one
// error line through OfflineTtsLog and -1.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_DP_ASSISTED_PAUSE_RESOLVER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_DP_ASSISTED_PAUSE_RESOLVER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/frontend_output.h"
#include "sdk/kelvora/tts/offline/internal/inference/mixed_vits_synthesizer.h"
#include "sdk/kelvora/tts/offline/tts_synthesis_timing.h"

namespace tamrel::kelvora::tts {

class Frontend;

struct DpAssistedPauseOptions {
  // Off: only the preflight runs.
  bool pause_repair = false;
  // A tone token and the PAD token after it lasting at least this long
  // together form an abnormal pause.
  int32_t pause_anomaly_frames = 0;
  // Factors of the first-pass frames of the tokens two places and one place
  // before an inserted comma, within (0, 1].
  float pause_scale_first = 0.0f;
  float pause_scale_second = 0.0f;
  // "，" in the voice's phoneme map, -1 when absent.
  int32_t comma_id = -1;
  int32_t pad_id = -1;
};
static_assert(sizeof(DpAssistedPauseOptions) == 24, "six fields of four bytes");

struct DpAssistedPreparedOutput {
  std::vector<int32_t> token_ids;
  // The input's clause separators as indexes into `token_ids`.
  std::vector<size_t> clause_separator_indexes;
  // For every input token, its index in `token_ids`.
  std::vector<size_t> token_index_map;
  PreparedSynthesis prepared;
  // Each inserted comma's index, ascending; empty when nothing was repaired.
  std::vector<size_t> repaired_pause_positions;
};

// MixedVitsSynthesizer::Prepare timed: the elapsed microseconds added to
// `timing`'s inference_us and the encoder's to its ncnn_us, also on failure.
// Fails when Prepare does or the durations do not match the tokens.
int32_t RunDurationPreflight(MixedVitsSynthesizer* synthesizer, const std::vector<int32_t>& token_ids,
                             PreparedSynthesis* out, TtsSynthesisTiming* timing, float speed);

class DpAssistedPauseResolver {
 public:
  // `frontend` is only checked for null; both pointers outlive the resolver.
  DpAssistedPauseResolver(Frontend* frontend, MixedVitsSynthesizer* synthesizer, DpAssistedPauseOptions options);

  // Consumes `group`: its tokens and separators move into `out`, and after a
  // repair the whole record is left empty. `out` is reset first; a failed call
  // leaves its tokens and prepared input empty.
  int32_t Resolve(FrontendOutput* group, DpAssistedPreparedOutput* out, TtsSynthesisTiming* timing, float speed);

 private:
  Frontend* const frontend_;
  MixedVitsSynthesizer* const synthesizer_;
  const DpAssistedPauseOptions options_;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_DP_ASSISTED_PAUSE_RESOLVER_H_
