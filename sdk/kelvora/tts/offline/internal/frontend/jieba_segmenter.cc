/*
 * Splits a code point range into words in three stages. ForEachRun sends each non-Han code point
 * straight to the output and each Han run to a cut. ComputeRoute scores the best lexicon route
 * through the run, working back from its end. WalkRoute passes lexicon words through and gathers
 * adjacent one-character steps into stretches, which a Viterbi decoder cuts again: CutByHmm with
 * the four-state model, or CutByPosHmm with the tagged one. Initialize must run first; it keeps
 * the pack and precomputes the per-character emission tables that both decoders read.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/jieba_segmenter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

namespace {

// Log-probability given to a character a model has no emission for. It is finite, so a path
// through an unseen character keeps a comparable score instead of dropping out; the infinity below
// is what marks unreached states.
constexpr double kFloorLogProb = -3.14e100;
constexpr double kNegativeInfinity = -std::numeric_limits<double>::infinity();

// Word positions Begin, End, Middle and Single. The values index the emission rows and the pack's
// start and transition tables, and CutByPosHmm switches on its states' positions with them.
enum HmmState : uint8_t { kB = 0, kE = 1, kM = 2, kS = 3 };

// The states each state may follow, in the order they are tried.
constexpr std::array<std::array<uint8_t, 2>, 4> kPredecessors = {{
    {kE, kS},  // B
    {kB, kM},  // E
    {kM, kB},  // M
    {kS, kE},  // S
}};

// Part-of-speech state indices are stored as uint16_t in the back-pointer and emission tables. A
// pack with more states than this gets no emission index, and CutByPosHmm refuses it.
constexpr size_t kMaxPosHmmStates = 65535;


int Fail(const char* message) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "%s", message);
  return -1;
}

// Calls `other` for each non-Han code point of [begin, end) and `run` for
// each maximal run of Han characters, in order, until `run` fails.
template <typename Other, typename Run>
int ForEachRun(const std::vector<Utf8CodePoint>& codepoints, size_t begin, size_t end,
               Other other, Run run) {
  size_t i = begin;
  while (i < end) {
    if (!IsJiebaHan(codepoints[i].codepoint)) {
      other(i);
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < end && IsJiebaHan(codepoints[j].codepoint))
      ++j;
    if (const int result = run(i, j); result != 0)
      return result;
    i = j;
  }
  return 0;
}

}  // namespace

// A zero lexicon total is refused because ComputeRoute takes its logarithm. Calling this again
// with another pack rebuilds both emission indices for that pack.
int JiebaSegmenter::Initialize(const ChineseResourcePack* pack) {
  if (!pack || !pack->IsLoaded() || pack->GetJiebaTotal() == 0)
    return Fail("Jieba segmenter resources are invalid");
  pack_ = pack;
  IndexHmmEmissions();
  IndexPosEmissions();
  return 0;
}

void JiebaSegmenter::IndexHmmEmissions() {
  // One row for each of the 20,950 code points U+4E00..U+9FD5; the row of c sits at index c −
  // U+4E00.
  hmm_emission_rows_.assign(kLastJiebaHan - kFirstJiebaHan + 1, {});
  for (uint32_t c = kFirstJiebaHan; c <= kLastJiebaHan; ++c) {
    for (uint8_t state = 0; state < 4; ++state) {
      double& log_prob = hmm_emission_rows_[c - kFirstJiebaHan][state];
      log_prob = kFloorLogProb;
      pack_->GetHmmEmission(state, c, &log_prob);
    }
  }
}

// Han characters read their precomputed row. Other code points, and any call made before the table
// exists, fall back to a lookup in the pack with the floor preset, as the table was built.
double JiebaSegmenter::SegmentationEmission(uint8_t state, uint32_t codepoint) const {
  if (IsJiebaHan(codepoint) && !hmm_emission_rows_.empty())
    return hmm_emission_rows_[codepoint - kFirstJiebaHan][state];
  double log_prob = kFloorLogProb;
  pack_->GetHmmEmission(state, codepoint, &log_prob);
  return log_prob;
}

double JiebaSegmenter::PosEmission(uint16_t state, uint32_t codepoint) const {
  // Non-Han code points, or a missing index (no states, or more than kMaxPosHmmStates), search the
  // state's own emission list. lower_bound needs that list sorted by code point, ascending.
  if (!IsJiebaHan(codepoint) || pos_emission_begin_.empty()) {
    const std::vector<HmmEmission>& emissions = pack_->GetPosStates()[state].emissions;
    const auto it = std::lower_bound(
        emissions.begin(), emissions.end(), codepoint,
        [](const HmmEmission& emission, uint32_t c) { return emission.codepoint < c; });
    return it != emissions.end() && it->codepoint == codepoint ? it->log_prob : kFloorLogProb;
  }
  // The character's row lists the states that emit it in ascending order, so a binary search for
  // `state` finds its entry. The log-probability sits at the same offset in the parallel array.
  const size_t c = codepoint - kFirstJiebaHan;
  const auto row_begin = pos_emission_state_.begin() + pos_emission_begin_[c];
  const auto row_end = pos_emission_state_.begin() + pos_emission_begin_[c + 1];
  const auto it = std::lower_bound(row_begin, row_end, state);
  return it != row_end && *it == state
             ? pos_emission_log_prob_[static_cast<size_t>(it - pos_emission_state_.begin())]
             : kFloorLogProb;
}

// Builds a compressed per-character index with a counting sort in two passes over all emissions:
// first count, then place. Only Han emissions are indexed.
void JiebaSegmenter::IndexPosEmissions() {
  const std::vector<PosState>& states = pack_->GetPosStates();
  pos_emission_begin_.clear();
  pos_emission_state_.clear();
  pos_emission_log_prob_.clear();
  if (states.empty() || states.size() > kMaxPosHmmStates)
    return;
  std::vector<uint32_t>& begin = pos_emission_begin_;
  begin.assign(kLastJiebaHan - kFirstJiebaHan + 2, 0);
  for (const PosState& state : states) {
    for (const HmmEmission& emission : state.emissions) {
      // Each count goes one slot to the right, so after the prefix sum begin[c] is where character
      // c's entries start and begin.back() is the total. Example: counts 2 and 1 for the first two
      // characters give begin = {0, 2, 3, ...}, so their rows are [0, 2) and [2, 3).
      if (IsJiebaHan(emission.codepoint))
        ++begin[emission.codepoint - kFirstJiebaHan + 1];
    }
  }
  for (size_t c = 1; c < begin.size(); ++c)
    begin[c] += begin[c - 1];
  pos_emission_state_.resize(begin.back());
  pos_emission_log_prob_.resize(begin.back());
  // One write cursor per character, starting at its row start. States are visited in increasing y,
  // so every row comes out with its states ascending, which PosEmission's binary search depends
  // on.
  std::vector<uint32_t> next(begin.begin(), begin.end() - 1);
  for (size_t y = 0; y < states.size(); ++y) {
    for (const HmmEmission& emission : states[y].emissions) {
      if (!IsJiebaHan(emission.codepoint))
        continue;
      const uint32_t at = next[emission.codepoint - kFirstJiebaHan]++;
      pos_emission_state_[at] = static_cast<uint16_t>(y);
      pos_emission_log_prob_[at] = emission.log_prob;
    }
  }
}

int JiebaSegmenter::Segment(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                            size_t begin, size_t end, std::vector<CodepointSpan>* words) const {
  if (begin > end || !words || end > codepoints.size())
    return Fail("Jieba segmenter input range is invalid");
  words->clear();
  if (!pack_)
    return Fail("Jieba segmenter is not initialized");
  const int result = ForEachRun(
      codepoints, begin, end, [words](size_t i) { words->push_back({i, i + 1}); },
      [&](size_t i, size_t j) { return CutHanRun(text, codepoints, i, j, words); });
  // Words already pushed for earlier runs are dropped, so a failure leaves no partial cut.
  if (result != 0)
    words->clear();
  return result;
}

int JiebaSegmenter::SegmentForSearch(const std::string& text,
                                     const std::vector<Utf8CodePoint>& codepoints, size_t begin,
                                     size_t end, std::vector<CodepointSpan>* words) const {
  if (!words)
    return -1;
  std::vector<CodepointSpan> plain;
  if (Segment(text, codepoints, begin, end, &plain) != 0)
    return -1;
  words->clear();
  for (const CodepointSpan& word : plain) {
    const size_t length = word.end - word.begin;
    // Gram sizes rise, so a word no longer than the current gram skips that size and every larger
    // one. Example: a four-character word [0, 4) checks [0, 2), [1, 3), [2, 4), then [0, 3), [1,
    // 4), and is itself pushed last. A two-character word adds only itself.
    for (size_t gram : {size_t{2}, size_t{3}}) {
      if (length <= gram)
        break;
      for (size_t i = word.begin; i + gram <= word.end; ++i) {
        if (pack_->IsJiebaWord(text, codepoints, i, i + gram))
          words->push_back({i, i + gram});
      }
    }
    words->push_back(word);
  }
  return 0;
}

int JiebaSegmenter::SegmentWithPos(const std::string& text,
                                   const std::vector<Utf8CodePoint>& codepoints, size_t begin,
                                   size_t end, std::vector<TaggedSpan>* words) const {
  if (begin > end || !words || end > codepoints.size())
    return Fail("Jieba POS segmenter input range is invalid");
  words->clear();
  if (!pack_ || pack_->GetPosStates().empty())
    return Fail("Jieba POS segmenter is not initialized");
  const int result = ForEachRun(
      codepoints, begin, end, [words](size_t i) { words->push_back({i, i + 1, "x"}); },
      [&](size_t i, size_t j) { return CutHanRunWithPos(text, codepoints, i, j, words); });
  if (result != 0)
    words->clear();
  return result;
}

// Dynamic programming from the back. steps[i] holds the best summed log-probability from relative
// position i to the run's end, together with where its first word ends; steps[n] is the empty tail
// with score 0. Example: with a total of 1000, a two-character word of frequency 10 adds log(0.01)
// ≈ −4.61 to steps[i + 2].score.
int JiebaSegmenter::ComputeRoute(const std::string& text,
                                 const std::vector<Utf8CodePoint>& codepoints, size_t b, size_t e,
                                 std::vector<size_t>* route) const {
  struct Step {
    double score;
    size_t next;
  };
  const size_t n = e - b;
  std::vector<Step> steps(n + 1, Step{kNegativeInfinity, 0});
  steps[n] = {0.0, n};
  const double log_total = std::log(static_cast<double>(pack_->GetJiebaTotal()));
  std::vector<JiebaCandidate> candidates;
  for (size_t i = n; i-- > 0;) {
    if (!pack_->GetJiebaCandidates(text, codepoints, b + i, e, &candidates))
      return Fail("failed to query Jieba dictionary candidates");
    // A position with no lexicon word gets a fallback candidate, so the route still has a step
    // forward from it.
    if (candidates.empty())
      candidates.push_back({1, 0});
    for (const JiebaCandidate& candidate : candidates) {
      const size_t j = i + candidate.length;
      // A zero frequency counts as 1, giving log 0 rather than −infinity.
      const double frequency = candidate.frequency == 0 ? 1.0 : candidate.frequency;
      const double score = std::log(frequency) - log_total + steps[j].score;
      // Ties go to the longer word.
      if (score > steps[i].score || (score == steps[i].score && j > steps[i].next))
        steps[i] = {score, j};
    }
  }
  route->resize(n);
  for (size_t i = 0; i < n; ++i)
    (*route)[i] = steps[i].next;
  return 0;
}

// Follows the route from position 0. It hands `piece` each lexicon word as it comes and each
// maximal stretch of one-character steps once that stretch ends. Example: with n = 5, route[0..2]
// = 1, 2, 4 and route[4] = 5, positions 0 and 1 are buffered. The word [2, 4) first flushes the
// stretch [0, 2) and is then passed itself, and the step [4, 5) is flushed after the loop. All
// indices are relative to b.
int JiebaSegmenter::WalkRoute(const std::string& text,
                              const std::vector<Utf8CodePoint>& codepoints, size_t b, size_t e,
                              const char* invalid_route_message, const RoutePiece& piece) const {
  std::vector<size_t> route;
  if (ComputeRoute(text, codepoints, b, e, &route) != 0)
    return -1;
  const size_t n = e - b;
  size_t pos = 0;
  bool buffering = false;
  size_t buffer_start = 0;
  while (pos < n) {
    const size_t next = route[pos];
    // Each step must move forward and stay inside the run; otherwise the loop could stall or read
    // past the route.
    if (next <= pos || next > n)
      return Fail(invalid_route_message);
    if (next - pos == 1) {
      if (!buffering) {
        buffering = true;
        buffer_start = b + pos;
      }
    } else {
      if (buffering) {
        buffering = false;
        if (const int result = piece(buffer_start, b + pos, true); result != 0)
          return result;
      }
      if (const int result = piece(b + pos, b + next, false); result != 0)
        return result;
    }
    pos = next;
  }
  return buffering ? piece(buffer_start, e, true) : 0;
}

int JiebaSegmenter::CutHanRun(const std::string& text,
                              const std::vector<Utf8CodePoint>& codepoints, size_t b, size_t e,
                              std::vector<CodepointSpan>* words) const {
  // Both branches of the piece return 0, so this walk fails only when computing or checking the
  // route fails.
  return WalkRoute(text, codepoints, b, e, "Jieba dictionary route is invalid",
                   [&](size_t s, size_t t, bool single_characters) {
                     if (single_characters)
                       CutByHmm(text, codepoints, s, t, words);
                     else
                       words->push_back({s, t});
                     return 0;
                   });
}

int JiebaSegmenter::CutHanRunWithPos(const std::string& text,
                                     const std::vector<Utf8CodePoint>& codepoints, size_t b,
                                     size_t e, std::vector<TaggedSpan>* words) const {
  // Unlike CutHanRun, a failed part-of-speech cut stops the walk, and its -1 becomes the result
  // for the whole run.
  return WalkRoute(text, codepoints, b, e, "Jieba POS dictionary route is invalid",
                   [&](size_t s, size_t t, bool single_characters) {
                     if (single_characters)
                       return CutByPosHmm(text, codepoints, s, t, words);
                     words->push_back({s, t, WordTag(text, codepoints, s, t)});
                     return 0;
                   });
}

std::string JiebaSegmenter::WordTag(const std::string& text,
                                    const std::vector<Utf8CodePoint>& codepoints, size_t begin,
                                    size_t end) const {
  std::string tag = "x";
  pack_->GetJiebaWordTag(text, codepoints, begin, end, &tag);
  return tag;
}

// Viterbi decoding over B/E/M/S. scores[y] is the best log-probability of the stretch so far
// ending in state y, and back[p][y] is the state at p − 1 on that path. back[0] is never written
// or read.
void JiebaSegmenter::CutByHmm(const std::string& text,
                              const std::vector<Utf8CodePoint>& codepoints, size_t s, size_t t,
                              std::vector<CodepointSpan>* words) const {
  const size_t m = t - s;
  if (m == 1) {
    words->push_back({s, t});
    return;
  }
  // Characters that together are a lexicon word stay single: the route
  // preferred them apart.
  if (pack_->IsJiebaWord(text, codepoints, s, t)) {
    for (size_t k = s; k < t; ++k)
      words->push_back({k, k + 1});
    return;
  }
  auto emission = [this, &codepoints](uint8_t state, size_t k) {
    return SegmentationEmission(state, codepoints[k].codepoint);
  };
  std::array<double, 4> scores;
  for (uint8_t y = 0; y < 4; ++y)
    scores[y] = emission(y, s) + pack_->GetHmmStart(y);
  std::vector<std::array<uint8_t, 4>> back(m);
  for (size_t p = 1; p < m; ++p) {
    std::array<double, 4> next_scores;
    for (uint8_t y = 0; y < 4; ++y) {
      const double em = emission(y, s + p);
      double best = kNegativeInfinity;
      uint8_t best_state = 0;
      // Only the two predecessors listed for y are tried; for example, B may follow only E or S.
      for (uint8_t x : kPredecessors[y]) {
        const double candidate = scores[x] + pack_->GetHmmTransition(x, y) + em;
        // Ties go to the greater state.
        if (candidate > best || (candidate == best && x > best_state)) {
          best = candidate;
          best_state = x;
        }
      }
      next_scores[y] = best;
      back[p][y] = best_state;
    }
    scores = next_scores;
  }
  std::vector<uint8_t> states(m);
  // The last character must close a word, so only E and S are candidates, and equal scores go to
  // S.
  states[m - 1] = scores[kE] > scores[kS] ? kE : kS;
  for (size_t p = m - 1; p > 0; --p)
    states[p - 1] = back[p][states[p]];

  size_t word_begin = s;
  size_t next = s;
  for (size_t k = s; k < t; ++k) {
    // B opens a word, E closes the word opened at word_begin, S is a word on its own, and M
    // extends the open word. `next` marks the first character not yet emitted.
    switch (states[k - s]) {
      case kB:
        word_begin = k;
        break;
      case kE:
        words->push_back({word_begin, k + 1});
        next = k + 1;
        break;
      case kS:
        words->push_back({k, k + 1});
        next = k + 1;
        break;
      default:
        break;
    }
  }
  // A sequence ending inside a word leaves its tail as one word.
  if (next < t)
    words->push_back({next, t});
}

// Sparse Viterbi over the part-of-speech states. Only states with a finite score carry forward,
// and only the states their transitions reach are considered. Among those, the states the pack
// allows for the current character are scored, when any are allowed. A row of `back` is read only
// at a state that was scored at that position, and each entry names a state scored one position
// earlier.
int JiebaSegmenter::CutByPosHmm(const std::string& text,
                                const std::vector<Utf8CodePoint>& codepoints, size_t s, size_t t,
                                std::vector<TaggedSpan>* words) const {
  const size_t m = t - s;
  if (m == 1 || pack_->IsJiebaWord(text, codepoints, s, t)) {
    for (size_t k = s; k < t; ++k)
      words->push_back({k, k + 1, WordTag(text, codepoints, k, k + 1)});
    return 0;
  }
  const std::vector<PosState>& states = pack_->GetPosStates();
  const size_t state_count = states.size();
  if (state_count == 0 || state_count > kMaxPosHmmStates)
    return -1;

  // Dense per-state rows, read only at the states the short lists name, so
  // that a step costs the transitions of its finite states rather than a
  // pass over every state.
  std::vector<double> scores(state_count, kNegativeInfinity);
  std::vector<double> best(state_count);
  std::vector<uint16_t> best_from(state_count);
  std::vector<uint8_t> expected(state_count);
  std::vector<uint8_t> chosen(state_count);
  std::vector<uint16_t> back(m * state_count);
  std::vector<uint16_t> scored;  // states with a finite score, ascending
  std::vector<uint16_t> reached;  // the expected states, in order of discovery
  std::vector<uint16_t> to_score;

  const uint16_t* candidates = nullptr;
  size_t candidate_count = 0;
  const uint32_t first = codepoints[s].codepoint;
  pack_->GetPosCandidates(first, &candidates, &candidate_count);
  // The first character's allowed states come from the pack; when it lists none, every state is
  // started.
  for (size_t i = 0; i < (candidate_count ? candidate_count : state_count); ++i) {
    const size_t y = candidate_count ? candidates[i] : i;
    scores[y] = PosEmission(static_cast<uint16_t>(y), first) + states[y].start_log_prob;
  }
  for (size_t x = 0; x < state_count; ++x) {
    if (std::isfinite(scores[x]))
      scored.push_back(static_cast<uint16_t>(x));
  }

  for (size_t p = 1; p < m; ++p) {
    const uint32_t codepoint = codepoints[s + p].codepoint;
    // Each transition of each finite state once, predecessors in increasing
    // order: the expected set, and per expected state the best predecessor
    // with ties to the greater one, as a search of every predecessor's
    // transitions per state would find.
    reached.clear();
    for (uint16_t x : scored) {
      for (const PosTransition& transition : states[x].transitions) {
        const uint16_t y = transition.to;
        // expected[y] marks y as reached in this step. The first reach resets y's running best, so
        // no value from an earlier step survives.
        if (!expected[y]) {
          expected[y] = 1;
          reached.push_back(y);
          best[y] = kNegativeInfinity;
          best_from[y] = 0;
        }
        const double candidate = scores[x] + transition.log_prob;
        if (candidate > best[y] || (candidate == best[y] && x > best_from[y])) {
          best[y] = candidate;
          best_from[y] = x;
        }
      }
    }
    // Nothing expected: no state can be scored from here on, so no path
    // reaches the end.
    if (reached.empty())
      return -1;
    // Expected and allowed; else expected. Every state would only follow
    // when nothing is expected.
    to_score.clear();
    pack_->GetPosCandidates(codepoint, &candidates, &candidate_count);
    // Only allowed states that are also reachable are kept; `chosen` drops duplicates in the
    // candidate list.
    for (size_t i = 0; i < candidate_count; ++i) {
      const uint16_t y = candidates[i];
      if (expected[y] && !chosen[y]) {
        chosen[y] = 1;
        to_score.push_back(y);
      }
    }
    if (to_score.empty())
      to_score = reached;
    std::sort(to_score.begin(), to_score.end());
    // Flags are set only on reached states, so clearing those returns both arrays to all zero
    // without a pass over every state.
    for (uint16_t y : reached) {
      expected[y] = 0;
      chosen[y] = 0;
    }

    uint16_t* back_row = back.data() + p * state_count;
    // scores[] keeps old values for states not rescored here. They are read only through `scored`,
    // which is rebuilt now, in ascending order because to_score was sorted.
    scored.clear();
    for (uint16_t y : to_score) {
      // A state no finite state leads to stays unscored.
      if (!std::isfinite(best[y]))
        continue;
      scores[y] = best[y] + PosEmission(y, codepoint);
      back_row[y] = best_from[y];
      if (std::isfinite(scores[y]))
        scored.push_back(y);
    }
  }

  // Picks the best final state among those scored, with ties going to the greater index. If
  // `scored` is empty, nothing is finite and the cut fails.
  double last_score = kNegativeInfinity;
  size_t last = 0;
  for (uint16_t y : scored) {
    if (scores[y] > last_score || (scores[y] == last_score && y > last)) {
      last_score = scores[y];
      last = y;
    }
  }
  if (!std::isfinite(last_score))
    return -1;
  std::vector<uint16_t> path(m);
  path[m - 1] = static_cast<uint16_t>(last);
  for (size_t p = m - 1; p > 0; --p)
    path[p - 1] = back[p * state_count + path[p]];

  size_t word_begin = s;
  size_t next = s;
  for (size_t k = s; k < t; ++k) {
    // Each state carries a word position and a tag. Words are cut as in CutByHmm and tagged with
    // the state that closes them or stands alone.
    const PosState& state = states[path[k - s]];
    switch (state.position) {
      case kB:
        word_begin = k;
        break;
      case kE:
        words->push_back({word_begin, k + 1, state.tag});
        next = k + 1;
        break;
      case kS:
        words->push_back({k, k + 1, state.tag});
        next = k + 1;
        break;
      default:
        break;
    }
  }
  // A path ending inside a word leaves its tail as one word, tagged by the
  // state of its first character.
  if (next < t)
    words->push_back({next, t, states[path[next - s]].tag});
  return 0;
}

}  // namespace tamrel::kelvora::tts
