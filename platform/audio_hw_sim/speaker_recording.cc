/*
 * Records interleaved float sample blocks into a 16-bit PCM WAV file at a fixed path;
 * FromEnvironment builds one only when the environment variable names a path. The file is opened
 * on the first non-empty block, and that block's channel count and rate become fixed for the file.
 * Later blocks in another format, or blocks that would push the data past the 32-bit RIFF limit,
 * are dropped. Each accepted block is appended at the end of the file, then the 44-byte header is
 * rewritten at the start with the new sizes and flushed.
 */
#include "platform/audio_hw_sim/speaker_recording.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace audio_hw_sim {

namespace {

constexpr long kHeaderBytes = 44;
// RIFF sizes are 32-bit: the file stops growing before it would overflow.
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - kHeaderBytes;

// Appends the low `bytes` bytes of value, least significant first, as WAV fields require; for
// example, 16 with bytes 2 gives 0x10 0x00.
void PutLe(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out->push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

std::unique_ptr<SpeakerRecording> SpeakerRecording::FromEnvironment() {
  const char* path = std::getenv(kSpeakerRecordingVariable);
  // An unset variable and an empty one both mean no recording is made.
  if (path == nullptr || *path == '\0')
    return nullptr;
  return std::make_unique<SpeakerRecording>(path);
}

SpeakerRecording::SpeakerRecording(std::string path) : path_(std::move(path)) {}

SpeakerRecording::~SpeakerRecording() {
  if (file_)
    std::fclose(file_);
}

void SpeakerRecording::Append(const std::vector<float>& samples, uint32_t channels,
                              uint32_t rate) {
  if (failed_ || samples.empty() || channels == 0 || rate == 0)
    return;
  if (!file_) {
    file_ = std::fopen(path_.c_str(), "wb");
    // The failure is kept in failed_, so every later Append returns at the first check instead of
    // trying to open the file again.
    failed_ = file_ == nullptr;
    if (failed_)
      return;
    channels_ = channels;
    rate_ = rate;
    WriteHeader();
  }
  // Each sample takes two bytes, so a block is checked whole against the limit; one that would
  // pass it is dropped entirely rather than cut short.
  if (channels != channels_ || rate != rate_ ||
      data_bytes_ + samples.size() * 2 > kMaxDataBytes)
    return;
  std::vector<char> pcm;
  pcm.reserve(samples.size() * 2);
  for (float sample : samples) {
    const auto value =
        static_cast<int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
    pcm.push_back(static_cast<char>(value & 0xff));
    pcm.push_back(static_cast<char>((value >> 8) & 0xff));
  }
  // WriteHeader leaves the file position just past the header, so the block must be placed at the
  // end explicitly.
  std::fseek(file_, 0, SEEK_END);
  // Adds the count fwrite reports, so the header describes the bytes actually in the file.
  data_bytes_ += std::fwrite(pcm.data(), 1, pcm.size(), file_);
  WriteHeader();
}

void SpeakerRecording::WriteHeader() {
  // data_bytes_ never exceeds kMaxDataBytes, so this narrowing keeps its value.
  const auto data = static_cast<uint32_t>(data_bytes_);
  std::string header = "RIFF";
  // The RIFF size counts everything after its own field: the 36 remaining header bytes plus the
  // data, for example 44 for 8 data bytes.
  PutLe(&header, 36 + data, 4);
  header += "WAVEfmt ";
  PutLe(&header, 16, 4);
  PutLe(&header, 1, 2);  // PCM
  PutLe(&header, channels_, 2);
  PutLe(&header, rate_, 4);
  // Byte rate and then block align, for 16-bit samples; 48000 Hz stereo gives 192000 and 4.
  PutLe(&header, rate_ * channels_ * 2, 4);
  PutLe(&header, channels_ * 2, 2);
  PutLe(&header, 16, 2);
  header += "data";
  PutLe(&header, data, 4);
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite(header.data(), 1, header.size(), file_);
  std::fflush(file_);
}

}  // namespace audio_hw_sim
