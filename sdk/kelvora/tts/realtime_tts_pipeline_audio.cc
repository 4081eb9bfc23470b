// The realtime synthesis pipeline's audio path: chunks of the engines, the
// frame queue the player pulls from, application frames and the debug dump.
#include <algorithm>
#include <cinttypes>
#include <string>
#include <utility>

#include "audio/engine2/audio_common_types.h"
#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "sdk/kelvora/tts/realtime_tts_pipeline.h"
#include "sdk/kelvora/tts/realtime_tts_text_id.h"
#include "tamrel_base/dump/dump_writer.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/main_queue.h"

namespace tamrel::kelvora::tts {
namespace {

// Copies the 16-bit samples into the frame's byte buffer in host byte order, so 160 samples become
// 320 bytes; the bit width is fixed at 16 because the source is always int16_t.
SynthesizedAudioFrame MakeFrame(const std::vector<int16_t>& pcm, uint32_t sample_rate,
                                uint32_t channels, std::string text_id,
                                const std::string& text_slice, double progress) {
  SynthesizedAudioFrame frame;
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  frame.pcm.assign(bytes, bytes + pcm.size() * sizeof(int16_t));
  frame.sampleRate = sample_rate;
  frame.channels = channels;
  frame.bitWidth = 16;
  frame.textId = std::move(text_id);
  frame.textSlice = text_slice;
  frame.progress = progress;
  return frame;
}

}  // namespace

// Runs on the offline engine's thread. The engine's text id carries the request's turn; as the
// tests show, "8#ok" decodes to turn 8 and text id "ok", while "x#7" and "#x" fail to decode and
// are dropped.
void RealtimeTTSPipeline::OnAudioChunk(const OfflineAudioChunk& chunk) {
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts]OnAudioChunk text_id=%s text_slice=%s progress=%f pcm_size=%zu "
           "sample_rate=%d channels=%d",
           chunk.text_id.c_str(), chunk.text_slice.c_str(), chunk.progress, chunk.pcm.size(),
           static_cast<int>(chunk.sample_rate), static_cast<int>(chunk.channels));
  std::optional<TurnTextId> decoded = DecodeTurnTextId(chunk.text_id);
  if (!decoded) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-tts]OnAudioChunk invalid text_id encoding: %s, drop", chunk.text_id.c_str());
    return;
  }
  // The turn is read once. A chunk from any other turn belongs to an abandoned request and is
  // dropped before the dump and the queue; for example, 7 against a current turn of 8.
  const uint32_t current = turn_.load();
  if (decoded->turn != current) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__, "[kelvora-tts]OnAudioChunk stale turn=%d current=%d, drop",
             static_cast<int32_t>(decoded->turn), static_cast<int32_t>(current));
    return;
  }
  DeliverChunk(MakeFrame(chunk.pcm, chunk.sample_rate, chunk.channels,
                         std::move(decoded->text_id), chunk.text_slice, chunk.progress));
}

void RealtimeTTSPipeline::OnOnlineAudioChunk(const OnlineAudioChunk& chunk) {
  LogPrint(LOG_INFO, __FILE__, __LINE__,
           "[kelvora-tts]OnOnlineAudioChunk text_id=%s turn_id=%lld text_slice=%s progress=%f "
           "pcm_size=%zu sample_rate=%d channels=%d",
           chunk.text_id.c_str(), static_cast<long long>(chunk.turn_id), chunk.text_slice.c_str(),
           chunk.progress, chunk.pcm.size(), static_cast<int>(chunk.sample_rate),
           static_cast<int>(chunk.channels));
  // The online engine reports the turn as a separate int64_t. The current 32-bit turn is widened
  // before the comparison, and the text id passes through unchanged.
  const uint32_t current = turn_.load();
  if (chunk.turn_id != WidenTurn(current)) {
    LogPrint(LOG_WARNING, __FILE__, __LINE__,
             "[kelvora-tts]OnOnlineAudioChunk stale turn=%lld current=%d, drop",
             static_cast<long long>(chunk.turn_id), static_cast<int32_t>(current));
    return;
  }
  DeliverChunk(MakeFrame(chunk.pcm, chunk.sample_rate, chunk.channels, chunk.text_id,
                         chunk.text_slice, chunk.progress));
}

// Every chunk is dumped first, whatever the output mode. In mode 1 the frame goes straight to the
// application, even an empty one. In modes 0 and 2 only non-empty frames are queued for the
// player's pulls, so PullAudio never sees a new empty frame from here.
void RealtimeTTSPipeline::DeliverChunk(SynthesizedAudioFrame frame) {
  DumpReceivedPcm(frame.textId, frame);
  const int32_t output_mode = audio_output_mode_.load();
  if (output_mode == 1) {
    DeliverFrameToApplication(frame);
    return;
  }
  if (frame.pcm.empty())
    return;
  std::lock_guard<std::mutex> lock(frame_mutex_);
  frame_queue_.push_back(std::move(frame));
}

