// An owned one-buffer AudioBufferList with its data block, into which a
// capture callback renders. Not locked: it belongs to one callback.
#ifndef AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_BUFFER_LIST_HOLDER_H_
#define AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_BUFFER_LIST_HOLDER_H_

#include <cstdint>
#include <memory>

#include "platform/audio_hw_sim/core_audio_types.h"

namespace tamrel::audio {

class AudioBufferListHolder {
 public:
  // A zeroed list of one buffer and a zeroed block of `capacity` bytes.
  explicit AudioBufferListHolder(uint32_t capacity);
  virtual ~AudioBufferListHolder();
  AudioBufferListHolder(const AudioBufferListHolder&) = delete;
  AudioBufferListHolder& operator=(const AudioBufferListHolder&) = delete;

  // Nothing when the capacity suffices; else a fresh zeroed list and a
  // zeroed block of `bytes`.
  void EnsureCapacity(uint32_t bytes);
  // A zeroed block of mNumberBuffers x `bytes` that buffer i points into at
  // i x `bytes`, each buffer `bytes` long; 0 frees the block and leaves every
  // buffer empty with a null pointer.
  void AllocateData(uint32_t bytes);

  AudioBufferList* list() { return list_; }
  uint8_t* data() { return data_.get(); }
  uint32_t capacity() const { return capacity_; }

 private:
  void MakeList();

  AudioBufferList* list_ = nullptr;  // into list_storage_
  std::unique_ptr<AudioBufferList> list_storage_;
  std::unique_ptr<uint8_t[]> data_;
  uint32_t capacity_ = 0;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_AUDIO_DEVICE2_MAC_AUDIO_BUFFER_LIST_HOLDER_H_
