/*
 * Builds the signals the detector tests share. Each fixed sentence is synthesised at 16 kHz and
 * followed by a run of zero samples, while a parallel mask is built frame by frame to mark speech.
 * A second function mixes seeded pink noise into a clean signal at a chosen signal-to-noise ratio.
 * The mask and the samples grow together, so marks[i] always describes out[i].
 */
#include "src/vad/ruvo_vad_test_signals.h"

#include <stdlib.h>

#include "testing/dsp/spoken_sentence.h"
#include "testing/dsp/test_signals.h"

namespace tamrel::test {

namespace {

// The sentences are spoken in this order, and a failure on any one of them empties the whole
// result.
const char* const kVadTestSentences[] = {
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "Please call Stella and ask her to bring these things with her from the store.",
    "Six spoons of fresh snow peas, five thick slabs of blue cheese, and maybe a snack.",
    "We also need a small plastic snake and a big toy frog for the kids.",
    "She can scoop these things into three red bags, and we will go meet her at the station.",
    "A voice activity detector must tell speech from noise in every short frame.",
};

}  // namespace

std::vector<int16_t> VadSpeechWithPauses(int pause_ms, std::vector<bool>* speech) {
  std::vector<int16_t> out;
  std::vector<bool> marks;
  // At 16 kHz there are 16 samples per millisecond, so 600 ms gives 9600 zero samples.
  const size_t pause = static_cast<size_t>(pause_ms) * 16;
  for (const char* text : kVadTestSentences) {
    const std::vector<int16_t> s = SpokenSentence(text, 16000, 1);
    if (s.empty())
      return {};
    // A sample counts as speech when its 10 ms frame holds a loud sample.
    std::vector<bool> loud(s.size(), false);
    // 160 samples are 10 ms at 16 kHz; the last frame is shorter when the sentence length is not a
    // multiple of 160.
    for (size_t start = 0; start < s.size(); start += 160) {
      const size_t end = start + 160 < s.size() ? start + 160 : s.size();
      bool any = false;
      for (size_t j = start; j < end; ++j)
        any = any || abs(s[j]) > 1000;
      for (size_t j = start; j < end; ++j)
        loud[j] = any;
    }
    out.insert(out.end(), s.begin(), s.end());
    marks.insert(marks.end(), loud.begin(), loud.end());
    out.insert(out.end(), pause, 0);
    marks.insert(marks.end(), pause, false);
  }
  // The mask is copied out only when asked for; the samples are returned either way.
  if (speech)
    *speech = marks;
  return out;
}

std::vector<int16_t> VadAddPinkNoise(const std::vector<int16_t>& clean, double snr_db,
                                     uint64_t seed) {
  // The same seed gives the same noise, so every run of the tests sees the same input.
  SignalRandom random(seed);
  const std::vector<float> noise = PinkNoise(random, clean.size(), 1000.0);
  const std::vector<float> signal = ToFloat(clean);
  return ToS16(MixAtSnr(signal, noise, snr_db));
}

}  // namespace tamrel::test
