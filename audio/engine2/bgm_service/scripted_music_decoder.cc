/*
 * Each scripted decoder records every call in the DecoderScript it shares, and Decode delivers at
 * most one chunk per call through the callback, as pattern bytes from the current byte position.
 * Factory either fails with the script's code or builds a decoder sharing the script. Open resets
 * the position, and Seek moves it to a millisecond mark clamped to the stream's end.
 */
#include "audio/engine2/bgm_service/scripted_music_decoder.h"

#include <algorithm>

namespace tamrel::audio::test {

bool MatchesPattern(const uint8_t* bytes, int64_t length, int64_t position) {
  for (int64_t i = 0; i < length; ++i) {
    if (bytes[i] != PatternByte(position + i))
      return false;
  }
  return true;
}

ScriptedMusicDecoder::ScriptedMusicDecoder(std::shared_ptr<DecoderScript> script)
    : script_(std::move(script)) {
  // Counts every construction, including decoders built outside Factory.
  ++script_->decoders_made;
}

AudioBgmDataProviderByDecode::DecoderFactory ScriptedMusicDecoder::Factory(
    std::shared_ptr<DecoderScript> script) {
  // The lambda holds the shared script, so the script outlives every decoder and the factory
  // itself.
  return [script](const std::string& /*path*/, int32_t* error_code,
                  int32_t /*option*/) -> std::unique_ptr<MusicResourceDecoder> {
    *error_code = script->factory_code;
    if (script->factory_code != 0)
      return nullptr;
    return std::make_unique<ScriptedMusicDecoder>(script);
  };
}

int32_t ScriptedMusicDecoder::Open(const std::string& /*path*/) {
  ++script_->opens;
  // A nonzero reopen_code leaves the decoder closed. A new decoder starts open, so Decode works
  // without any Open.
  open_ = script_->reopen_code == 0;
  position_ = 0;
  return script_->reopen_code;
}

void ScriptedMusicDecoder::Close() {
  ++script_->closes;
  open_ = false;
}

bool ScriptedMusicDecoder::Seek(int64_t position_ms) {
  script_->seeks.push_back(position_ms);
  if (!script_->seek_result || !open_)
    return false;
  // Clamped to the total, so a seek past the end makes the next Decode report OnComplete.
  position_ =
      std::min(position_ms * AudioBgmDataProviderByDecode::kBytesPerMs, script_->TotalBytes());
  return true;
}

void ScriptedMusicDecoder::SetOutputFormat(int32_t /*sample_rate*/, int32_t /*channels*/) {}

bool ScriptedMusicDecoder::SetMusicTrack(int32_t index) {
  if (!script_->set_track_result)
    return false;
  script_->music_track = index;
  return true;
}

void ScriptedMusicDecoder::Decode() {
  const int64_t call = ++script_->decode_calls;
  if (!callback_)
    return;
  // Precedence: an error scripted for this call number, then the failure from failing_from_call
  // on, then not open, then the end of the stream.
  const auto error = script_->errors.find(call);
  if (error != script_->errors.end()) {
    callback_->OnError(error->second.first, error->second.second);
    return;
  }
  if (script_->failing_from_call > 0 && call >= script_->failing_from_call) {
    callback_->OnError(script_->failure.first, script_->failure.second);
    return;
  }
  if (!open_) {
    callback_->OnError(-1, "decode error. decoder is not open");
    return;
  }
  const int64_t remaining = script_->TotalBytes() - position_;
  if (remaining <= 0) {
    callback_->OnComplete();
    return;
  }
  // chunks_ counts delivered chunks, not calls, so a call that reports an error uses up no
  // first_chunks entry.
  const int64_t wanted = chunks_ < static_cast<int64_t>(script_->first_chunks.size())
                             ? script_->first_chunks[static_cast<size_t>(chunks_)]
                             : script_->chunk_bytes;
  const int64_t size = std::min(wanted, remaining);
  AudioFrame frame(static_cast<size_t>(size), 48000, 2);
  frame.Resize(static_cast<size_t>(size));
  for (int64_t i = 0; i < size; ++i)
    frame.data()[i] = PatternByte(position_ + i);
  // The timestamp is the chunk's starting byte position in whole milliseconds.
  frame.SetTimestamp(static_cast<uint32_t>(position_ / AudioBgmDataProviderByDecode::kBytesPerMs));
  position_ += size;
  ++chunks_;
  script_->bytes_delivered += size;
  // The frame is a local, so the callback's pointer is valid only during this call.
  callback_->OnAudioData(&frame);
}

}  // namespace tamrel::audio::test
