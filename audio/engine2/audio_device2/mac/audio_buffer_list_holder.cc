/*
 * Owns a one-buffer AudioBufferList and the zeroed byte block its buffers point into, replacing
 * both only when more capacity is asked for or data is reallocated.
 */
#include "audio/engine2/audio_device2/mac/audio_buffer_list_holder.h"

namespace tamrel::audio {

AudioBufferListHolder::AudioBufferListHolder(uint32_t capacity) : capacity_(capacity) {
  MakeList();
  data_.reset(new uint8_t[capacity]());
}

AudioBufferListHolder::~AudioBufferListHolder() = default;

// Growing replaces the list as well, so pointers taken earlier from list() or data() no longer
// hold.
void AudioBufferListHolder::EnsureCapacity(uint32_t bytes) {
  if (capacity_ >= bytes)
    return;
  capacity_ = bytes;
  MakeList();
  data_.reset(new uint8_t[bytes]());
}

void AudioBufferListHolder::AllocateData(uint32_t bytes) {
  const UInt32 buffers = list_->mNumberBuffers;
  if (bytes == 0) {
    data_.reset();
  } else {
    // The size_t cast keeps buffers × bytes from wrapping in 32 bits.
    data_.reset(new uint8_t[static_cast<size_t>(buffers) * bytes]());
  }
  for (UInt32 i = 0; i < buffers; ++i) {
    list_->mBuffers[i].mDataByteSize = bytes;
    list_->mBuffers[i].mData = bytes == 0 ? nullptr : data_.get() + static_cast<size_t>(i) * bytes;
  }
}

void AudioBufferListHolder::MakeList() {
  list_storage_ = std::make_unique<AudioBufferList>();
  list_ = list_storage_.get();
  list_->mNumberBuffers = 1;
}

}  // namespace tamrel::audio
