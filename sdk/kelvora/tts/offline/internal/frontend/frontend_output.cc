#include "sdk/kelvora/tts/offline/internal/frontend/frontend_output.h"

#include <utility>

namespace tamrel::kelvora::tts {

namespace {

// Takes `from`'s elements and leaves it empty, whatever the library's moves
// leave behind.
template <typename T>
void Take(std::vector<T>& to, std::vector<T>& from) {
  to = std::exchange(from, {});
}

}  // namespace

FrontendOutput::FrontendOutput(FrontendOutput&& other) noexcept {
  *this = std::move(other);
}

FrontendOutput& FrontendOutput::operator=(FrontendOutput&& other) noexcept {
  if (this == &other)
    return *this;
  Take(token_ids, other.token_ids);
  Take(intra_word_pad, other.intra_word_pad);
  Take(tone_token, other.tone_token);
  Take(word_indexes, other.word_indexes);
  Take(words, other.words);
  Take(clause_separator_indexes, other.clause_separator_indexes);
  return *this;
}

}  // namespace tamrel::kelvora::tts
