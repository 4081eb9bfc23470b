/*
 * Delays captured audio by half the inference window plus the inference interval, and lets it
 * through only while the speaker verification engine reports the target. Process keeps a byte ring
 * prefilled with silence and swaps its oldest bytes for the incoming frame. It then feeds a mono
 * copy, resampled to SpeakerFbank::kSampleRate, to the engine, and writes back the delayed bytes
 * or mutes the frame by the engine's match state. StartDetection resets the rate, so the next
 * frame rebuilds the ring from the current configuration. Recognised text passes through
 * unchanged.
 */
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_denoise_realtime_processor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "audio/engine2/audio_frame.h"
#include "audio/engine2/audio_resample_interface.h"
#include "sdk/extensions/voiceprint_denoise/impl/voiceprint_log.h"
#include "tamrel_base/core/byte_ring_buffer.h"

namespace tamrel::kelvora {

namespace {


int64_t DelayMs(const VoiceprintDenoiseConfig& cfg) {
  // Default configuration: 1000 / 2 + 5 × 20 = 600 ms.
  return cfg.infer_window_size_ms / 2 + static_cast<int64_t>(cfg.infer_frame_counter) * 20;
}

}  // namespace

std::shared_ptr<VoiceprintDenoiseRealtimeProcessor> VoiceprintDenoiseRealtimeProcessor::Create(
    SpeakerVerificationEngine::Options options) {
  return std::shared_ptr<VoiceprintDenoiseRealtimeProcessor>(new VoiceprintDenoiseRealtimeProcessor(
      SpeakerVerificationEngine::Create(std::move(options))));
}

VoiceprintDenoiseRealtimeProcessor::VoiceprintDenoiseRealtimeProcessor(
    std::shared_ptr<SpeakerVerificationEngine> engine)
    : engine_(std::move(engine)) {
  VOICEPRINT_LOG(LOG_INFO, "VoiceprintDenoiseRealtimeProcessor created.");
}

VoiceprintDenoiseRealtimeProcessor::~VoiceprintDenoiseRealtimeProcessor() {
  engine_frame_.reset();
  resampler_.reset();
  ring_.reset();
  engine_.reset();
  VOICEPRINT_LOG(LOG_INFO, "VoiceprintDenoiseRealtimeProcessor destroyed.");
}

void VoiceprintDenoiseRealtimeProcessor::StartDetection() {
  // Detection starts from the target state, and rate 0 forces the next Process to rebuild the ring
  // with the configuration then in force.
  last_target_ = true;
  sample_rate_ = 0;
  engine_->StartDetection();
}

void VoiceprintDenoiseRealtimeProcessor::StopDetection() { engine_->StopDetection(); }

void VoiceprintDenoiseRealtimeProcessor::SetConfig(const VoiceprintDenoiseConfig& config) {
  engine_->SetConfig(config);
}

size_t VoiceprintDenoiseRealtimeProcessor::delay_capacity() const {
  return ring_ ? ring_->Capacity() : 0;
}

void VoiceprintDenoiseRealtimeProcessor::Process(audio::AudioFrame* frame, int64_t timestamp_ms) {
  // With no frame, or while not detecting, the frame passes untouched.
  if (!frame || !engine_->detecting())
    return;
  const VoiceprintDenoiseConfig cfg = engine_->GetConfig();
  // A window of 0 or below turns the processor off without touching the frame.
  if (cfg.infer_window_size_ms <= 0)
    return;
  const int rate = frame->sample_rate();
  const int channels = frame->channels();
  const size_t size = frame->size();
  // Only a rate different from the last frame's rebuilds the ring; 600 ms at 16 kHz is 9600
  // samples, and one channel of 2 bytes makes 19200 bytes.
  if (rate != sample_rate_) {
    sample_rate_ = rate;
    delay_samples_ = static_cast<int32_t>(DelayMs(cfg) * rate / 1000);
    const size_t capacity =
        static_cast<size_t>(std::max(delay_samples_, 0)) * static_cast<size_t>(std::max(channels, 0)) * 2;
    VOICEPRINT_LOG(LOG_INFO, "RealtimeProcessor: rebuild ring_buffer, rate=%d, ch=%d, capacity=%zu",
                   rate, channels, capacity);
    ring_ = std::make_unique<ByteRingBuffer>(capacity);
    // Filling the ring with silence keeps it full, so the reads during the first delay return
    // zeros.
    const std::vector<uint8_t> silence(ring_->Capacity(), 0);
    ring_->Write(silence.data(), static_cast<int>(silence.size()));
  }
  // The oldest audio out, the frame in: what leaves is the input of one
  // delay earlier (silence at first).
  delayed_.assign(size, 0);
  // Reading before writing keeps the ring exactly full, so the bytes read are those written one
  // delay earlier.
  ring_->Read(delayed_.data(), static_cast<int>(size));
  ring_->Write(frame->data(), static_cast<int>(size));

  if (!resampler_)
    resampler_ = audio::AudioResampleInterface::Create();
  if (!engine_frame_)
    engine_frame_ = std::make_unique<audio::AudioFrame>();
  // Configured on every frame, so the engine always gets mono audio at its own rate whatever the
  // frame's rate and channels.
  resampler_->Configure(rate, channels, SpeakerFbank::kSampleRate, 1);
  resampler_->Process(*frame, engine_frame_.get());
  // A resampled frame without one whole sample is not fed to the engine.
  if (engine_frame_->size() >= 2) {
    engine_->Infer(reinterpret_cast<const int16_t*>(engine_frame_->data()),
                   static_cast<int>(engine_frame_->size() / 2));
  }

  // The current decision gates the delayed audio, not the frame just received.
  const bool is_target = engine_->match_state();
  if (is_target)
    memcpy(frame->data(), delayed_.data(), size);
  else
    frame->Mute();
  if (is_target != last_target_) {
    // Labels the switch with the time of the audio now leaving: a switch at 600 ms with the 600 ms
    // delay logs out_t=0.
    const long long out_t = static_cast<long long>(timestamp_ms - DelayMs(engine_->GetConfig()));
    VOICEPRINT_LOG(LOG_INFO, "Realtime switch at out_t=%lldms -> is_target=%d sim=%.4f", out_t,
                   is_target ? 1 : 0, engine_->last_similarity());
  }
  last_target_ = is_target;
}

bool VoiceprintDenoiseRealtimeProcessor::FilterText(const base::Value* /*word_list*/,
                                                    int32_t /*segment_start_ms*/,
                                                    int32_t /*segment_end_ms*/,
                                                    int64_t /*time_offset_ms*/, bool /*stable*/,
                                                    const std::string& text, std::string* out) {
  *out = text;
  // Filtering happens on the audio, so every result keeps its full text and reports true.
  return true;
}

}  // namespace tamrel::kelvora
