/*
 * Configure records the four formats and drops the library converter when any of them changes;
 * Process then picks a path on each call. Inputs of three or more channels are first mixed to the
 * output count in a scratch frame. Equal rates then copy the data or convert the channels. Other
 * rates go through the library, with stereo-to-mono downmixed before conversion. The converter is
 * created lazily on the first rate conversion, so until then DelaySamples passes a null converter
 * to the library.
 */
#include "audio/engine2/audio_resampler.h"

#include <algorithm>

namespace tamrel::audio {

// Every instance is the library-backed adaptor.
std::unique_ptr<AudioResampleInterface> AudioResampleInterface::Create() {
  return std::make_unique<AudioResampler>();
}

std::unique_ptr<AudioResampleInterface> CreateAudioResampler() {
  return AudioResampleInterface::Create();
}

AudioResampler::AudioResampler() = default;

// Releases the library converter the adaptor owns, which is still null if no rate conversion has
// run.
AudioResampler::~AudioResampler() {
  RuvoResampler_Free(resampler_);
}

void AudioResampler::Configure(int32_t in_rate, int32_t in_channels, int32_t out_rate,
                               int32_t out_channels) {
  // An unchanged configuration keeps both the converter and the downmix state, so filter history
  // carries across the frames of a stream.
  if (in_rate == in_rate_ && in_channels == in_channels_ && out_rate == out_rate_ &&
      out_channels == out_channels_) {
    return;
  }
  // Any change frees the converter and resets the downmix state. The next rate conversion then
  // starts a fresh converter with no history.
  RuvoResampler_Free(resampler_);
  resampler_ = nullptr;
  downmix_ = StereoDownmixState();
  in_rate_ = in_rate;
  in_channels_ = in_channels;
  out_rate_ = out_rate;
  out_channels_ = out_channels;
}

void AudioResampler::Process(const AudioFrame& in, AudioFrame* out) {
  if (!out)
    return;
  if (out == &in) {
    // The output's storage may move while the input is still being read.
    const AudioFrame copy(in);
    Process(copy, out);
    return;
  }
  const AudioFrame* source = &in;
  int32_t source_channels = in_channels_;
  // Three or more channels are mixed to the output count first. After that the source has
  // out_channels_, so only the rate can still differ.
  if (in_channels_ >= 3) {
    MixChannels(in, in_channels_, &scratch_, out_channels_);
    scratch_.SetSampleRate(in_rate_);
    source = &scratch_;
    source_channels = out_channels_;
  }
  if (in_rate_ == out_rate_) {
    if (source_channels == out_channels_)
      out->SetData(source->data(), source->size());
    else if (source_channels == 2 && out_channels_ == 1)
      StereoToMono(*source, out, &downmix_);
    else if (source_channels == 1 && out_channels_ == 2)
      MonoToStereo(*source, out);
  } else if (source_channels == 2 && out_channels_ == 1) {
    // Stereo to mono at a changed rate downmixes first, so the library converts a single channel.
    StereoToMono(*source, &scratch_, &downmix_);
    Resample(scratch_, 1, out);
  } else {
    Resample(*source, source_channels, out);
  }
  // The timestamp is the input's, not shifted by DelaySamples. Rate and channels are set even when
  // Resample left the frame empty.
  out->SetTimestamp(in.timestamp());
  out->SetSampleRate(out_rate_);
  out->SetChannels(out_channels_);
}

int32_t AudioResampler::DelaySamples() const {
  return RuvoResampler_GetDelay(resampler_);
}

void AudioResampler::Resample(const AudioFrame& source, int32_t channels, AudioFrame* out) {
  if (!resampler_)
    resampler_ = RuvoResampler_Create();
  // Rejecting non-positive rates and channel counts here keeps the divisions below from dividing
  // by zero. The output stays formatted but empty.
  if (!resampler_ || channels <= 0 || in_rate_ <= 0 || out_rate_ <= 0) {
    out->Resize(0);  // the output stays valid: empty, with its format set
    return;
  }
  // Sizes assume 16-bit samples: halving the bytes per channel gives the samples per channel.
  const int64_t bytes_per_channel = static_cast<int64_t>(source.size()) / channels;
  const int64_t samples_per_channel = bytes_per_channel / 2;
  // The library writes at most out_rate x samples / in_rate + 1 samples per
  // channel.
  const int64_t room_samples = static_cast<int64_t>(out_rate_) * samples_per_channel / in_rate_ + 1;
  // At least Ro x bytes / Ri per channel, plus 2 for a remainder.
  const int64_t ratio_bytes = static_cast<int64_t>(out_rate_) * bytes_per_channel / in_rate_ +
                              ((static_cast<int64_t>(out_rate_) * bytes_per_channel) % in_rate_ ? 2 : 0);
  // Example: 48 kHz stereo downmixed to 1920 bytes of mono, converted to 16 kHz, has 960 samples.
  // Room is 16000 x 960 / 48000 + 1 = 321 samples, or 642 bytes. The ratio gives 640 bytes with no
  // remainder, so 642 bytes are reserved.
  const int64_t room_bytes = std::max(room_samples * 2, ratio_bytes) * out_channels_;
  out->Reserve(static_cast<size_t>(room_bytes));
  const int written = RuvoResampler_Process(
      resampler_, reinterpret_cast<const int16_t*>(source.data()), in_rate_, channels,
      static_cast<int>(samples_per_channel), out_rate_, out_channels_,
      reinterpret_cast<int16_t*>(out->data()));
  // The size is the library's per-channel sample count times 2 bytes times the output channels,
  // and a negative count leaves the frame empty. For 960 samples at 48 to 16 kHz the tests expect
  // 640 bytes, which is 320 samples, one fewer than the room.
  out->Resize(static_cast<size_t>(std::max(written, 0)) * 2 * static_cast<size_t>(out_channels_));
}

}  // namespace tamrel::audio
