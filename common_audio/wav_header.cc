/*
 * Parses and builds RIFF/WAVE headers for the WAV reader and writer. ReadWavHeader walks a file
 * through ReadableWavFile, which counts how far it has read so the start of the data chunk can be
 * reported, while FindChunk skips any chunk it is not looking for. Reading and writing both pass
 * CheckWavParameters, which bounds channels, rate, sample width and sample count so every header
 * field fits its 16- or 32-bit slot. WriteWavHeader lays out a plain PCM header, with data at
 * offset 44, or a float header with an 18-byte fmt and a fact chunk, with data at 58.
 */
#include "common_audio/wav_header.h"

#include <cstring>
#include <limits>

#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

constexpr uint32_t kMaxUint32 = std::numeric_limits<uint32_t>::max();
constexpr size_t kRiffHeaderSize = 12;
constexpr size_t kChunkHeaderSize = 8;
constexpr size_t kFmtFixedSize = 16;

uint16_t ReadLe16(const uint8_t* p) {
  // p[1] is promoted to int before the shift, so no bits are lost before the cast.
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void WriteLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void WriteLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies the four tag characters without the string terminator.
void WriteTag(uint8_t* p, const char (&tag)[5]) {
  std::memcpy(p, tag, 4);
}

// Float and any value not listed give 4 bytes.
size_t BytesPerSampleOf(WavFormat format) {
  switch (format) {
    case WavFormat::kALaw:
    case WavFormat::kMuLaw:
      return 1;
    case WavFormat::kPcm:
      return 2;
    case WavFormat::kIeeeFloat:
      break;
  }
  return 4;
}

// Skips chunks up to the one named `tag`; its size goes to `size`. RIFF
// chunks are word-aligned: an odd size is followed by a pad byte.
bool FindChunk(ReadableWavFile* readable, const char (&tag)[5], uint32_t* size) {
  uint8_t header[kChunkHeaderSize];
  while (true) {
    if (readable->Read(header, sizeof(header)) != sizeof(header))
      return false;
    *size = ReadLe32(header + 4);
    if (std::memcmp(header, tag, 4) == 0)
      return true;
    // Added in 64 bits so that a size of 0xFFFFFFFF plus its pad byte cannot wrap; a size of 3
    // skips 4 bytes.
    if (!readable->SeekForward(static_cast<int64_t>(*size) + (*size & 1)))
      return false;
  }
}

}  // namespace

size_t ReadableWavFile::Read(void* buffer, size_t count) {
  // ReadAtCurrentPos takes an int, so larger requests are refused rather than truncated.
  if (count > static_cast<size_t>(std::numeric_limits<int>::max()))
    return 0;
  const int read = file_->ReadAtCurrentPos(static_cast<char*>(buffer), static_cast<int>(count));
  // End of file and errors both report 0 and leave the position unchanged.
  if (read <= 0)
    return 0;
  position_ += read;
  return static_cast<size_t>(read);
}

bool ReadableWavFile::SeekForward(int64_t count) {
  if (file_->Seek(base::File::FROM_CURRENT, count) < 0)
    return false;
  // The position assumes the seek moved exactly `count` bytes.
  position_ += count;
  return true;
}

