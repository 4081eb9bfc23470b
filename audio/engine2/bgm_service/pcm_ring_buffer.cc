/*
 * Keeps a byte ring addressed by absolute stream position, with byte p stored at p mod capacity in
 * a SharedBuffer. Write checks FreeSpaceLocked, copies in with wrapping and advances begin_ so no
 * more than one capacity of bytes is held. Reads copy out and then move read_. Seek, Reset and
 * Resize move or regrow the window under the same lock. read_ is stored with release ordering so
 * read_position() can load it without the lock.
 */
#include "audio/engine2/bgm_service/pcm_ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tamrel::audio {

PcmRingBuffer::PcmRingBuffer() = default;

PcmRingBuffer::~PcmRingBuffer() = default;

bool PcmRingBuffer::SetBuffer(const SharedBuffer& buffer) {
  base::AutoLock lock(lock_);
  storage_ = buffer;
  begin_ = 0;
  // The adopted buffer's size becomes the write position, so every byte already in it counts as
  // written and is readable from position 0.
  write_ = static_cast<int64_t>(buffer.size());
  read_.store(0, std::memory_order_release);
  return true;
}

SharedBuffer PcmRingBuffer::GetBuffer() {
  base::AutoLock lock(lock_);
  SharedBuffer buffer = storage_;
  // Once writes have wrapped, write_ exceeds the block, so the size is capped at the capacity.
  buffer.SetSize(static_cast<size_t>(std::min(write_, CapacityLocked())));
  return buffer;
}

int64_t PcmRingBuffer::CapacityLocked() const {
  return static_cast<int64_t>(storage_.capacity());
}

int64_t PcmRingBuffer::FreeSpaceLocked() const {
  const int64_t capacity = CapacityLocked();
  const int64_t read = read_.load(std::memory_order_relaxed);
  // Unread bytes and up to keep_behind_ already-read bytes are protected. For example, capacity
  // 100, begin 0, read 30, write 50, keep 20 gives 100 - 20 - 20 = 60. After a Seek past the
  // written end, write_ - read is negative, hence the clamp.
  const int64_t free =
      capacity - (write_ - read) - std::min(std::max<int64_t>(read - begin_, 0), keep_behind_);
  return std::clamp<int64_t>(free, 0, capacity);
}

void PcmRingBuffer::CopyOut(int64_t position, uint8_t* bytes, int64_t length) const {
  const int64_t capacity = CapacityLocked();
  // Needs capacity > 0 and length <= capacity. For example, capacity 8, position 14, length 4
  // copies 2 bytes from offset 6 and then 2 from offset 0. The second memcpy copies 0 bytes when
  // nothing wraps.
  const int64_t at = position % capacity;
  const int64_t first = std::min(length, capacity - at);
  std::memcpy(bytes, storage_.data() + at, static_cast<size_t>(first));
  std::memcpy(bytes + first, storage_.data(), static_cast<size_t>(length - first));
}

void PcmRingBuffer::CopyIn(int64_t position, const uint8_t* bytes, int64_t length) {
  const int64_t capacity = CapacityLocked();
  // Every byte of the block stays in view, so a later copy-on-write keeps
  // them all.
  storage_.MakeWritable(static_cast<size_t>(capacity));
  // The size is raised to the full block so that offsets anywhere in it can be written.
  if (storage_.size() < static_cast<size_t>(capacity))
    storage_.SetSize(static_cast<size_t>(capacity));
  uint8_t* data = storage_.MutableData();
  const int64_t at = position % capacity;
  const int64_t first = std::min(length, capacity - at);
  std::memcpy(data + at, bytes, static_cast<size_t>(first));
  std::memcpy(data, bytes + first, static_cast<size_t>(length - first));
}

bool PcmRingBuffer::Write(const uint8_t* data, int64_t length) {
  if (!data || length < 0)
    return false;
  if (length == 0)
    return true;
  base::AutoLock lock(lock_);
  const int64_t capacity = CapacityLocked();
  // The zero-capacity check comes first, so the modulo in CopyIn never divides by zero.
  if (capacity == 0 || FreeSpaceLocked() < length)
    return false;
  CopyIn(write_, data, length);
  write_ += length;
  // Bytes older than write_ - capacity now sit under newer ones, so begin_ moves past them.
  if (write_ - begin_ > capacity)
    begin_ = write_ - capacity;
  return true;
}

