#include "common_audio/wav_file.h"

#include <algorithm>
#include <limits>

#include "audio/engine2/sample_conversion.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

// The two formats this file reads and writes.
size_t BytesPerSample(WavFormat format) {
  return format == WavFormat::kPcm ? 2 : 4;
}

size_t HeaderSize(WavFormat format) {
  return format == WavFormat::kPcm ? kPcmWavHeaderSize : kIeeeFloatWavHeaderSize;
}

// A whole chunk is at most 4096 x 4 bytes, well within an int.
int ChunkBytes(size_t samples, size_t bytes_per_sample) {
  return static_cast<int>(samples * bytes_per_sample);
}

}  // namespace

WavReader::WavReader(const std::string& path) : WavReader(base::FilePath(path)) {}

WavReader::WavReader(const base::FilePath& path)
    : file_(path, base::File::FLAG_OPEN | base::File::FLAG_READ) {
  if (!file_.IsValid()) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "Invalid file.");
    return;
  }
  ReadableWavFile readable(&file_);
  size_t channels = 0;
  int rate = 0;
  WavFormat format = WavFormat::kPcm;
  size_t bytes_per_sample = 0;
  size_t samples = 0;
  int64_t data_start = 0;
  if (!ReadWavHeader(&readable, &channels, &rate, &format, &bytes_per_sample, &samples,
                     &data_start)) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "Read wav header failed.");
    file_.Close();
    return;
  }
  // A header may promise more than the file holds (a cut file, a writer that
  // never wrote its final header): count the whole frames that are there.
  const int64_t length = file_.GetLength();
  const size_t available =
      length > data_start ? static_cast<size_t>(length - data_start) / bytes_per_sample : 0;
  const size_t whole = available - available % channels;
  if (samples > whole) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "Wav data chunk claims %zu samples, the file holds %zu; reading those.", samples,
             whole);
    samples = whole;
  }
  sample_rate_ = rate;
  num_channels_ = channels;
  format_ = format;
  num_samples_ = samples;
  num_unread_samples_ = samples;
  data_start_ = data_start;
}

WavReader::~WavReader() = default;

size_t WavReader::ReadSamples(size_t count, int16_t* samples) {
  if (format_ != WavFormat::kPcm && format_ != WavFormat::kIeeeFloat)
    return 0;
  const size_t bytes_per_sample = BytesPerSample(format_);
  size_t remaining = count;
  while (remaining > 0 && num_unread_samples_ > 0) {
    const size_t chunk = std::min({remaining, num_unread_samples_, kChunkSamples});
    int16_t* out = samples + (count - remaining);
    char* destination = format_ == WavFormat::kPcm ? reinterpret_cast<char*>(out)
                                                   : reinterpret_cast<char*>(work_);
    const int bytes = file_.ReadAtCurrentPos(destination, ChunkBytes(chunk, bytes_per_sample));
    const size_t read = bytes > 0 ? static_cast<size_t>(bytes) / bytes_per_sample : 0;
    if (format_ == WavFormat::kIeeeFloat)
      FloatToS16(work_, read, out);
    num_unread_samples_ -= read;
    remaining -= read;
    // The file ended early or failed: the whole samples read count, and
    // nothing after them can be read in step.
    if (read < chunk) {
      num_unread_samples_ = 0;
      break;
    }
  }
  return count - remaining;
}

WavWriter::WavWriter(const std::string& path, int sample_rate, size_t num_channels,
                     bool ieee_float)
    : WavWriter(base::FilePath(path), sample_rate, num_channels, ieee_float) {}

WavWriter::WavWriter(const base::FilePath& path, int sample_rate, size_t num_channels,
                     bool ieee_float)
    : sample_rate_(sample_rate),
      num_channels_(num_channels),
      format_(ieee_float ? WavFormat::kIeeeFloat : WavFormat::kPcm) {
  // Checked before the file is touched: no header could ever describe the
  // samples, so no file is made (and one already there stays as it was).
  if (!CheckWavParameters(num_channels_, sample_rate_, format_, 0)) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "Check wav parameters failed.");
    return;
  }
  // Truncated: rewriting a longer file must not leave its tail behind.
  file_.Initialize(path, base::File::FLAG_CREATE_ALWAYS | base::File::FLAG_WRITE);
  if (!file_.IsValid()) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "Invalid file. Could not create wav file.");
    return;
  }
  const uint8_t blank[kMaxWavHeaderSize] = {};
  const int size = static_cast<int>(HeaderSize(format_));
  if (file_.WriteAtCurrentPos(reinterpret_cast<const char*>(blank), size) != size)
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "write at currentPos failed.");
}

WavWriter::~WavWriter() {
  Close();
}

void WavWriter::WriteSamples(const int16_t* samples, size_t count) {
  for (size_t done = 0; done < count;) {
    const size_t chunk = std::min(count - done, kChunkSamples);
    int expected = 0;
    int written = 0;
    if (format_ == WavFormat::kPcm) {
      expected = ChunkBytes(chunk, 2);
      written = file_.WriteAtCurrentPos(reinterpret_cast<const char*>(samples + done), expected);
    } else {
      S16ToFloat(samples + done, chunk, work_);
      expected = ChunkBytes(chunk, 4);
      written = file_.WriteAtCurrentPos(reinterpret_cast<const char*>(work_), expected);
    }
    if (written != expected) {
      LogPrint(LOG_WARNING, __FILE__, __LINE__, "Write samples failed.");
      return;
    }
    if (num_samples_ > std::numeric_limits<size_t>::max() - chunk)
      return;
    num_samples_ += chunk;
    done += chunk;
  }
}

void WavWriter::Close() {
  if (closed_)
    return;
  closed_ = true;
  if (file_.Seek(base::File::FROM_BEGIN, 0) != 0) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "Seek file failed.");
    file_.Close();
    return;
  }
  // A header can only count whole frames: the samples of an incomplete last
  // frame go, so that the whole ones stay readable.
  const size_t partial = num_samples_ % num_channels_;
  if (partial != 0) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "Dropped %zu samples of an incomplete last frame.", partial);
    num_samples_ -= partial;
    file_.SetLength(
        static_cast<int64_t>(HeaderSize(format_) + num_samples_ * BytesPerSample(format_)));
  }
  uint8_t header[kMaxWavHeaderSize];
  size_t header_size = 0;
  if (WriteWavHeader(num_channels_, sample_rate_, format_, num_samples_, header, &header_size)) {
    const int size = static_cast<int>(header_size);
    if (file_.WriteAtCurrentPos(reinterpret_cast<const char*>(header), size) != size)
      LogPrint(LOG_WARNING, __FILE__, __LINE__, "Write wav file size failed.");
  }
  file_.Close();
}

}  // namespace tamrel::audio
