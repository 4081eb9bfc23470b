// The recognition session's audio path: the microphone and the
// application's PCM cut into 20 ms frames, converted to 16 kHz mono, measured,
// filtered, denoised and sent in 40 ms frames (kept while disconnected).
#include <algorithm>
#include <cstring>
#include <utility>

#include "audio/engine2/audio_device2/audio_device_service.h"
#include "audio/engine2/io_service/audio_io_service.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "sdk/kelvora/asr/qk_realtime_asr_impl.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"
#include "tamrel_base/repeating_timer.h"
#include "tamrel_base/service_registry.h"

namespace tamrel::kelvora {
namespace {

constexpr uint32_t kSendRate = 16000;
constexpr int32_t kDeviceServiceId = 4;
constexpr int32_t kIoServiceId = 5;
constexpr int32_t kSystemVolumeMedia = 1;
constexpr int32_t kFrameMs = 20;
constexpr int32_t kFramesPerSecond = 1000 / kFrameMs;
constexpr char kCaptureTrackPrefix[] = "kelvora_asr_capture_";
// Two 20 ms frames of 16 kHz silence each heartbeat.
constexpr size_t kHeartbeatSamples = 320;
constexpr int kHeartbeatFrames = 2;

// 20 ms of whole sample frames: a frame never ends between the channels of
// one instant, or the next one reaches the resampler shifted. 0 for a format
// too small to fill one.
size_t FedFrameSamples(uint32_t rate, uint32_t channels) {
  const size_t frame = static_cast<size_t>(static_cast<uint64_t>(rate) * channels / kFramesPerSecond);
  return frame - frame % channels;
}

}  // namespace

std::string QKRealtimeASRImpl::InstanceTag() const {
  return std::to_string(reinterpret_cast<uintptr_t>(this));
}

void QKRealtimeASRImpl::FeedPcmData(const int16_t* samples, size_t count, uint32_t rate,
                                    uint32_t channels) {
  {
    std::lock_guard<std::mutex> lock(feed_log_mutex_);
    if (feed_log_limiter_.Check()) {
      LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]%s length:%zu sample_rate:%u channels:%u",
               "FeedPcmData", count, rate, channels);
    }
  }
  if (!samples || count == 0 || rate == 0 || channels == 0 || !is_running_.load())
    return;
  RunOrPostOnMainQueue(FROM_HERE,
                       base::BindOnce(&QKRealtimeASRImpl::QueueExternalPcm, shared_from_this(),
                                      std::vector<int16_t>(samples, samples + count), rate,
                                      channels));
}

void QKRealtimeASRImpl::QueueExternalPcm(const std::vector<int16_t>& samples, uint32_t rate,
                                         uint32_t channels) {
  if (!is_running_.load()) {
    fed_buffer_.clear();
    return;
  }
  if (rate != fed_rate_ || channels != fed_channels_) {
    // The old format's last samples go first, before the new format's.
    ProcessFedRemainder();
    fed_rate_ = rate;
    fed_channels_ = channels;
    fed_buffer_.clear();
  }
  fed_buffer_.insert(fed_buffer_.end(), samples.begin(), samples.end());
  const size_t frame = FedFrameSamples(rate, channels);
  if (frame == 0) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-asr]QueueExternalPcm: invalid format rate=%u ch=%u, dropped", rate,
             channels);
    fed_buffer_.clear();
    return;
  }
  size_t used = 0;
  while (fed_buffer_.size() - used >= frame) {
    if (is_running_.load()) {
      last_audio_time_ = base::TimeTicks::Now();
      ProcessPcm(fed_buffer_.data() + used, frame, rate, channels);
    }
    used += frame;
  }
  fed_buffer_.erase(fed_buffer_.begin(), fed_buffer_.begin() + static_cast<ptrdiff_t>(used));
}

