#include "sdk/kelvora/tts/offline/internal/frontend/jieba_segmenter.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

namespace {

constexpr double kFloorLogProb = -3.14e100;
constexpr double kNegativeInfinity = -std::numeric_limits<double>::infinity();

enum HmmState : uint8_t { kB = 0, kE = 1, kM = 2, kS = 3 };

// The states each state may follow, in the order they are tried.
constexpr std::array<std::array<uint8_t, 2>, 4> kPredecessors = {{
    {kE, kS},  // B
    {kB, kM},  // E
    {kM, kB},  // M
    {kS, kE},  // S
}};

int Fail(const char* message) {
  OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "%s", message);
  return -1;
}

}  // namespace

int JiebaSegmenter::Initialize(const ChineseResourcePack* pack) {
  if (!pack || !pack->IsLoaded() || pack->GetJiebaTotal() == 0)
    return Fail("Jieba segmenter resources are invalid");
  pack_ = pack;
  return 0;
}

int JiebaSegmenter::Segment(const std::string& text, const std::vector<Utf8CodePoint>& codepoints,
                            size_t begin, size_t end, std::vector<CodepointSpan>* words) const {
  if (begin > end || !words || end > codepoints.size())
    return Fail("Jieba segmenter input range is invalid");
  words->clear();
  if (!pack_)
    return Fail("Jieba segmenter is not initialized");
  size_t i = begin;
  while (i < end) {
    if (!IsJiebaHan(codepoints[i].codepoint)) {
      words->push_back({i, i + 1});
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < end && IsJiebaHan(codepoints[j].codepoint))
      ++j;
    if (CutHanRun(text, codepoints, i, j, words) != 0) {
      words->clear();
      return -1;
    }
    i = j;
  }
  return 0;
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
    if (candidates.empty())
      candidates.push_back({1, 0});
    for (const JiebaCandidate& candidate : candidates) {
      const size_t j = i + candidate.length;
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

int JiebaSegmenter::CutHanRun(const std::string& text,
                              const std::vector<Utf8CodePoint>& codepoints, size_t b, size_t e,
                              std::vector<CodepointSpan>* words) const {
  std::vector<size_t> route;
  if (ComputeRoute(text, codepoints, b, e, &route) != 0)
    return -1;
  const size_t n = e - b;
  size_t pos = 0;
  bool buffering = false;
  size_t buffer_start = 0;
  while (pos < n) {
    const size_t next = route[pos];
    if (next <= pos || next > n)
      return Fail("Jieba dictionary route is invalid");
    if (next - pos == 1) {
      if (!buffering) {
        buffering = true;
        buffer_start = b + pos;
      }
    } else {
      if (buffering) {
        CutByHmm(text, codepoints, buffer_start, b + pos, words);
        buffering = false;
      }
      words->push_back({b + pos, b + next});
    }
    pos = next;
  }
  if (buffering)
    CutByHmm(text, codepoints, buffer_start, e, words);
  return 0;
}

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
    double log_prob = kFloorLogProb;
    pack_->GetHmmEmission(state, codepoints[k].codepoint, &log_prob);
    return log_prob;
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
  states[m - 1] = scores[kE] > scores[kS] ? kE : kS;
  for (size_t p = m - 1; p > 0; --p)
    states[p - 1] = back[p][states[p]];

  size_t word_begin = s;
  size_t next = s;
  for (size_t k = s; k < t; ++k) {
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

}  // namespace tamrel::kelvora::tts
