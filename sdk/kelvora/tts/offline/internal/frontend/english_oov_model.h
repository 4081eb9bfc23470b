// Predicts an ARPAbet pronunciation for a word that no dictionary holds: a
// character-level GRU encoder over the word's letters and a greedy GRU
// decoder started from its last state, emitting one phoneme id per step
// until "</s>" or 20 phonemes. Weights and vocabularies are the pack's
// (read and shape-checked there); float32 arithmetic in plain loops.
//
// The model keeps a pointer to the pack's resources, which must outlive it.
// Initialize runs once; Predict then only reads the weights and may run on
// any thread, its state in locals of the call.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_OOV_MODEL_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_OOV_MODEL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/kelvora/tts/offline/internal/frontend/english_resource_pack.h"

namespace tamrel::kelvora::tts {

class EnglishOovModel {
 public:
  static constexpr size_t kHidden = 256;
  static constexpr size_t kGateRows = 3 * kHidden;  // reset, update, candidate
  static constexpr size_t kMaxWordBytes = 64;
  static constexpr size_t kMaxPhonemes = 20;

  // 0, or -1 (logged) for missing resources, vocabularies or tensors of the
  // wrong counts, or a value that is not finite.
  int Initialize(const EnglishOovResources* resources);

  // 0 whenever the call is sound; `produced` tells whether `ids` holds a
  // pronunciation (numeric trouble or an early special symbol give none).
  // -1 (logged) for null outputs, an uninitialised model or a missing
  // tensor.
  int Predict(const std::string& word, std::vector<uint16_t>* ids, bool* produced) const;

  // The first tensor of that name, in section order; null when there is none
  // or the model is not initialised.
  const OovTensor* FindTensor(std::string_view name) const;

  // One GRU step: gates reset, update, candidate in row blocks of 256, the
  // reset gate scaling the recurrent part after its bias. False, with `h`
  // unchanged, when x or h does not hold 256 values, a tensor is not of its
  // size, or any new value is not finite.
  static bool GruStep(const std::vector<float>& x, std::vector<float>* h, const OovTensor& w_ih,
                      const OovTensor& w_hh, const OovTensor& b_ih, const OovTensor& b_hh);

 private:
  const EnglishOovResources* resources_ = nullptr;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_FRONTEND_ENGLISH_OOV_MODEL_H_