void QKRealtimeASRImpl::ProcessFedRemainder() {
  const size_t frame = fed_channels_ ? FedFrameSamples(fed_rate_, fed_channels_) : 0;
  const size_t frames = fed_channels_ ? fed_buffer_.size() / fed_channels_ : 0;
  std::vector<int16_t> padded;
  padded.swap(fed_buffer_);
  if (frame == 0)
    return;
  // The chain works on whole 20 ms frames (the suppressor leaves shorter
  // ones untouched): the remainder runs through it padded with silence, and
  // only its own length goes out.
  if (frames > 0) {
    padded.resize(frame, 0);
    last_audio_time_ = base::TimeTicks::Now();
    ProcessPcm(padded.data(), padded.size(), fed_rate_, fed_channels_, frames);
  }
  // The converter's output lags its input: silence plays out what it still
  // holds of this format before another format restarts it.
  if (conversion_.rate != fed_rate_ || conversion_.channels != fed_channels_)
    return;
  const uint64_t end = conversion_.source_end + static_cast<uint64_t>(resampler_->DelaySamples());
  padded.assign(frame, 0);
  while (conversion_.in_frames < end)
    ProcessPcm(padded.data(), padded.size(), fed_rate_, fed_channels_, 0);
}

void QKRealtimeASRImpl::ProcessFedTail() {
  ProcessFedRemainder();
  if (!denoise_)
    return;
  // The suppressor's output lags its input: the last samples fed are still
  // inside it.
  const std::vector<int16_t> held = denoise_->Flush(static_cast<int32_t>(kSendRate), 1);
  stream_ms_ += AppendChainOutput(held.data(), held.size()) / 16;
}

size_t QKRealtimeASRImpl::AppendChainOutput(const int16_t* pcm, size_t count) {
  const size_t before = send_buffer_.size();
  size_t next = 0;  // the first sample of `pcm` not yet kept or cut
  while (!padding_cuts_.empty() && padding_cuts_.front().at < chain_samples_ + count) {
    PaddingCut& cut = padding_cuts_.front();
    const size_t begin = static_cast<size_t>(cut.at - chain_samples_);
    send_buffer_.insert(send_buffer_.end(), pcm + next, pcm + begin);
    const size_t cut_here = std::min(cut.count, count - begin);
    next = begin + cut_here;
    cut.at += cut_here;
    cut.count -= cut_here;
    if (cut.count > 0)
      break;
    padding_cuts_.erase(padding_cuts_.begin());
  }
  send_buffer_.insert(send_buffer_.end(), pcm + next, pcm + count);
  chain_samples_ += count;
  return send_buffer_.size() - before;
}

void QKRealtimeASRImpl::StartMicCapture() {
  mic_capture_active_.store(true);
  std::shared_ptr<audio::AudioTrack> track =
      audio::CreateAudioTrack(audio::kVoicePublish, kCaptureTrackPrefix + InstanceTag());
  track->AsAudioTrack()->SetSink(std::weak_ptr<audio::AudioTrackSink>(shared_from_this()));
  {
    std::lock_guard<std::mutex> lock(capture_mutex_);
    capture_track_ = track;
  }
  std::shared_ptr<AudioDeviceService> device;
  std::shared_ptr<AudioIOService> io;
  if (ServiceRegistry::GetOrCreate<AudioDeviceService>(dependencies_.registry, kDeviceServiceId,
                                                       device) &&
      ServiceRegistry::GetOrCreate<AudioIOService>(dependencies_.registry, kIoServiceId, io)) {
    device->SetSystemVolumeType(kSystemVolumeMedia);
    io->AddOutputTrack(track->AsTrackWriter());
    LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]capture started (mic)");
    return;
  }
  LogPrint(LOG_ERROR, __FILE__, __LINE__,
           "[kelvora-asr]failed to get AudioIOService, capture not started");
  std::lock_guard<std::mutex> lock(capture_mutex_);
  capture_track_.reset();
  mic_capture_active_.store(false);
}

void QKRealtimeASRImpl::StopMicCapture() {
  if (!mic_capture_active_.exchange(false))
    return;
  std::shared_ptr<audio::AudioTrack> track;
  {
    std::lock_guard<std::mutex> lock(capture_mutex_);
    track.swap(capture_track_);
  }
  std::shared_ptr<AudioIOService> io;
  if (track &&
      ServiceRegistry::GetOrCreate<AudioIOService>(dependencies_.registry, kIoServiceId, io)) {
    io->RemoveOutputTrack(track->AsTrackWriter());
  }
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]capture stopped (mic)");
}

