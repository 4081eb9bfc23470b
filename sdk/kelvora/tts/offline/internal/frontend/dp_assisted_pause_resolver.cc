/*
 * Runs the duration preflight through the synthesiser's Prepare. When pause repair is on and the
 * anomaly detector reports positions, it rebuilds the tokens with DpPauseTokenModifier, remaps the
 * clause separators with ShiftClauseSeparators, runs a second preflight on the rebuilt tokens and
 * shortens the two durations before each inserted comma. Resolve checks its pointers, options and
 * group before any model call, so refused input adds no timing. Without anomalies, the first pass
 * moves into the output with an identity index map. Every failure logs one line, here or in the
 * helper that failed, and returns -1.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/dp_assisted_pause_resolver.h"

#include <cmath>
#include <numeric>
#include <utility>

#include "platform/base/time/time.h"
#include "sdk/kelvora/tts/offline/internal/frontend/dp_pause_anomaly_detector.h"
#include "sdk/kelvora/tts/offline/internal/frontend/dp_pause_token_modifier.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {
namespace {

// Logs at error level, tagged with this file and the line of the call.
#define RESOLVER_ERROR(...) OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, __VA_ARGS__)

// Only (0, 1] passes; isfinite turns away NaN and infinities, so 0.7 is accepted while 0, 1.5 and
// NaN are refused.
bool IsScale(float scale) {
  return std::isfinite(scale) && scale > 0.0f && scale <= 1.0f;
}

}  // namespace

// Both counters are added to and never reset here, so the two preflights of a repair add up in one
// record. A null `timing` skips the accounting but not the call.
int32_t RunDurationPreflight(MixedVitsSynthesizer* synthesizer, const std::vector<int32_t>& token_ids,
                             PreparedSynthesis* out, TtsSynthesisTiming* timing, float speed) {
  if (!synthesizer || !out) {
    RESOLVER_ERROR("ENCDP duration preflight failed");
    return -1;
  }
  // The wall time covers all of Prepare, so inference_us also includes the encoder time that is
  // added to ncnn_us.
  const base::TimeTicks start = base::TimeTicks::Now();
  int64_t encoder_us = 0;
  const int32_t result = synthesizer->Prepare(token_ids, out, &encoder_us, speed);
  if (timing) {
    timing->inference_us += (base::TimeTicks::Now() - start).InMicroseconds();
    timing->ncnn_us += encoder_us;
  }
  // Later steps index `durations` by token position, so a length mismatch fails even when Prepare
  // returned 0.
  if (result != 0 || out->durations.size() != token_ids.size()) {
    RESOLVER_ERROR("ENCDP duration preflight failed");
    return -1;
  }
  return 0;
}

DpAssistedPauseResolver::DpAssistedPauseResolver(Frontend* frontend, MixedVitsSynthesizer* synthesizer,
                                                 DpAssistedPauseOptions options)
    : frontend_(frontend), synthesizer_(synthesizer), options_(options) {}

int32_t DpAssistedPauseResolver::Resolve(FrontendOutput* group, DpAssistedPreparedOutput* out,
                                         TtsSynthesisTiming* timing, float speed) {
  // These two are checked before `out` is reset, so a null `out` is never written.
  if (!out || !timing) {
    RESOLVER_ERROR("DP-assisted prepared output must not be null");
    return -1;
  }
  *out = DpAssistedPreparedOutput();
  // Options are only checked when repair is on. With repair off, the default scales of 0, which
  // IsScale refuses, never matter. With repair on, anomaly frames must be at least 1, both ids
  // non-negative and both scales in (0, 1].
  const bool options_valid = !options_.pause_repair ||
                             (options_.pause_anomaly_frames >= 1 && options_.comma_id >= 0 && options_.pad_id >= 0 &&
                              IsScale(options_.pause_scale_first) && IsScale(options_.pause_scale_second));
  // All these refusals share one log line and come before any preflight, so `timing` is left as it
  // was.
  if (!frontend_ || !synthesizer_ || !options_valid || !group || group->token_ids.empty()) {
    RESOLVER_ERROR("DP-assisted prepared input is invalid");
    return -1;
  }

  PreparedSynthesis first;
  if (RunDurationPreflight(synthesizer_, group->token_ids, &first, timing, speed) != 0)
    return -1;
  std::vector<size_t> anomalies;
  // Detection runs only with repair on; otherwise `anomalies` stays empty and the pass-through
  // branch below is taken.
  if (options_.pause_repair &&
      DpPauseAnomalyDetector::Detect(*group, first.durations, options_.pause_anomaly_frames, options_.pad_id,
                                     &anomalies) != 0)
    return -1;
  // In the pass-through case every token keeps its index (0..n-1). The group's tokens and
  // separators move into `out`, while its word and flag vectors stay as they were.
  if (anomalies.empty()) {
    out->token_index_map.resize(group->token_ids.size());
    std::iota(out->token_index_map.begin(), out->token_index_map.end(), size_t{0});
    out->token_ids = std::move(group->token_ids);
    out->clause_separator_indexes = std::move(group->clause_separator_indexes);
    out->prepared = std::move(first);
    return 0;
  }

  PauseTokenModification modification;
  // Builds the new token list with a comma and a PAD before each anomaly, plus the old-to-new
  // index map and, for each insertion, the first-pass frames of the two tokens before it;
  // anomalies {4, 12} give commas at 4 and 14.
  if (DpPauseTokenModifier::Apply(*group, first.durations, anomalies, options_.comma_id, options_.pad_id,
                                  &modification) != 0)
    return -1;
  std::vector<size_t> separators;
  // Each separator is carried through the index map and checked against both token lists; a
  // separator past the old tokens fails here.
  if (ShiftClauseSeparators(group->clause_separator_indexes, modification.token_index_map, group->token_ids,
                            modification.token_ids, &separators) != 0) {
    RESOLVER_ERROR("failed to shift clause separator Tokens after pause repair");
    return -1;
  }
  // At most one set of encoder outputs alive: the first pass's go before the
  // second runs. The group has been read in full.
  first = PreparedSynthesis();
  *group = FrontendOutput();
  // Only the repaired tokens go into the new record, because the group was cleared just above.
  FrontendOutput repaired;
  repaired.token_ids = std::move(modification.token_ids);

  PreparedSynthesis second;
  // The second preflight runs over the longer token list; its durations stand everywhere except at
  // the two tokens before each comma.
  if (RunDurationPreflight(synthesizer_, repaired.token_ids, &second, timing, speed) != 0)
    return -1;
  // Sets those two tokens to their first-pass frames times the scales, rounded up (3 and 16 at 0.7
  // become 3 and 12), and records each comma index.
  if (DpPauseTokenModifier::ScalePauseDurations(modification.edits, &second.durations, &out->repaired_pause_positions,
                                                options_.pause_scale_first, options_.pause_scale_second) != 0)
    return -1;
  // Every output index refers to the repaired list, while token_index_map keeps one entry per
  // input token.
  out->token_ids = std::move(repaired.token_ids);
  out->clause_separator_indexes = std::move(separators);
  out->token_index_map = std::move(modification.token_index_map);
  out->prepared = std::move(second);
  return 0;
}

}  // namespace tamrel::kelvora::tts
