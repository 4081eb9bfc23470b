// 16-bit PCM WAV files for the examples: reading a RIFF WAVE file's samples
// and writing samples as one. Header-only, standard C++17.
#ifndef EXAMPLES_HOST_EXAMPLE_WAV_H_
#define EXAMPLES_HOST_EXAMPLE_WAV_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvora_example {

// One file's format and samples. The channels are interleaved, so the number of frames is
// samples.size() / channels.
struct Wav {
  uint32_t rate = 0;
  uint32_t channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// Builds a little-endian value of 1 to 4 bytes, starting from the last byte and shifting left. For
// example, bytes 0x10 0x27 give 0x2710, which is 10000.
inline uint32_t ReadLe(const char* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(p[i]);
  return value;
}

// False unless `path` is a RIFF WAVE file of 16-bit PCM.
inline bool ReadWav(const std::string& path, Wav* wav) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return false;
  bool have_format = false;
  // Walks the chunks that follow the 12-byte RIFF header. Each chunk has a 4-byte id and a 4-byte
  // size, and the walk stops once fewer than 8 bytes remain.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const size_t size = ReadLe(bytes.data() + at + 4, 4);
    const size_t body = at + 8;
    // A streamed file's data chunk may claim more than was written.
    if (body + size > bytes.size() && id != "data")
      return false;
    if (id == "fmt " && size >= 16) {
      const char* f = bytes.data() + body;
      wav->channels = ReadLe(f + 2, 2);
      wav->rate = ReadLe(f + 4, 4);
      // Only tag 1 (PCM) with 16 bits per sample, read at offset 14, counts. A later fmt chunk
      // replaces what an earlier one set.
      have_format = ReadLe(f, 2) == 1 && ReadLe(f + 14, 2) == 16 && wav->channels > 0;
    } else if (id == "data" && have_format) {
      // Takes whole samples from the bytes actually present: a claimed size of 1000 with 600 bytes
      // left gives 300 samples. A data chunk seen before an accepted fmt chunk is skipped.
      const size_t length = std::min(size, bytes.size() - body) / 2;
      wav->samples.resize(length);
      std::memcpy(wav->samples.data(), bytes.data() + body, length * 2);
      return true;
    }
    // Chunk bodies are padded to an even length, so an odd size skips one extra byte.
    at = body + size + (size & 1);
  }
  return false;
}

inline void PutLe(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out->push_back(static_cast<char>(value >> (8 * i)));
}

// Writes the 44-byte PCM header. The RIFF size is 36 plus the data bytes; stereo at 48000 Hz gives
// a byte rate of 192000 and a block align of 4.
inline bool WriteWav(const std::string& path, const Wav& wav) {
  const uint32_t data_bytes = static_cast<uint32_t>(wav.samples.size() * 2);
  std::string out = "RIFF";
  PutLe(&out, 36 + data_bytes, 4);
  out += "WAVEfmt ";
  PutLe(&out, 16, 4);
  PutLe(&out, 1, 2);  // PCM
  PutLe(&out, wav.channels, 2);
  PutLe(&out, wav.rate, 4);
  PutLe(&out, wav.rate * wav.channels * 2, 4);
  PutLe(&out, wav.channels * 2, 2);
  PutLe(&out, 16, 2);
  out += "data";
  PutLe(&out, data_bytes, 4);
  out.append(reinterpret_cast<const char*>(wav.samples.data()), data_bytes);
  std::ofstream file(path, std::ios::binary);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  // True only when the file opened and the whole write succeeded.
  return static_cast<bool>(file);
}

}  // namespace kelvora_example

#endif  // EXAMPLES_HOST_EXAMPLE_WAV_H_