void QKRealtimeASRImpl::OnTrackDataWritten(const std::string& /*track_id*/, int32_t /*list_ms*/,
                                           bool /*first*/) {
  OnCapturedAudio();
}

void QKRealtimeASRImpl::OnCapturedAudio() {
  if (!mic_capture_active_.load())
    return;
  std::shared_ptr<audio::AudioTrack> track;
  {
    std::lock_guard<std::mutex> lock(capture_mutex_);
    track = capture_track_;
  }
  if (!track)
    return;
  const std::shared_ptr<audio::AudioFrame> frame =
      track->ReadFrame(audio::AudioFormat{static_cast<int>(kSendRate), 1}, kFrameMs);
  if (!frame || !frame->data() || frame->size() == 0)
    return;
  std::vector<int16_t> samples(frame->size() / 2);
  std::memcpy(samples.data(), frame->data(), samples.size() * 2);
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&QKRealtimeASRImpl::ProcessCapturedPcm,
                                                 shared_from_this(), std::move(samples)));
}

void QKRealtimeASRImpl::ProcessCapturedPcm(const std::vector<int16_t>& samples) {
  if (!is_running_.load())
    return;
  last_audio_time_ = base::TimeTicks::Now();
  ProcessPcm(samples.data(), samples.size(), kSendRate, 1);
}

void QKRealtimeASRImpl::ProcessPcm(const int16_t* samples, size_t count, uint32_t rate,
                                   uint32_t channels, size_t source_frames) {
  const size_t bytes = count * sizeof(int16_t);
  audio::AudioFrame frame(bytes, static_cast<int>(kSendRate), 1);
  size_t real_out = source_frames;
  if (rate == kSendRate && channels == 1) {
    frame.SetData(reinterpret_cast<const uint8_t*>(samples), bytes);
  } else {
    audio::AudioFrame input(bytes, static_cast<int>(rate), static_cast<int>(channels));
    input.SetData(reinterpret_cast<const uint8_t*>(samples), bytes);
    // The same configuration keeps the conversion's state across frames.
    resampler_->Configure(static_cast<int32_t>(rate), static_cast<int32_t>(channels),
                          static_cast<int32_t>(kSendRate), 1);
    resampler_->Process(input, &frame);
    real_out = TrackConversion(rate, channels, count / channels, source_frames,
                               frame.size() / sizeof(int16_t));
  }
  if (!frame.data() || frame.size() < sizeof(int16_t))
    return;

  NotifyVolume(audio::AudioLevelMeter::PeakToLevel(level_meter_.Update(frame.data(),
                                                                       frame.size())));
  if (voiceprint_detecting_ && voiceprint_processor_)
    voiceprint_processor_->Process(&frame, static_cast<int64_t>(stream_ms_));
  const int32_t wanted = settings_.denoise_strategy();
  if (wanted != applied_denoise_strategy_) {
    LogPrint(LOG_INFO, __FILE__, __LINE__,
             "[kelvora-asr]clientDenoiseStrategy changed at runtime: %d -> %d",
             applied_denoise_strategy_, wanted);
    ApplyDenoiseStrategy(wanted);
  }
  const size_t frame_count = frame.size() / sizeof(int16_t);
  int16_t* pcm = reinterpret_cast<int16_t*>(frame.data());
  if (real_out < frame_count) {
    // The padding leaves the suppressor as late as everything else.
    const int32_t delay = denoise_ ? denoise_->DelaySamples(static_cast<int32_t>(kSendRate)) : 0;
    padding_cuts_.push_back(
        {chain_samples_ + real_out + static_cast<uint64_t>(delay), frame_count - real_out});
  }
  if (denoise_)
    denoise_->Process(pcm, static_cast<int32_t>(kSendRate), 1, static_cast<int32_t>(frame_count));
  stream_ms_ += AppendChainOutput(pcm, frame_count) / 16;

  if (!is_running_.load())
    return;
  if (connected_) {
    SendBufferedAudio(frame.size());
  } else if (send_buffer_.size() > kMaxKeptSamples) {
    send_buffer_.erase(send_buffer_.begin(),
                       send_buffer_.end() - static_cast<ptrdiff_t>(kMaxKeptSamples));
  }
}

