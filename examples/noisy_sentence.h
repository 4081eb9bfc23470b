// The denoise section's input: a sentence spoken by espeak-ng, converted by
// sox, with seeded white noise added, so every run plays the same file.
#ifndef EXAMPLES_NOISY_SENTENCE_H_
#define EXAMPLES_NOISY_SENTENCE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kelvora_demo {

// Interleaved 16-bit PCM at `rate` with `channels` equal channels: `text`
// spoken between 0.5 s and 0.6 s of silence, white noise of seed `seed` at
// `snr_db` below the speech. The tools' files go into `scratch_folder` and
// are removed. Empty when a tool fails.
std::vector<int16_t> NoisySentence(const std::string& text, int rate, int channels,
                                   double snr_db, unsigned seed,
                                   const std::string& scratch_folder);

}  // namespace kelvora_demo

#endif  // EXAMPLES_NOISY_SENTENCE_H_
