/*
 * Feeds fixed interleaved PCM to a recorder block callback, block by block, and pads with silence
 * once the samples run out. The samples and a frame counter live in a State shared by every copy
 * of the source and its callbacks, so frames_played and finished see what the callback consumed.
 */
#include "testing/speech/pcm_block_source.h"

#include <algorithm>
#include <utility>

#include "common_audio/wav_file.h"

namespace tamrel::test {

PcmBlockSource::PcmBlockSource(std::vector<int16_t> pcm, int32_t rate, int32_t channels)
    : state_(std::make_shared<State>()) {
  state_->pcm = std::move(pcm);
  state_->rate = rate;
  state_->channels = channels;
}

// static
std::optional<PcmBlockSource> PcmBlockSource::FromWavFile(const base::FilePath& path) {
  audio::WavReader reader(path);
  // A file with no rate, channels or samples gives nullopt, as does a short read.
  if (reader.sample_rate() <= 0 || reader.num_channels() == 0 || reader.num_samples() == 0)
    return std::nullopt;
  std::vector<int16_t> pcm(reader.num_samples());
  if (reader.ReadSamples(pcm.size(), pcm.data()) != pcm.size())
    return std::nullopt;
  return PcmBlockSource(std::move(pcm), reader.sample_rate(),
                        static_cast<int32_t>(reader.num_channels()));
}

int64_t PcmBlockSource::frames_played() const {
  return state_->played;
}

bool PcmBlockSource::finished() const {
  // Counts frames times channels against samples, so a final partial frame also counts as
  // finished.
  return state_->played * state_->channels >= static_cast<int64_t>(state_->pcm.size());
}

FakePlatformRecorder::BlockSource PcmBlockSource::AsBlockSource() const {
  return [state = state_](int16_t* block, int64_t frames, int32_t channels) {
    const size_t wanted = static_cast<size_t>(frames * channels);
    // The callback's channels argument, not the stored count, sets the interleave. from is clamped
    // to the end: with 10 samples, 2 channels and 4 frames played, from is 8, and asking 3 frames
    // gives wanted 6, takes 2 samples and zero-fills 4.
    const size_t from = std::min(state->pcm.size(), static_cast<size_t>(state->played * channels));
    const size_t taken = std::min(wanted, state->pcm.size() - from);
    std::copy_n(state->pcm.begin() + static_cast<long>(from), taken, block);
    std::fill(block + taken, block + wanted, 0);
    // Counts frames asked for, silence included, so it can pass the end of the samples.
    state->played += frames;
  };
}

}  // namespace tamrel::test