size_t QKRealtimeASRImpl::TrackConversion(uint32_t rate, uint32_t channels, size_t in_frames,
                                          size_t source_frames, size_t out) {
  // Mirrors the resampler, which restarts at any other configuration.
  if (rate != conversion_.rate || channels != conversion_.channels)
    conversion_ = {rate, channels, 0, 0, 0};
  if (source_frames > 0)
    conversion_.source_end = conversion_.in_frames + std::min(source_frames, in_frames);
  conversion_.in_frames += in_frames;
  const uint64_t given = conversion_.out;
  conversion_.out += out;
  // The converter gives an output for every position short of its input, so
  // the source's last one is at ceil((end + delay) x 16000 / rate).
  const uint64_t end = conversion_.source_end + static_cast<uint64_t>(resampler_->DelaySamples());
  const uint64_t owed = (end * kSendRate + rate - 1) / rate;
  return owed > given ? static_cast<size_t>(std::min<uint64_t>(owed - given, out)) : 0;
}

void QKRealtimeASRImpl::ApplyDenoiseStrategy(int32_t strategy) {
  applied_denoise_strategy_ = strategy;
  denoise_.reset();
  // Cuts placed behind the old suppressor's delay do not fit a new one.
  padding_cuts_.clear();
  chain_samples_ = 0;
  if (strategy == 0)
    return;
  auto processor = std::make_unique<QKDenoiseProcessor>();
  if (!dependencies_.prepare_denoise(*processor, strategy, static_cast<int32_t>(kSendRate), 1)) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-asr]failed to init denoise processor, denoise disabled strategy=%d",
             strategy);
    return;
  }
  denoise_ = std::move(processor);
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]denoise strategy applied: %d", strategy);
}

void QKRealtimeASRImpl::SendBufferedAudio(size_t processed_bytes) {
  // One frame per processed frame, and a backlog drains by at most one more.
  const size_t most = (std::max(kSendFrameSamples, processed_bytes) + kSendFrameSamples - 1) /
                      kSendFrameSamples;
  size_t sent = 0;
  size_t used = 0;
  while (sent < most && send_buffer_.size() - used >= kSendFrameSamples) {
    SendAudioFrame(send_buffer_.data() + used, kSendFrameSamples);
    used += kSendFrameSamples;
    ++sent;
  }
  send_buffer_.erase(send_buffer_.begin(), send_buffer_.begin() + static_cast<ptrdiff_t>(used));
}

void QKRealtimeASRImpl::FlushSendBuffer() {
  // Frames the client accepts: up to 5 s may wait after a reconnection,
  // far over its 20480-byte limit as one frame.
  for (size_t used = 0; used < send_buffer_.size(); used += kSendFrameSamples) {
    SendAudioFrame(send_buffer_.data() + used,
                   std::min(kSendFrameSamples, send_buffer_.size() - used));
  }
  send_buffer_.clear();
}

void QKRealtimeASRImpl::SendAudioFrame(const int16_t* samples, size_t count) {
  if (!client_)
    return;
  const size_t bytes = count * sizeof(int16_t);
  dependencies_.dump_writer->Write(kSendDumpPoint, voice_id_ + "_16000-1.pcm", samples, bytes,
                                   InstanceTag());
  std::vector<uint8_t> frame(bytes);
  std::memcpy(frame.data(), samples, bytes);
  client_->Send(frame.data(), frame.size(), kWebsocketBinary);
}

void QKRealtimeASRImpl::SendSilenceHeartbeat() {
  if (!is_running_.load() || !connected_)
    return;
  const int64_t elapsed_ms = (base::TimeTicks::Now() - last_audio_time_).InMilliseconds();
  if (elapsed_ms < kHeartbeatAfterMs)
    return;
  // The last-audio time stays: silence repeats at every tick until audio
  // arrives.
  const std::vector<int16_t> silence(kHeartbeatSamples, 0);
  for (int i = 0; i < kHeartbeatFrames; ++i)
    ProcessPcm(silence.data(), silence.size(), kSendRate, 1);
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-asr]silence heartbeat sent, elapsed=%lldms",
           static_cast<long long>(elapsed_ms));
}

}  // namespace tamrel::kelvora