bool PcmRingBuffer::Read(uint8_t* out, int64_t length) {
  return ReadAt(out, length, /*backward=*/false);
}

bool PcmRingBuffer::ReadBackward(uint8_t* out, int64_t length) {
  return ReadAt(out, length, /*backward=*/true);
}

bool PcmRingBuffer::ReadAt(uint8_t* out, int64_t length, bool backward) {
  if (!out || length < 0)
    return false;
  if (length == 0)
    return true;
  base::AutoLock lock(lock_);
  const int64_t read = read_.load(std::memory_order_relaxed);
  // A backward read first moves back, then reads forward from there.
  const int64_t from = backward ? read - length : read;
  // from < begin_ rejects bytes no longer held. write_ - from < length rejects bytes not yet
  // written, including a read position left past write_ by Seek.
  if (from < begin_ || write_ - from < length)
    return false;
  CopyOut(from, out, length);
  // A backward read leaves the position at the start of the bytes it returned, so repeated
  // backward reads step further back.
  read_.store(backward ? from : from + length, std::memory_order_release);
  return true;
}

int64_t PcmRingBuffer::Seek(int64_t position) {
  position = std::max<int64_t>(position, 0);
  base::AutoLock lock(lock_);
  // For example, with begin 100 and write 200: Seek(250) returns 50, Seek(150) returns 0, and
  // Seek(40) empties the ring at 40 and returns -60.
  if (position >= begin_) {
    read_.store(position, std::memory_order_release);
    return position > write_ ? position - write_ : 0;
  }
  const int64_t old_begin = begin_;
  begin_ = write_ = position;
  read_.store(position, std::memory_order_release);
  return position - old_begin;
}

void PcmRingBuffer::Reset(int64_t position) {
  position = std::max<int64_t>(position, 0);
  base::AutoLock lock(lock_);
  begin_ = write_ = position;
  read_.store(position, std::memory_order_release);
}

void PcmRingBuffer::Resize(int64_t capacity) {
  base::AutoLock lock(lock_);
  if (CapacityLocked() >= capacity)
    return;
  // The held bytes (at most the old capacity) are saved first. They are copied back at the same
  // absolute positions under the new, larger modulus, so their offsets in the block change.
  std::vector<uint8_t> held;
  if (write_ > begin_) {
    held.resize(static_cast<size_t>(write_ - begin_));
    CopyOut(begin_, held.data(), write_ - begin_);
  }
  storage_.Clear();
  storage_.Reserve(static_cast<size_t>(capacity));
  storage_.SetSize(static_cast<size_t>(capacity));
  if (!held.empty())
    CopyIn(begin_, held.data(), static_cast<int64_t>(held.size()));
}

void PcmRingBuffer::SetKeepBehind(int64_t bytes) {
  base::AutoLock lock(lock_);
  // Clamped to the current capacity so a reservation can never exceed the ring. A later Resize
  // leaves this value as it is.
  keep_behind_ = std::min(std::max<int64_t>(bytes, 0), CapacityLocked());
}

int64_t PcmRingBuffer::capacity() {
  base::AutoLock lock(lock_);
  return CapacityLocked();
}

int64_t PcmRingBuffer::begin() {
  base::AutoLock lock(lock_);
  return begin_;
}

int64_t PcmRingBuffer::write_position() {
  base::AutoLock lock(lock_);
  return write_;
}

int64_t PcmRingBuffer::keep_behind() {
  base::AutoLock lock(lock_);
  return keep_behind_;
}

int64_t PcmRingBuffer::free_space() {
  base::AutoLock lock(lock_);
  return FreeSpaceLocked();
}

int64_t PcmRingBuffer::readable_bytes() {
  base::AutoLock lock(lock_);
  // 0 while the read position lies past the written end after a Seek.
  return std::max<int64_t>(write_ - read_.load(std::memory_order_relaxed), 0);
}

int64_t PcmRingBuffer::behind_bytes() {
  base::AutoLock lock(lock_);
  const int64_t read = read_.load(std::memory_order_relaxed);
  // No bytes count as behind while the read position is past the written end.
  return read <= write_ ? std::max<int64_t>(read - begin_, 0) : 0;
}

}  // namespace tamrel::audio
