// The vocoder tests' numpy and scipy oracle's values, and SPTK's pitch.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_VOCODER_DSP_ORACLE_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_VOCODER_DSP_ORACLE_H_

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tamrel::kelvora::tts::test {

// The float64 values the oracle wrote at build time for `arguments` (its
// mode and numbers, without the output path, as a line of
// vocoder_dsp_oracle_calls.txt); empty when the call is not there.
std::vector<double> VocoderDspOracleValues(const std::vector<std::string>& arguments);

// SPTK's RAPT F0 (Hz per 5 ms frame, 0 = unvoiced) of 16 kHz speech, the
// samples handed over as floats of 16-bit scale; empty when it fails.
std::vector<double> SptkPitch(const std::vector<int16_t>& pcm);

// Takes `count` values, or `count` complex values as re, im pairs, from the
// front of `values`.
std::vector<double> TakeReal(std::span<const double>* values, size_t count);
std::vector<std::complex<double>> TakeComplex(std::span<const double>* values, size_t count);

// The largest |actual − expected| over the largest |expected|.
double ErrorRelativeToPeak(std::span<const std::complex<double>> actual,
                           std::span<const std::complex<double>> expected);

}  // namespace tamrel::kelvora::tts::test

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_AUDIO_POSTPROCESS_VOCODER_DSP_ORACLE_H_
