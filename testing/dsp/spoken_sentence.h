// Spoken sentences for tests: espeak-ng speaks the text into a WAV file and
// sox converts it to raw 16-bit PCM at the wanted rate and channel count.
#ifndef TESTING_DSP_SPOKEN_SENTENCE_H_
#define TESTING_DSP_SPOKEN_SENTENCE_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace tamrel::test {

// Interleaved 16-bit PCM of `text` spoken in English by espeak-ng's `voice`
// (a voice name with an optional variant, "en+f3"); rendered once per test
// process and kept in a temporary folder made for the process. Empty when a
// tool fails.
std::vector<int16_t> SpokenSentence(const std::string& text, int rate, int channels,
                                    const std::string& voice = "en");

// Renders afresh into `folder` (no cache); empty when a tool fails.
std::vector<int16_t> RenderSpokenSentence(const std::string& text, int rate, int channels,
                                          const std::string& folder,
                                          const std::string& voice = "en");

}  // namespace tamrel::test

#endif  // TESTING_DSP_SPOKEN_SENTENCE_H_
