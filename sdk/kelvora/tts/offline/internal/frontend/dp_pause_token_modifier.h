// Repairs abnormal pauses in a group's tokens: a comma token and a PAD token
// go in front of each repaired word, and after the second duration preflight
// the two tokens before each inserted comma are shortened to a fraction of
// their first-pass frames.
//
// Operations return 0, or -1 with one error line through OfflineTtsLog
// (ShiftClauseSeparators logs nothing; its caller does).
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_DP_PAUSE_TOKEN_MODIFIER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_DP_PAUSE_TOKEN_MODIFIER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/frontend_output.h"

namespace tamrel::kelvora::tts {

// One inserted comma: its index in the new list and the first-pass frames of
// the two input tokens just before the repaired word.
struct PauseDurationEdit {
  size_t comma_position = 0;
  int32_t first_frames = 0;
  int32_t second_frames = 0;
};

struct PauseTokenModification {
  std::vector<int32_t> token_ids;
  std::vector<PauseDurationEdit> edits;
  // For every input token, its index in `token_ids`.
  std::vector<size_t> token_index_map;
};

class DpPauseTokenModifier {
 public:
  // `anomalies`: strictly increasing first tokens of the words to repair,
  // each at least 2; `durations`: the first-pass frames of `group`'s tokens.
  // `out` is emptied on failure.
  static int32_t Apply(const FrontendOutput& group, const std::vector<int32_t>& durations,
                       const std::vector<size_t>& anomalies, int32_t comma_id, int32_t pad_id,
                       PauseTokenModification* out);

  // Sets the two durations before each edit's comma to max(1, ceil(first-pass
  // frames x scale)) (scales within (0, 1]) and lists the commas' positions.
  static int32_t ScalePauseDurations(const std::vector<PauseDurationEdit>& edits, std::vector<int32_t>* durations,
                                     std::vector<size_t>* comma_positions, float pause_scale_first,
                                     float pause_scale_second);
};

// Each input separator's index in the new list, through `token_index_map`;
// -1 when one is out of range or lands on another token id.
int32_t ShiftClauseSeparators(const std::vector<size_t>& separators, const std::vector<size_t>& token_index_map,
                              const std::vector<int32_t>& old_token_ids, const std::vector<int32_t>& new_token_ids,
                              std::vector<size_t>* out);

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_DP_PAUSE_TOKEN_MODIFIER_H_
