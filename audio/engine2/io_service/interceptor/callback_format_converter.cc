/*
 * Turns PCM16 frames of any rate and channel count into blocks of one fixed target format. Push
 * picks a chunk size whose rate conversion gives whole output samples. It then converts the frame
 * at once or gathers it in input_queue_ and converts whole chunks. Convert resamples, or copies
 * when rate and channels already match, into output_queue_. AvailableFrames and Pop read whole
 * target blocks from output_queue_, so output can lag input by up to one block.
 */
#include "audio/engine2/io_service/interceptor/callback_format_converter.h"

#include <numeric>

#include "audio/engine2/audio_common_types.h"

namespace tamrel::audio {

namespace {

bool IsPcmWithData(const AudioFrame& frame) {
  return frame.format() == kAudioFormatPcm16 && frame.data() && frame.size() > 0;
}

}  // namespace

CallbackFormatConverter::CallbackFormatConverter(const AudioCallbackFormat& target)
    : target_(target), resampler_(CreateAudioResampler()) {}

CallbackFormatConverter::~CallbackFormatConverter() = default;

void CallbackFormatConverter::Push(const AudioFrame& frame) {
  if (!IsPcmWithData(frame))
    return;
  const AudioCallbackFormat in{frame.sample_rate(), frame.channels(), frame.SamplesPerChannel()};
  // A rate or channel change drops queued input that would be misread in the new layout; a change
  // of frame length alone keeps it.
  if (in.sample_rate != last_input_.sample_rate || in.channels != last_input_.channels)
    input_queue_.Clear();
  if (!(in == last_input_) || chunk_samples_ == 0) {
    chunk_samples_ = in.num_samples;
    // A chunk of a multiple of rate / gcd input samples converts into a
    // whole number of output samples, so no fraction is carried between
    // chunks.
    if (in.num_samples > 0 && in.sample_rate > 0 && target_.sample_rate > 0 &&
        in.sample_rate != target_.sample_rate) {
      // For example, 48000 to 16000 gives gcd 16000 and step 3, so 480 stays 480. 44100 to 16000
      // gives gcd 100 and step 441, so 480 rounds up to 882.
      const int32_t g = std::gcd(in.sample_rate, target_.sample_rate);
      if (g >= 2) {
        const int32_t step = in.sample_rate / g;
        chunk_samples_ = (in.num_samples + step - 1) / step * step;
      }
    }
    last_input_ = in;
  }
  // Nothing is queued and the frame is exactly one chunk, so it is converted without going through
  // the queue.
  if (input_queue_.total_bytes() == 0 && chunk_samples_ == in.num_samples) {
    Convert(frame);
    return;
  }
  input_queue_.Push(frame);
  const int32_t chunk_bytes = in.channels * chunk_samples_ * 2;
  if (chunk_bytes <= 0)
    return;
  while (input_queue_.total_bytes() >= chunk_bytes) {
    std::unique_ptr<AudioFrame> block = input_queue_.Pop(chunk_bytes);
    if (!block)
      break;
    Convert(*block);
  }
}

void CallbackFormatConverter::Convert(const AudioFrame& block) {
  if (!IsPcmWithData(block))
    return;
  if (block.sample_rate() == target_.sample_rate && block.channels() == target_.channels) {
    // Rate and channels already match, so the block is queued as it is.
    output_queue_.Push(block);
    return;
  }
  resampler_->Configure(block.sample_rate(), block.channels(), target_.sample_rate,
                        target_.channels);
  resampler_->Process(block, &converted_);
  output_queue_.Push(converted_);
  converted_.Clear();
}

int32_t CallbackFormatConverter::BlockBytes() const {
  return target_.num_samples * target_.channels * 2;
}

int32_t CallbackFormatConverter::AvailableFrames() const {
  const int32_t block_bytes = BlockBytes();
  return block_bytes > 0 ? output_queue_.total_bytes() / block_bytes : 0;
}

std::unique_ptr<AudioFrame> CallbackFormatConverter::Pop() {
  const int32_t block_bytes = BlockBytes();
  if (block_bytes <= 0)
    return nullptr;
  return output_queue_.Pop(block_bytes);
}

}  // namespace tamrel::audio
