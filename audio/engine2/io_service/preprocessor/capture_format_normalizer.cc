/*
 * Picks the processing format for each captured frame. When the frame differs from it, a resampler
 * and a scratch frame, both made on first use, convert the samples, and the converted samples then
 * replace the frame's.
 */
#include "audio/engine2/io_service/preprocessor/capture_format_normalizer.h"

namespace tamrel::audio {

namespace {

constexpr int kNarrowRate = 16000;
constexpr int kWideRate = 48000;
constexpr int kMaxChannels = 2;

}  // namespace

AudioFormat CaptureFormatNormalizer::TargetFormat(int sample_rate, int channels) {
  AudioFormat target;
  // Any rate above 16 kHz goes to 48 kHz, so 22050 and 32000 both give 48000, while 8000 gives
  // 16000.
  target.sample_rate = sample_rate <= kNarrowRate ? kNarrowRate : kWideRate;
  target.channels = channels <= kMaxChannels ? channels : kMaxChannels;
  return target;
}

CaptureFormatNormalizer::CaptureFormatNormalizer() = default;
CaptureFormatNormalizer::~CaptureFormatNormalizer() = default;

void CaptureFormatNormalizer::Normalize(AudioFrame* frame) {
  const AudioFormat target = TargetFormat(frame->sample_rate(), frame->channels());
  if (target.sample_rate == frame->sample_rate() && target.channels == frame->channels())
    return;
  if (!resampler_)
    resampler_ = CreateAudioResampler();
  if (!scratch_)
    scratch_ = std::make_unique<AudioFrame>();
  // The resampler is reconfigured on every conversion, so one resampler serves input formats that
  // change between frames.
  resampler_->Configure(frame->sample_rate(), frame->channels(), target.sample_rate,
                        target.channels);
  resampler_->Process(*frame, scratch_.get());
  frame->SetData(scratch_->data(), scratch_->size());
  frame->SetSampleRate(target.sample_rate);
  frame->SetChannels(target.channels);
}

}  // namespace tamrel::audio
