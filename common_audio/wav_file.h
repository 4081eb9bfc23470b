// A reader and a writer of WAV files holding 16-bit PCM or 32-bit IEEE float
// samples, exchanging 16-bit samples with the caller.
//
// One thread at a time per instance. Failures are logged and show as short
// counts; nothing stops the process. Callers check a reader by its sample rate
// (above 0), channel count and sample count (non-zero) before reading.
// Samples move in chunks of at most 4096 through a fixed work buffer.
#ifndef COMMON_AUDIO_WAV_FILE_H_
#define COMMON_AUDIO_WAV_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common_audio/wav_header.h"
#include "platform/base/files/file.h"
#include "platform/base/files/file_path.h"

namespace tamrel::audio {

class WavFileInterface {
 public:
  virtual ~WavFileInterface() = default;
  virtual int sample_rate() const = 0;
  virtual size_t num_channels() const = 0;
  // Over all channels: for a reader those in the file, for a writer those
  // written so far.
  virtual size_t num_samples() const = 0;
};

class WavReader final : public WavFileInterface {
 public:
  static constexpr size_t kChunkSamples = 4096;

  // A file that cannot be opened or whose header is rejected gives a reader
  // of rate 0, no channels and no samples. A data chunk that claims more than
  // the file holds counts the whole frames the file holds, with a warning.
  explicit WavReader(const std::string& path);
  explicit WavReader(const base::FilePath& path);
  ~WavReader() override;
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  int sample_rate() const override { return sample_rate_; }
  size_t num_channels() const override { return num_channels_; }
  size_t num_samples() const override { return num_samples_; }

  // Up to `count` samples, interleaved as in the file; float samples are
  // scaled by 32768, clamped and rounded half away from zero. A short read
  // (the file shrank, or failed) returns the whole samples it read and ends
  // the samples.
  size_t ReadSamples(size_t count, int16_t* samples);

 private:
  int sample_rate_ = 0;
  size_t num_channels_ = 0;
  WavFormat format_ = WavFormat::kPcm;
  size_t num_samples_ = 0;
  size_t num_unread_samples_ = 0;
  base::File file_;
  int64_t data_start_ = 0;
  float work_[kChunkSamples];
};

class WavWriter final : public WavFileInterface {
 public:
  static constexpr size_t kChunkSamples = 4096;

  // Creates or truncates the file and writes a blank header that Close
  // replaces; `ieee_float` stores 32-bit floats instead of 16-bit PCM.
  // Parameters no header can hold (a rate below 1, no channels) are refused
  // with a warning before the file is opened: no file is made, one already
  // at the path is left untouched, and writes fail.
  WavWriter(const std::string& path, int sample_rate, size_t num_channels, bool ieee_float);
  WavWriter(const base::FilePath& path, int sample_rate, size_t num_channels, bool ieee_float);
  // Closes.
  ~WavWriter() override;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  int sample_rate() const override { return sample_rate_; }
  size_t num_channels() const override { return num_channels_; }
  size_t num_samples() const override { return num_samples_; }

  void WriteSamples(const int16_t* samples, size_t count);
  // Writes the real header and closes the file; later calls do nothing. The
  // samples of an incomplete last frame are dropped, with a warning, so that
  // the header counts whole frames.
  void Close();

 private:
  int sample_rate_;
  size_t num_channels_;
  size_t num_samples_ = 0;
  WavFormat format_;
  base::File file_;
  bool closed_ = false;
  float work_[kChunkSamples];
};

}  // namespace tamrel::audio

#endif  // COMMON_AUDIO_WAV_FILE_H_
