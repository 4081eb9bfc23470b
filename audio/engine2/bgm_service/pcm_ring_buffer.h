// A byte ring over absolute stream positions: the decode provider's PCM.
// Byte p of the stream lives at p mod capacity while it is held; [begin,
// write) is held, read is where the next read starts. Writes are all or
// nothing and never overwrite the unread bytes nor keep_behind bytes behind
// the read position, so a backward read can replay what was just played.
//
// Any thread: every operation takes the ring's lock except
// read_position(), which is atomic. The storage is a SharedBuffer that
// others may share (GetBuffer, SetBuffer): a write copies it first, so a
// buffer handed out never changes under its other holders.
#ifndef AUDIO_ENGINE2_BGM_SERVICE_PCM_RING_BUFFER_H_
#define AUDIO_ENGINE2_BGM_SERVICE_PCM_RING_BUFFER_H_

#include <atomic>
#include <cstdint>

#include "platform/base/synchronization/lock.h"
#include "tamrel_base/core/shared_buffer.h"

namespace tamrel::audio {

class PcmRingBuffer {
 public:
  PcmRingBuffer();
  ~PcmRingBuffer();
  PcmRingBuffer(const PcmRingBuffer&) = delete;
  PcmRingBuffer& operator=(const PcmRingBuffer&) = delete;

  // Adopts `buffer` as the storage, all of it written: write = its length,
  // begin = read = 0. True.
  bool SetBuffer(const SharedBuffer& buffer);
  // The storage with its length set to the write position: the whole stream
  // once it was written from position 0 without wrapping.
  SharedBuffer GetBuffer();

  // False for null data, a negative length, or too little free space
  // (nothing written); true for 0.
  bool Write(const uint8_t* data, int64_t length);
  // False for null out, a negative length or fewer readable bytes (nothing
  // moves); true for 0.
  bool Read(uint8_t* out, int64_t length);
  // Moves the read position back by `length` and copies the bytes there when
  // that many are held behind it and readable; otherwise false and nothing
  // moves.
  bool ReadBackward(uint8_t* out, int64_t length);
  // Moves the read position to max(position, 0). 0 when the position is
  // held; beyond the written end, how far beyond (positive; reads wait for
  // the writer); before the held bytes, the (negative) distance to the old
  // begin, and the ring restarts empty at the position.
  int64_t Seek(int64_t position);
  // Empties the ring at max(position, 0).
  void Reset(int64_t position);
  // Grows the storage to `capacity` (never shrinks), the held bytes kept at
  // their absolute positions.
  void Resize(int64_t capacity);
  void SetKeepBehind(int64_t bytes);

  int64_t capacity();
  int64_t begin();
  int64_t write_position();
  int64_t read_position() const { return read_.load(std::memory_order_acquire); }
  int64_t keep_behind();
  int64_t free_space();
  int64_t readable_bytes();
  int64_t behind_bytes();

 private:
  int64_t CapacityLocked() const;
  int64_t FreeSpaceLocked() const;
  // Copies between the ring and `bytes` at absolute `position`, wrapping.
  void CopyOut(int64_t position, uint8_t* bytes, int64_t length) const;
  void CopyIn(int64_t position, const uint8_t* bytes, int64_t length);
  bool ReadAt(uint8_t* out, int64_t length, bool backward);

  base::Lock lock_;
  int64_t begin_ = 0;
  std::atomic<int64_t> read_{0};
  int64_t write_ = 0;
  int64_t keep_behind_ = 0;
  SharedBuffer storage_;
};

}  // namespace tamrel::audio

#endif  // AUDIO_ENGINE2_BGM_SERVICE_PCM_RING_BUFFER_H_
