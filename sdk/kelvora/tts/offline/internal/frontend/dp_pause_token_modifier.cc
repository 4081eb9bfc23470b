/*
 * Apply copies a group's token ids into a new list and inserts a comma id and a PAD id before each
 * anomaly. It records each comma's new index as an edit, together with an old-to-new index map.
 * ScalePauseDurations later takes those edits and a duration vector indexed by the new list, and
 * overwrites the two entries before each comma with scaled first-pass frames.
 * ShiftClauseSeparators carries old separator indexes through the map and checks that each one
 * still lands on the same token id.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/dp_pause_token_modifier.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {
namespace {

#define MODIFIER_ERROR(...) OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, __VA_ARGS__)

// ceil(frames x scale) when frames >= 1, the scale lies in (0, 1] and the
// product fits int32; false otherwise.
bool ScaledFrames(int32_t frames, float scale, int32_t* scaled) {
  if (frames < 1 || !std::isfinite(scale) || !(scale > 0.0f) || scale > 1.0f)
    return false;
  // Worked in double and rounded up: 7 frames at scale 0.5 gives 3.5, which becomes 4.
  const double value = std::ceil(static_cast<double>(frames) * static_cast<double>(scale));
  if (!std::isfinite(value) || value > static_cast<double>(std::numeric_limits<int32_t>::max()))
    return false;
  *scaled = std::max(static_cast<int32_t>(value), 1);
  return true;
}

}  // namespace

int32_t DpPauseTokenModifier::Apply(const FrontendOutput& group, const std::vector<int32_t>& durations,
                                    const std::vector<size_t>& anomalies, int32_t comma_id, int32_t pad_id,
                                    PauseTokenModification* out) {
  const std::vector<int32_t>& ids = group.token_ids;
  if (!out || comma_id < 0 || pad_id < 0 || anomalies.empty() || durations.size() != ids.size() || ids.empty()) {
    MODIFIER_ERROR("DP pause token modification input is invalid");
    return -1;
  }
  *out = PauseTokenModification();
  out->token_ids.reserve(ids.size() + anomalies.size());
  out->edits.reserve(anomalies.size());
  out->token_index_map.resize(ids.size());
  // `j` walks `anomalies` in step with `i`; anomalies are consumed in order as the walk reaches
  // them.
  size_t j = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    // An anomaly behind the walk was repeated or out of order.
    for (; j < anomalies.size() && anomalies[j] <= i; ++j) {
      // `i >= 2` is needed because the edit reads durations[i-2] and durations[i-1]; an anomaly at
      // or below its predecessor is rejected.
      if (anomalies[j] != i || i < 2 || out->token_ids.size() < 2 || (j > 0 && anomalies[j] <= anomalies[j - 1])) {
        *out = PauseTokenModification();
        MODIFIER_ERROR("DP pause anomaly positions are invalid");
        return -1;
      }
      // The comma goes at the current end of the new list. For ids [a,b,c,d] with anomaly 2, the
      // result is [a,b,COMMA,PAD,c,d], with edit {2, durations[0], durations[1]} and map
      // [0,1,4,5].
      out->edits.push_back({out->token_ids.size(), durations[i - 2], durations[i - 1]});
      out->token_ids.push_back(comma_id);
      out->token_ids.push_back(pad_id);
    }
    out->token_index_map[i] = out->token_ids.size();
    out->token_ids.push_back(ids[i]);
  }
  // Anomalies left over after the walk are at or past the last input index, so none of them fell
  // on a token.
  if (j < anomalies.size()) {
    *out = PauseTokenModification();
    MODIFIER_ERROR("DP pause anomaly does not map to a Token");
    return -1;
  }
  return 0;
}

int32_t DpPauseTokenModifier::ScalePauseDurations(const std::vector<PauseDurationEdit>& edits,
                                                  std::vector<int32_t>* durations,
                                                  std::vector<size_t>* comma_positions, float pause_scale_first,
                                                  float pause_scale_second) {
  if (comma_positions)
    comma_positions->clear();
  if (!durations || !comma_positions || edits.empty()) {
    MODIFIER_ERROR("DP pause duration scaling input is invalid");
    return -1;
  }
  for (const PauseDurationEdit& edit : edits) {
    const size_t p = edit.comma_position;
    // The edit touches indexes p-2, p-1 and p+1, so it needs p >= 2 and p+1 < size.
    if (p < 2 || p + 1 >= durations->size()) {
      comma_positions->clear();
      MODIFIER_ERROR("DP pause duration edit is invalid");
      return -1;
    }
    int32_t first = 0, second = 0;
    if (!ScaledFrames(edit.first_frames, pause_scale_first, &first) ||
        !ScaledFrames(edit.second_frames, pause_scale_second, &second)) {
      comma_positions->clear();
      MODIFIER_ERROR("DP pause duration scale is invalid");
      return -1;
    }
    (*durations)[p - 2] = first;
    (*durations)[p - 1] = second;
    // Index p+1 is the inserted PAD; its duration from the second pass must be at least one frame.
    if ((*durations)[p + 1] < 1) {
      comma_positions->clear();
      MODIFIER_ERROR("DP pause PAD duration is invalid");
      return -1;
    }
    comma_positions->push_back(p);
  }
  return 0;
}

int32_t ShiftClauseSeparators(const std::vector<size_t>& separators, const std::vector<size_t>& token_index_map,
                              const std::vector<int32_t>& old_token_ids, const std::vector<int32_t>& new_token_ids,
                              std::vector<size_t>* out) {
  if (!out)
    return -1;
  out->clear();
  for (size_t s : separators) {
    // A separator fails if it is out of range in either old list, or if the token at its mapped
    // index no longer has the old id.
    if (s >= old_token_ids.size() || s >= token_index_map.size() || token_index_map[s] >= new_token_ids.size() ||
        new_token_ids[token_index_map[s]] != old_token_ids[s]) {
      out->clear();
      return -1;
    }
    out->push_back(token_index_map[s]);
  }
  return 0;
}

}  // namespace tamrel::kelvora::tts
