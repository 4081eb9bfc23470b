// Signals shared by the voice activity detector tests and benchmark: spoken
// sentences with pauses over pink noise, at 16 kHz.
#ifndef SRC_VAD_RUVO_VAD_TEST_SIGNALS_H_
#define SRC_VAD_RUVO_VAD_TEST_SIGNALS_H_

#include <stdint.h>

#include <vector>

namespace tamrel::test {

// Sentences spoken at 16 kHz, each followed by `pause_ms` of digital
// silence; `speech` (when given) marks the samples inside a sentence whose
// 10 ms frame holds a loud sample. Empty when the speech tools fail.
std::vector<int16_t> VadSpeechWithPauses(int pause_ms, std::vector<bool>* speech = nullptr);

// `clean` plus pink noise (seeded) at `snr_db`, as 16-bit PCM.
std::vector<int16_t> VadAddPinkNoise(const std::vector<int16_t>& clean, double snr_db,
                                     uint64_t seed);

}  // namespace tamrel::test

#endif  // SRC_VAD_RUVO_VAD_TEST_SIGNALS_H_
