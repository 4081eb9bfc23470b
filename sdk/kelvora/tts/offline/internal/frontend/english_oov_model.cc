/*
 * Predicts phoneme ids for a word with a small GRU encoder and decoder. Initialize checks only
 * counts and that every value is finite, then keeps a pointer to the resources. Predict finds each
 * tensor by name and checks its size, feeds the letters and an end symbol through GruStep, then
 * lets the decoder, starting from that hidden state, feed back its own previous choice, taking the
 * highest output logit at each step. The hidden state lives only in the call and carries from
 * encoder to decoder.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/english_oov_model.h"

#include <array>
#include <cmath>
#include <limits>

#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

namespace tamrel::kelvora::tts {

namespace {

// Letters map from 3 ('a') to 28 ('z'); any other byte, upper case included, maps to
// kUnknownGrapheme.
constexpr uint16_t kUnknownGrapheme = 1;
constexpr uint16_t kEndGrapheme = 2;
constexpr uint16_t kFirstLetterGrapheme = 3;
constexpr uint16_t kStartPhoneme = 2;
constexpr uint16_t kEndPhoneme = 3;
constexpr size_t kPhonemeCount = kEnglishPhonemeVocabulary.size();

// The twelve tensors, in the order of kOovTensorShapes.
enum Tensor {
  kEncEmb,
  kEncWih,
  kEncWhh,
  kEncBih,
  kEncBhh,
  kDecEmb,
  kDecWih,
  kDecWhh,
  kDecBih,
  kDecBhh,
  kFcW,
  kFcB,
};

// Eight running sums side by side, so the compiler can keep them in one
// vector register (one sum in order would chain every addition); `n` is a
// multiple of 8.
float Dot(const float* row, const float* v, size_t n) {
  // Reads n values eight at a time, so n must be a multiple of 8; kHidden (256) is.
  constexpr size_t kLanes = 8;
  float lanes[kLanes] = {};
  for (size_t k = 0; k < n; k += kLanes) {
    for (size_t l = 0; l < kLanes; ++l)
      lanes[l] += row[k + l] * v[k + l];
  }
  float sum = 0.0f;
  for (float lane : lanes)
    sum += lane;
  return sum;
}

float Sigmoid(float v) {
  return 1.0f / (1.0f + std::exp(-v));
}

// Row `id` of an embedding [rows, 256].
std::vector<float> Row(const OovTensor& embedding, uint16_t id) {
  const float* first = embedding.data.data() + size_t{id} * EnglishOovModel::kHidden;
  return std::vector<float>(first, first + EnglishOovModel::kHidden);
}

}  // namespace

int EnglishOovModel::Initialize(const EnglishOovResources* resources) {
  // Only counts are checked here; each tensor's size is checked in Predict.
  if (!resources || resources->graphemes.size() != kOovGraphemeCount ||
      resources->phonemes.size() != kPhonemeCount ||
      resources->tensors.size() != kOovTensorShapes.size()) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "English OOV resources are incomplete");
    return -1;
  }
  for (const OovTensor& tensor : resources->tensors) {
    for (float value : tensor.data) {
      // Every weight is scanned once here, so a NaN in the pack fails Initialize rather than a
      // later prediction.
      if (!std::isfinite(value)) {
        OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__,
                      "English OOV tensor contains NaN or infinity");
        return -1;
      }
    }
  }
  resources_ = resources;
  return 0;
}

const OovTensor* EnglishOovModel::FindTensor(std::string_view name) const {
  if (!resources_)
    return nullptr;
  for (const OovTensor& tensor : resources_->tensors) {
    if (tensor.name == name)
      return &tensor;
  }
  return nullptr;
}

bool EnglishOovModel::GruStep(const std::vector<float>& x, std::vector<float>* h,
                              const OovTensor& w_ih, const OovTensor& w_hh, const OovTensor& b_ih,
                              const OovTensor& b_hh) {
  // Returns before touching h on any size mismatch.
  if (!h || x.size() != kHidden || h->size() != kHidden ||
      w_ih.data.size() != kGateRows * kHidden || w_hh.data.size() != kGateRows * kHidden ||
      b_ih.data.size() != kGateRows || b_hh.data.size() != kGateRows)
    return false;
  std::array<float, kGateRows> gi;
  std::array<float, kGateRows> gh;
  for (size_t r = 0; r < kGateRows; ++r) {
    // gi and gh each hold 768 pre-activations: rows 0 to 255 for reset, 256 to 511 for update, 512
    // to 767 for the candidate.
    gi[r] = Dot(w_ih.data.data() + r * kHidden, x.data(), kHidden) + b_ih.data[r];
    gh[r] = Dot(w_hh.data.data() + r * kHidden, h->data(), kHidden) + b_hh.data[r];
  }
  std::array<float, kHidden> next;
  for (size_t j = 0; j < kHidden; ++j) {
    const float reset = Sigmoid(gi[j] + gh[j]);
    const float update = Sigmoid(gi[kHidden + j] + gh[kHidden + j]);
    const float candidate = std::tanh(gi[2 * kHidden + j] + reset * gh[2 * kHidden + j]);
    // An update gate near 1 keeps the old state; near 0 it takes the candidate.
    next[j] = (1.0f - update) * candidate + update * (*h)[j];
    if (!std::isfinite(next[j]))
      return false;
  }
  // Written back only once all 256 values are finite, so a failed step leaves h as it was.
  std::copy(next.begin(), next.end(), h->begin());
  return true;
}

int EnglishOovModel::Predict(const std::string& word, std::vector<uint16_t>* ids,
                             bool* produced) const {
  if (!ids || !produced) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "English OOV outputs must not be null");
    return -1;
  }
  ids->clear();
  *produced = false;
  if (!resources_) {
    OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "English OOV model is not initialized");
    return -1;
  }
  // An empty or over-long word yields no pronunciation, yet the call still succeeds.
  if (word.empty() || word.size() > kMaxWordBytes)
    return 0;
  std::array<const OovTensor*, kOovTensorShapes.size()> t;
  for (size_t i = 0; i < t.size(); ++i) {
    // A tensor of another size would be read out of bounds: as good as none.
    const OovTensorShape& shape = kOovTensorShapes[i];
    t[i] = FindTensor(shape.name);
    // A rank-2 shape needs dims[0] * dims[1] values, a rank-1 shape dims[0].
    if (!t[i] || t[i]->data.size() != size_t{shape.dims[0]} * (shape.rank == 2 ? shape.dims[1] : 1)) {
      OfflineTtsLog(kOfflineTtsError, __FILE__, __LINE__, "English OOV tensor lookup failed");
      return -1;
    }
  }

  std::vector<float> h(kHidden, 0.0f);
  // The `<=` adds one step for the end grapheme: "cat" takes four encoder steps, c, a, t, end.
  for (size_t i = 0; i <= word.size(); ++i) {
    uint16_t id = kEndGrapheme;
    if (i < word.size()) {
      const char c = word[i];
      id = c >= 'a' && c <= 'z' ? static_cast<uint16_t>(c - 'a' + kFirstLetterGrapheme)
                                : kUnknownGrapheme;
    }
    // A numeric failure returns 0 with produced still false.
    if (!GruStep(Row(*t[kEncEmb], id), &h, *t[kEncWih], *t[kEncWhh], *t[kEncBih], *t[kEncBhh]))
      return 0;
  }

  uint16_t previous = kStartPhoneme;
  for (size_t step = 0; step < kMaxPhonemes; ++step) {
    if (!GruStep(Row(*t[kDecEmb], previous), &h, *t[kDecWih], *t[kDecWhh], *t[kDecBih],
                 *t[kDecBhh])) {
      ids->clear();
      return 0;
    }
    float best_logit = -std::numeric_limits<float>::infinity();
    uint16_t best = 0;
    // Only a strictly greater logit replaces the best, so a tie keeps the lower id.
    for (uint16_t k = 0; k < kPhonemeCount; ++k) {
      const float logit = t[kFcB]->data[k] + Dot(t[kFcW]->data.data() + k * kHidden, h.data(),
                                                  kHidden);
      if (!std::isfinite(logit)) {
        ids->clear();
        return 0;
      }
      if (logit > best_logit) {
        best_logit = logit;
        best = k;
      }
    }
    // An end symbol at the very first step leaves ids empty, so produced stays false.
    if (best == kEndPhoneme) {
      *produced = !ids->empty();
      return 0;
    }
    // Any other special symbol discards everything decoded so far.
    if (best < kFirstEnglishPhonemeId) {
      ids->clear();
      return 0;
    }
    ids->push_back(best);
    previous = best;
  }
  *produced = !ids->empty();
  return 0;
}

}  // namespace tamrel::kelvora::tts