bool CheckWavParameters(size_t num_channels, int sample_rate, WavFormat format,
                        size_t bytes_per_sample, size_t num_samples) {
  // A width of at most 8191 keeps bits per sample (8191 x 8 = 65528) within the 16-bit field.
  if (num_channels < 1 || num_channels > 65535 || sample_rate <= 0 || bytes_per_sample == 0 ||
      bytes_per_sample > 65535 / 8) {
    return false;
  }
  // Bounded by the checks above: no overflow in 64 bits.
  const uint64_t byte_rate = static_cast<uint64_t>(num_channels) *
                             static_cast<uint64_t>(sample_rate) * bytes_per_sample;
  // For example 65535 channels of 4-byte samples at 65536 Hz give 17179607040 bytes per second,
  // which is refused.
  if (byte_rate > kMaxUint32)
    return false;
  switch (format) {
    case WavFormat::kALaw:
    case WavFormat::kMuLaw:
      if (bytes_per_sample != 1)
        return false;
      break;
    case WavFormat::kIeeeFloat:
      if (bytes_per_sample != 4)
        return false;
      break;
    case WavFormat::kPcm:
      if (bytes_per_sample != 1 && bytes_per_sample != 2)
        return false;
      break;
    default:
      return false;
  }
  // Keeps the data size plus 36 within the 32-bit RIFF size: with 2-byte samples at most
  // 2147483629 samples.
  if (num_samples > (kMaxUint32 - 36) / bytes_per_sample)
    return false;
  // Only whole frames: 3 samples on 2 channels are refused.
  return num_samples % num_channels == 0;
}

bool CheckWavParameters(size_t num_channels, int sample_rate, WavFormat format,
                        size_t num_samples) {
  return CheckWavParameters(num_channels, sample_rate, format, BytesPerSampleOf(format),
                            num_samples);
}

bool ReadWavHeader(ReadableWavFile* readable, size_t* num_channels, int* sample_rate,
                   WavFormat* format, size_t* bytes_per_sample, size_t* num_samples,
                   int64_t* data_start) {
  uint8_t riff[kRiffHeaderSize];
  if (readable->Read(riff, sizeof(riff)) != sizeof(riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return false;
  }
  const uint32_t riff_size = ReadLe32(riff + 4);

  uint32_t fmt_size = 0;
  if (!FindChunk(readable, "fmt ", &fmt_size)) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Cannot find 'fmt ' chunk.");
    return false;
  }
  uint8_t fmt[kFmtFixedSize];
  bool fmt_ok = readable->Read(fmt, sizeof(fmt)) == sizeof(fmt);
  // An 18-byte fmt is accepted only with a zero extension size; any other size but 16, such as an
  // extensible fmt, fails.
  if (fmt_ok && fmt_size == kFmtFixedSize + 2) {
    uint8_t extension[2];
    fmt_ok = readable->Read(extension, sizeof(extension)) == sizeof(extension) &&
             ReadLe16(extension) == 0;
  } else if (fmt_size != kFmtFixedSize) {
    fmt_ok = false;
  }
  if (!fmt_ok) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Cannot read 'fmt ' chunk.");
    return false;
  }
  const uint16_t format_tag = ReadLe16(fmt);
  const uint16_t channels = ReadLe16(fmt + 2);
  const uint32_t rate = ReadLe32(fmt + 4);
  const uint32_t byte_rate = ReadLe32(fmt + 8);
  const uint16_t block_align = ReadLe16(fmt + 12);
  const uint16_t bits_per_sample = ReadLe16(fmt + 14);

  uint32_t data_size = 0;
  if (!FindChunk(readable, "data", &data_size)) {
    LogPrint(LOG_ERROR, __FILE__, __LINE__, "Cannot find 'data' chunk.");
    return false;
  }

  // Only what ReadSamples can turn into 16-bit samples: 16-bit PCM and
  // 32-bit float. Other tags or 8-bit PCM would read as noise.
  if (format_tag != static_cast<uint16_t>(WavFormat::kPcm) &&
      format_tag != static_cast<uint16_t>(WavFormat::kIeeeFloat)) {
    return false;
  }
  const WavFormat parsed_format = static_cast<WavFormat>(format_tag);
  // A width of zero would make the division below divide by zero.
  if (bits_per_sample < 8)
    return false;
  const size_t parsed_bytes_per_sample = bits_per_sample / 8;
  if (parsed_format == WavFormat::kPcm && parsed_bytes_per_sample != 2)
    return false;
  // Trailing bytes of a partial sample are ignored: 3201 data bytes at 2 per sample give 1600.
  const size_t parsed_samples = data_size / parsed_bytes_per_sample;

  const uint64_t header_size =
      parsed_format == WavFormat::kPcm ? kPcmWavHeaderSize : kIeeeFloatWavHeaderSize;
  // Summed in 64 bits so a huge data size cannot wrap; PCM data of 3200 bytes needs a RIFF size of
  // at least 3236.
  if (riff_size < static_cast<uint64_t>(data_size) + header_size - 8)
    return false;
  if (byte_rate != static_cast<uint32_t>(parsed_bytes_per_sample * channels * rate) ||
      block_align != static_cast<uint16_t>(parsed_bytes_per_sample * channels)) {
    return false;
  }
  if (rate > static_cast<uint32_t>(std::numeric_limits<int>::max()) ||
      !CheckWavParameters(channels, static_cast<int>(rate), parsed_format,
                          parsed_bytes_per_sample, parsed_samples)) {
    return false;
  }
  *num_channels = channels;
  *sample_rate = static_cast<int>(rate);
  *format = parsed_format;
  *bytes_per_sample = parsed_bytes_per_sample;
  *num_samples = parsed_samples;
  *data_start = readable->GetPosition();
  return true;
}