// Names the file from the text id, rate and channels, for example "a1_16000-1.pcm". The tag is the
// pipeline's address, which keeps the dumps of separate instances apart. This relies on
// dependencies_.dump_writer being set.
void RealtimeTTSPipeline::DumpReceivedPcm(const std::string& textId,
                                          const SynthesizedAudioFrame& frame) {
  if (frame.pcm.empty())
    return;
  const std::string name = textId + "_" + std::to_string(frame.sampleRate) + "-" +
                           std::to_string(frame.channels) + ".pcm";
  dependencies_.dump_writer->Write(kReceiveDumpPoint, name, frame.pcm.data(), frame.pcm.size(),
                                   std::to_string(reinterpret_cast<uintptr_t>(this)));
}

// Runs on the player's thread and holds the frame lock for the whole pull. The answer never spans
// two frames: a short tail is returned alone. `finished` is set only when the queue is empty and a
// drain is pending.
TtsPcmChunk RealtimeTTSPipeline::PullAudio(int32_t ms) {
  TtsPcmChunk answer;
  std::lock_guard<std::mutex> lock(frame_mutex_);
  while (!frame_queue_.empty() && frame_queue_.front().pcm.empty()) {
    frame_queue_.pop_front();
    read_offset_ = 0;
  }
  if (frame_queue_.empty()) {
    answer.finished = drain_pending_;
    return answer;
  }
  SynthesizedAudioFrame& front = frame_queue_.front();
  // Offset 0 marks the first pull of a frame. At that point progress is reported, and in mode 2
  // the frame is handed over as it starts to play. That hand-over takes the gain lock inside the
  // frame lock, which is the documented order.
  if (read_offset_ == 0) {
    NotifyPlaybackProgress(front.textId, front.textSlice);
    if (audio_output_mode_.load() == 2)
      DeliverFrameToApplication(front);
  }
  // Bytes for `ms` of audio at the front frame's format. At 16-bit mono 16 kHz, 20 ms gives
  // 2*1*16000*20/1000 = 640. At 8 kHz it gives 320, which is capped to 200 when only 200 bytes
  // remain. A negative `ms` yields an empty, unfinished answer.
  const uint64_t wanted = uint64_t{front.bitWidth} / 8 * front.channels * front.sampleRate *
                          static_cast<uint64_t>(std::max(ms, 0)) / 1000;
  const size_t n =
      static_cast<size_t>(std::min<uint64_t>(wanted, front.pcm.size() - read_offset_));
  answer.pcm.assign(front.pcm.begin() + static_cast<std::ptrdiff_t>(read_offset_),
                    front.pcm.begin() + static_cast<std::ptrdiff_t>(read_offset_ + n));
  answer.sampleRate = front.sampleRate;
  answer.channels = front.channels;
  read_offset_ += n;
  // A fully read frame is popped and the offset reset, so the next pull starts the next frame and
  // reports its progress.
  if (read_offset_ >= front.pcm.size()) {
    frame_queue_.pop_front();
    read_offset_ = 0;
  }
  return answer;
}

// Acts only while a drain is pending. The flag is cleared under the frame lock, so a repeated
// call, or a call after ClearFrameQueue, reports nothing. The notification itself moves to the SDK
// main queue, where the run's state lives.
void RealtimeTTSPipeline::OnPlaybackCompleted() {
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]OnPlaybackCompleted");
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    if (!drain_pending_)
      return;
    drain_pending_ = false;
  }
  RunOrPostOnMainQueue(FROM_HERE, base::BindOnce(&RealtimeTTSPipeline::DoNotifyPlaybackCompleted,
                                                 StrongSelf()));
}

// If Stop already took the run out of kStarted, the completion was reported there and nothing more
// is sent. Otherwise the run ends with kOk and an empty message and returns to idle.
void RealtimeTTSPipeline::DoNotifyPlaybackCompleted() {
  if (state_.load() != kStarted) {
    LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]DoNotifyPlaybackCompleted skip, state=%d",
             state_.load());
    return;
  }
  LogPrint(LOG_INFO, __FILE__, __LINE__, "[kelvora-tts]playback drained, notify all completed");
  NotifyCompleted(kOk, "");
  SetState(kIdle);
}

// Gain is applied to a shared copy. This leaves a queued frame that the player is still reading
// untouched, and the posted call owns the copy until the listener runs.
void RealtimeTTSPipeline::DeliverFrameToApplication(const SynthesizedAudioFrame& frame) {
  auto copy = std::make_shared<SynthesizedAudioFrame>(frame);
  if (!copy->pcm.empty() && copy->bitWidth == 16) {
    const audio::AudioFormat format{static_cast<int>(copy->sampleRate),
                                    static_cast<int>(copy->channels), audio::kAudioFormatPcm16};
    std::lock_guard<std::mutex> lock(gain_mutex_);
    gain_->Process(copy->pcm.size(), reinterpret_cast<int16_t*>(copy->pcm.data()), &format);
  }
  PostToListener([copy](RealtimeTTSListener& listener) { listener.OnSynthesizedAudioFrame(*copy); });
}

// Resetting the drain flag along with the queue means a later OnPlaybackCompleted does nothing,
// and pulls do not report `finished`.
void RealtimeTTSPipeline::ClearFrameQueue() {
  std::lock_guard<std::mutex> lock(frame_mutex_);
  frame_queue_.clear();
  read_offset_ = 0;
  drain_pending_ = false;
}

}  // namespace tamrel::kelvora::tts
