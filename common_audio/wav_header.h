// The RIFF WAVE header: parsing one from a file being read, building the one
// the writer puts at the start of its file, and the parameter check both
// share. 16-bit PCM and 32-bit IEEE float data only; A-law and mu-law take
// part in the parameter check alone. All integers are little-endian.
#ifndef COMMON_AUDIO_WAV_HEADER_H_
#define COMMON_AUDIO_WAV_HEADER_H_

#include <cstddef>
#include <cstdint>

#include "platform/base/files/file.h"

namespace tamrel::audio {

// The WAVE format tags.
enum class WavFormat : uint16_t {
  kPcm = 1,
  kIeeeFloat = 3,
  kALaw = 6,
  kMuLaw = 7,
};

inline constexpr size_t kPcmWavHeaderSize = 44;
inline constexpr size_t kIeeeFloatWavHeaderSize = 58;
inline constexpr size_t kMaxWavHeaderSize = kIeeeFloatWavHeaderSize;

// The reader's view of its open file while the header is parsed: reads and
// forward skips from the current position, counting the bytes consumed. Does
// not own the file.
class ReadableWavFile {
 public:
  explicit ReadableWavFile(base::File* file) : file_(file) {}
  virtual ~ReadableWavFile() = default;
  ReadableWavFile(const ReadableWavFile&) = delete;
  ReadableWavFile& operator=(const ReadableWavFile&) = delete;

  // Bytes read (0 on failure).
  virtual size_t Read(void* buffer, size_t count);
  virtual bool SeekForward(int64_t count);
  int64_t GetPosition() const { return position_; }

 private:
  base::File* const file_;
  int64_t position_ = 0;
};

// The reader's form: the bytes per sample come from the file.
bool CheckWavParameters(size_t num_channels, int sample_rate, WavFormat format,
                        size_t bytes_per_sample, size_t num_samples);
// The writer's form: 1 byte for A-law and mu-law, 2 for PCM, 4 otherwise.
bool CheckWavParameters(size_t num_channels, int sample_rate, WavFormat format,
                        size_t num_samples);

// Parses the header and leaves the file at the first sample byte. Logs the
// failing step's error where it has one. Only 16-bit PCM and 32-bit float
// data are accepted.
bool ReadWavHeader(ReadableWavFile* readable, size_t* num_channels, int* sample_rate,
                   WavFormat* format, size_t* bytes_per_sample, size_t* num_samples,
                   int64_t* data_start);

// Fills `buffer` (at least kMaxWavHeaderSize bytes) with the header of a PCM
// (44 bytes) or IEEE float (58 bytes) file of `num_samples` samples over all
// channels, and sets `header_size`. False, with a warning, on bad arguments.
bool WriteWavHeader(size_t num_channels, int sample_rate, WavFormat format, size_t num_samples,
                    uint8_t* buffer, size_t* header_size);

}  // namespace tamrel::audio

#endif  // COMMON_AUDIO_WAV_HEADER_H_