bool WriteWavHeader(size_t num_channels, int sample_rate, WavFormat format, size_t num_samples,
                    uint8_t* buffer, size_t* header_size) {
  // Only the PCM and IEEE float headers are built.
  if (!buffer || !header_size || (format != WavFormat::kPcm && format != WavFormat::kIeeeFloat)) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "Write wav header invalid params.");
    return false;
  }
  if (!CheckWavParameters(num_channels, sample_rate, format, num_samples)) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "CheckWavParameters failed.");
    return false;
  }
  const bool pcm = format == WavFormat::kPcm;
  const uint32_t bytes_per_sample = pcm ? 2 : 4;
  const uint32_t channels = static_cast<uint32_t>(num_channels);
  const uint32_t samples = static_cast<uint32_t>(num_samples);
  // CheckWavParameters has already bounded the sample count so that this product fits in 32 bits.
  const uint32_t data_size = samples * bytes_per_sample;
  const size_t size = pcm ? kPcmWavHeaderSize : kIeeeFloatWavHeaderSize;

  WriteTag(buffer, "RIFF");
  WriteLe32(buffer + 4, data_size + static_cast<uint32_t>(size) - 8);
  WriteTag(buffer + 8, "WAVE");
  WriteTag(buffer + 12, "fmt ");
  // The float fmt is 18 bytes: the 16 fixed bytes plus the 2-byte extension size written at 36.
  WriteLe32(buffer + 16, pcm ? 16 : 18);
  WriteLe16(buffer + 20, static_cast<uint16_t>(pcm ? WavFormat::kPcm : WavFormat::kIeeeFloat));
  WriteLe16(buffer + 22, static_cast<uint16_t>(channels));
  WriteLe32(buffer + 24, static_cast<uint32_t>(sample_rate));
  WriteLe32(buffer + 28, channels * bytes_per_sample * static_cast<uint32_t>(sample_rate));
  WriteLe16(buffer + 32, static_cast<uint16_t>(channels * bytes_per_sample));
  WriteLe16(buffer + 34, static_cast<uint16_t>(bytes_per_sample * 8));
  uint8_t* data_chunk = buffer + 36;
  if (!pcm) {
    WriteLe16(buffer + 36, 0);  // no extension
    WriteTag(buffer + 38, "fact");
    WriteLe32(buffer + 42, 4);
    // Sample frames per channel, as the format defines it.
    WriteLe32(buffer + 46, samples / channels);
    // The fact chunk takes 12 bytes from offset 38, so data starts at 50 and the header ends at
    // 58.
    data_chunk = buffer + 50;
  }
  WriteTag(data_chunk, "data");
  WriteLe32(data_chunk + 4, data_size);
  *header_size = size;
  return true;
}

}  // namespace tamrel::audio
