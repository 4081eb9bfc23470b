// The demo's denoise player section: a noisy spoken sentence (or a file or
// address the user names, anything the player takes) played through libkelvora's exported denoise player on the
// simulated default speaker, with noise suppression and without, each
// output written as the speaker played it.
#ifndef EXAMPLES_DENOISE_SECTION_H_
#define EXAMPLES_DENOISE_SECTION_H_

#include <string>

namespace kelvora_demo {

// Needs the library started and the audio device service reachable. An
// empty `input` makes the sentence in `folder`; every file goes there
// ("kelvora_demo_noisy.wav", "kelvora_demo_denoised.wav",
// "kelvora_demo_unprocessed.wav"). True when both plays completed with 0.
bool RunDenoiseSection(std::string input, const std::string& folder);

}  // namespace kelvora_demo

#endif  // EXAMPLES_DENOISE_SECTION_H_
