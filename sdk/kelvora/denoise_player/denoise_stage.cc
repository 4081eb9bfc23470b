/*
 * Drives denoising by pull: each data request from the denoised track makes the stage read 20 ms
 * frames from the raw track, run them in place through the processor when enabled with strategy 1,
 * and write the same frames onward until the requested milliseconds are covered.
 * QKDenoiseFrameProcessor forwards its three calls unchanged to a QKDenoiseProcessor. Once
 * NotifyWhenDrained has run, the first dry request flushes the processor's held samples, and later
 * dry requests count toward the drain callback.
 */
#include "sdk/kelvora/denoise_player/denoise_stage.h"

#include <utility>
#include <vector>

namespace tamrel::kelvora::player {

QKDenoiseFrameProcessor::QKDenoiseFrameProcessor(QKDenoiseProcessorOptions options)
    : processor_(std::move(options)) {}

bool QKDenoiseFrameProcessor::SetStrategy(int32_t strategy,
                                          int32_t sample_rate,
                                          int32_t channels) {
  return processor_.SetStrategy(strategy, sample_rate, channels);
}

void QKDenoiseFrameProcessor::Process(int16_t* pcm,
                                      int32_t sample_rate,
                                      int32_t channels,
                                      int32_t samples_per_channel) {
  processor_.Process(pcm, sample_rate, channels, samples_per_channel);
}

std::vector<int16_t> QKDenoiseFrameProcessor::Flush(int32_t sample_rate, int32_t channels) {
  return processor_.Flush(sample_rate, channels);
}

DenoiseStage::DenoiseStage(std::unique_ptr<DenoiseFrameProcessor> processor)
    : processor_(std::move(processor)) {}

DenoiseStage::~DenoiseStage() = default;

void DenoiseStage::SetStrategy(int32_t denoiser_type) {
  strategy_.store(denoiser_type == 1 ? 1 : 0);
}

void DenoiseStage::SetRawTrack(std::shared_ptr<audio::AudioTrack> track) {
  raw_track_ = std::move(track);
}

void DenoiseStage::SetDenoisedTrack(std::shared_ptr<audio::AudioTrackWriter> writer) {
  denoised_writer_ = std::move(writer);
  // weak_from_this is empty unless a shared_ptr already owns the stage, so the stage must be made
  // shared before this call.
  if (denoised_writer_)
    denoised_writer_->SetListener(weak_from_this());
}

void DenoiseStage::NotifyWhenDrained(std::function<void()> drained) {
  // Stored before the release store, so a playout thread whose acquire load sees draining_ also
  // sees drained_.
  drained_ = std::move(drained);
  draining_.store(true, std::memory_order_release);
}

void DenoiseStage::OnTrackDataRequested(const std::string& /*track_id*/, int32_t ms) {
  if (!raw_track_ || !denoised_writer_)
    return;
  int32_t produced_ms = 0;
  // Example: ms 10 at 48 kHz stereo: a 3840-byte frame gives 960 samples per channel, which is 20
  // ms, so one pass suffices; the do-while reads at least once even for ms of zero.
  do {
    const std::shared_ptr<audio::AudioFrame> frame = raw_track_->ReadFrame(kFrameMs);
    if (!frame) {
      if (WriteHeldSamples())
        return;
      // The counter grows only for requests that produced nothing while draining; the == test
      // fires the callback once, unless a new frame resets the count.
      if (produced_ms == 0 && draining_.load(std::memory_order_acquire) &&
          ++dry_requests_ == kDrainRequests && drained_) {
        drained_();
      }
      return;
    }
    dry_requests_ = 0;
    const int32_t rate = frame->sample_rate();
    const int32_t channels = frame->channels();
    const size_t size = frame->size();
    // 0 for a frame with no channels or samples; such a frame skips Process and ends the request
    // before the duration division.
    const int32_t samples_per_channel =
        channels >= 1 && size >= 2 ? static_cast<int32_t>(size / 2 / channels) : 0;
    const int32_t strategy = strategy_.load();
    if (enabled_.load() && strategy != 0 && processor_) {
      // Only the first use or a format change reconfigures the processor.
      if (!configured_ || rate != last_sample_rate_ || channels != last_channels_) {
        processor_->SetStrategy(strategy, rate, channels);
        configured_ = true;
        last_sample_rate_ = rate;
        last_channels_ = channels;
      }
      if (samples_per_channel > 0) {
        processor_->Process(reinterpret_cast<int16_t*>(frame->data()), rate, channels,
                            samples_per_channel);
      }
    }
    denoised_writer_->WriteFrame(frame);
    if (rate < 1 || samples_per_channel < 1)
      return;
    // Integer milliseconds: 882 samples at 44100 Hz count as 20.
    produced_ms += samples_per_channel * 1000 / rate;
  } while (produced_ms < ms);
}

bool DenoiseStage::WriteHeldSamples() {
  // configured_ is set only where processor_ exists; flushed_ is set before the flush, so an empty
  // result is not retried.
  if (flushed_ || !configured_ || !draining_.load(std::memory_order_acquire))
    return false;
  flushed_ = true;
  std::vector<int16_t> held = processor_->Flush(last_sample_rate_, last_channels_);
  const size_t frame_samples =
      static_cast<size_t>(last_sample_rate_ * kFrameMs / 1000) * static_cast<size_t>(last_channels_);
  if (held.empty() || frame_samples == 0)
    return false;
  // The tracks move whole 10 ms slices: the held samples go out in whole
  // frames padded with silence, as the source's own last frame does.
  held.resize((held.size() + frame_samples - 1) / frame_samples * frame_samples, 0);
  // Example: at 48 kHz stereo frame_samples is 1920, and 2500 held samples grow to 3840, the last
  // 1340 zeros, sent as one frame.
  const size_t bytes = held.size() * sizeof(int16_t);
  auto frame = std::make_shared<audio::AudioFrame>(bytes, last_sample_rate_, last_channels_);
  frame->SetData(reinterpret_cast<const uint8_t*>(held.data()), bytes);
  denoised_writer_->WriteFrame(frame);
  return true;
}

}  // namespace tamrel::kelvora::player
