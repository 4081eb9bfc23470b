/*
 * Turns each frame of one interception point into what its listeners asked for and, for writable
 * listeners, puts their audio back. Process resolves the callback format against the frame's own
 * (zero fields inherit), then either passes the frame on, copies it for read-only listeners, or
 * pushes it through an output converter that cuts blocks in the callback format. For writable
 * listeners each delivered block also goes into a back converter in the frame's format, and one
 * block popped from it overwrites the frame. Both converters are rebuilt when their resolved
 * format changes, dropping whatever they held.
 */
#include "audio/engine2/io_service/interceptor/audio_callback_data_processing.h"

#include <algorithm>
#include <cstring>

#include "audio/engine2/audio_log_tags.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel::audio {

namespace {

constexpr int32_t kValidSampleRates[] = {8000,  16000, 24000,  32000,  44100,
                                         48000, 88200, 96000, 176400, 192000};
constexpr int32_t kMinBlockSamples = 40;
constexpr int32_t kMaxBlockSamples = 8192;

// A zero rate or block size means "inherit from the frame" and passes; channels are checked as 0
// to 2 directly.
bool IsValidCallbackFormat(const AudioCallbackFormat& format) {
  const bool rate_ok = format.sample_rate == 0 ||
                       std::find(std::begin(kValidSampleRates), std::end(kValidSampleRates),
                                 format.sample_rate) != std::end(kValidSampleRates);
  const bool channels_ok = format.channels >= 0 && format.channels <= 2;
  const bool samples_ok =
      format.num_samples == 0 ||
      (format.num_samples >= kMinBlockSamples && format.num_samples <= kMaxBlockSamples);
  return rate_ok && channels_ok && samples_ok;
}

// Field by field, e.g. wanted {16000, 0, 0} with a frame {48000, 2, 480} gives {16000, 2, 480}.
AudioCallbackFormat Resolve(const AudioCallbackFormat& wanted, const AudioCallbackFormat& in) {
  return {wanted.sample_rate ? wanted.sample_rate : in.sample_rate,
          wanted.channels ? wanted.channels : in.channels,
          wanted.num_samples ? wanted.num_samples : in.num_samples};
}

}  // namespace

AudioCallbackDataProcessing::AudioCallbackDataProcessing(AudioCallbackDataReceiver* owner)
    : owner_(owner) {}

AudioCallbackDataProcessing::~AudioCallbackDataProcessing() = default;

bool AudioCallbackDataProcessing::SetCallbackFormat(const AudioCallbackFormat& format) {
  // Checked before validation, so setting the current format again always succeeds, including the
  // all-zero default.
  if (format == callback_format_)
    return true;
  if (!IsValidCallbackFormat(format)) {
    LogPrintTagged(LOG_WARNING, __FILE__, __LINE__, &kAudioIoLogTag,
                   "SetCallbackFormat invalid format. %s", format.ToString().c_str());
    return false;
  }
  callback_format_ = format;
  return true;
}

void AudioCallbackDataProcessing::Process(AudioFrame* frame) {
  if (!frame || !frame->data() || frame->size() == 0)
    return;
  const AudioCallbackFormat in{frame->sample_rate(), frame->channels(),
                               frame->channels() < 1 ? 0 : frame->SamplesPerChannel()};
  const AudioCallbackFormat out = Resolve(callback_format_, in);

  // Nothing to convert: writable listeners work on the frame itself.
  if (out == in) {
    if (!read_only_) {
      owner_->OnConvertedFrame(frame);
      return;
    }
    // A private copy: read-only listeners never touch the stream.
    scratch_.SetData(frame->data(), frame->size());
    scratch_.SetExtraData(frame->extra_data());
    scratch_.CopyMetadataFrom(*frame);
    owner_->OnConvertedFrame(&scratch_);
    // Cleared after delivery so the copy is not kept between calls.
    scratch_.Clear();
    return;
  }

  // A new output format replaces the converter; audio buffered in the old one is lost.
  if (!output_converter_ || !(out == output_format_)) {
    output_format_ = out;
    output_converter_ = std::make_unique<CallbackFormatConverter>(out);
  }
  // Read-only listeners get the converted blocks, but the frame stays as it was.
  if (read_only_) {
    output_converter_->Push(*frame);
    DeliverConvertedBlocks(nullptr);
    return;
  }

  if (!back_converter_ || !(in == input_format_)) {
    input_format_ = in;
    back_converter_ = std::make_unique<CallbackFormatConverter>(in);
  }
  output_converter_->Push(*frame);
  DeliverConvertedBlocks(back_converter_.get());
  // One block comes back per Process; the copy is capped at the frame's size.
  std::unique_ptr<AudioFrame> back = back_converter_->Pop();
  if (back) {
    std::memcpy(frame->data(), back->data(), std::min(back->size(), frame->size()));
  } else {
    // The listeners' audio is not back yet: the stream waits in silence.
    std::memset(frame->data(), 0, frame->size());
  }
}

void AudioCallbackDataProcessing::DeliverConvertedBlocks(CallbackFormatConverter* back) {
  // The count is taken once before the loop, and an empty Pop ends it early.
  for (int32_t blocks = output_converter_->AvailableFrames(); blocks > 0; --blocks) {
    std::unique_ptr<AudioFrame> block = output_converter_->Pop();
    if (!block)
      break;
    owner_->OnConvertedFrame(block.get());
    if (back)
      back->Push(*block);
  }
}

}  // namespace tamrel::audio
