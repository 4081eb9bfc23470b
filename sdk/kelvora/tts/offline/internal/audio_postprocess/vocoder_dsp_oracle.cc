/*
 * Test helpers that look up precomputed numpy and scipy results by their call line, run SPTK's
 * pitch tracker as a child shell pipeline, and cut flat arrays of values into real or complex
 * vectors for comparison.
 */
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/vocoder_dsp_oracle.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/base/files/file_util.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"

namespace tamrel::kelvora::tts::test {

std::vector<double> VocoderDspOracleValues(const std::vector<std::string>& arguments) {
  // The calls' values were made at build time (vocoder_dsp_oracle_calls.txt):
  // importing scipy cost more than most of them, in every test and lane.
  const base::FilePath dir(base::test::BuildPath(KELVORA_VOCODER_DSP_VALUES_DIR));
  // The call line is the arguments joined by single spaces, and it must match a line of index.txt
  // exactly.
  std::string call;
  for (const std::string& argument : arguments)
    call += (call.empty() ? "" : " ") + argument;
  std::ifstream index(dir.Append("index.txt").value());
  std::string line;
  int number = 0;
  // The zero-based number of the matching line names the file of values; an index that cannot be
  // read gives no match here.
  while (std::getline(index, line) && line != call)
    ++number;
  if (line != call) {
    std::cerr << "the oracle's call \"" << call
              << "\" is not in vocoder_dsp_oracle_calls.txt: add it there\n";
    return {};
  }
  std::ifstream file(dir.Append(std::to_string(number) + ".f64").value(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The file holds raw float64 values in native byte order. Trailing bytes that do not fill a
  // whole double are dropped, and a missing file yields an empty vector.
  std::vector<double> values(bytes.size() / sizeof(double));
  std::copy(bytes.begin(),
            bytes.begin() + static_cast<std::ptrdiff_t>(values.size() * sizeof(double)),
            reinterpret_cast<char*>(values.data()));
  return values;
}

std::vector<double> SptkPitch(const std::vector<int16_t>& pcm) {
  base::FilePath dir;
  if (!base::CreateNewTempDirectory("sptk_pitch_", &dir))
    return {};
  const std::string in = dir.Append("speech.raw").value();
  const std::string out = dir.Append("f0.float").value();
  {
    // The stream closes at the end of this block, so the file is flushed before SPTK reads it.
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(pcm.data()),
               static_cast<std::streamsize>(pcm.size() * sizeof(int16_t)));
  }
  std::vector<double> f0;
  // x2x +sf turns the 16-bit samples into floats. The 80-sample shift is 5 ms at 16 kHz, and 71 …
  // 800 Hz matches the analysis defaults.
  if (tamrel::test::RunProgram({"/bin/sh", "-c",
                        "/usr/bin/sptk x2x +sf < '" + in +
                            "' | /usr/bin/sptk pitch -a 0 -s 16 -p 80 -L 71 -H 800 -o 1 > '" +
                            out + "'"},
                       dir.Append("sptk.log").value())) {
    std::ifstream file(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(values.size() * sizeof(float)),
              reinterpret_cast<char*>(values.data()));
    // The float32 output is widened to double; a failed run leaves f0 empty.
    f0.assign(values.begin(), values.end());
  }
  // The temporary directory is removed whether or not SPTK succeeded.
  base::DeletePathRecursively(dir);
  return f0;
}

std::vector<double> TakeReal(std::span<const double>* values, size_t count) {
  // A count past the end is clamped, so a short span yields a short vector and leaves the span
  // empty.
  count = std::min(count, values->size());
  std::vector<double> taken(values->begin(), values->begin() + static_cast<std::ptrdiff_t>(count));
  *values = values->subspan(count);
  return taken;
}

std::vector<std::complex<double>> TakeComplex(std::span<const double>* values, size_t count) {
  const std::vector<double> pairs = TakeReal(values, 2 * count);
  // An odd value left over at the end is dropped.
  std::vector<std::complex<double>> taken(pairs.size() / 2);
  for (size_t i = 0; i < taken.size(); ++i)
    taken[i] = {pairs[2 * i], pairs[2 * i + 1]};
  return taken;
}

double ErrorRelativeToPeak(std::span<const std::complex<double>> actual,
                           std::span<const std::complex<double>> expected) {
  // A length mismatch counts as infinitely wrong; an expected vector of all zeros makes the
  // division use a zero peak.
  if (actual.size() != expected.size())
    return INFINITY;
  double peak = 0.0;
  double error = 0.0;
  for (size_t i = 0; i < expected.size(); ++i) {
    peak = std::max(peak, std::abs(expected[i]));
    error = std::max(error, std::abs(actual[i] - expected[i]));
  }
  return error / peak;
}

}  // namespace tamrel::kelvora::tts::test
