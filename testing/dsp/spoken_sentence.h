// Spoken sentences for tests: espeak-ng speaks the text into a WAV file and
// sox converts it to raw 16-bit PCM at the wanted rate and channel count.
#ifndef TESTING_DSP_SPOKEN_SENTENCE_H_
#define TESTING_DSP_SPOKEN_SENTENCE_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace tamrel::test {

// Interleaved 16-bit PCM of `text` spoken in English; rendered once per test
// process and kept in a temporary folder made for the process. Empty when a
// tool fails.
std::vector<int16_t> SpokenSentence(const std::string& text, int rate, int channels);

// Renders afresh into `folder` (no cache); empty when a tool fails.
std::vector<int16_t> RenderSpokenSentence(const std::string& text, int rate, int channels,
                                          const std::string& folder);

}  // namespace tamrel::test

#endif  // TESTING_DSP_SPOKEN_SENTENCE_H_
