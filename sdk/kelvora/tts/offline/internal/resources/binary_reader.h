// A bounds-checked little-endian cursor over a window of a byte vector that
// the caller keeps alive: scalars, raw byte runs and length-prefixed strings.
//
// A window outside the data makes the reader invalid: every read fails and
// AtEnd is false. A failed read leaves the position where it was, except
// that ReadString consumes its 4-byte length prefix before it checks the
// length. Nothing logs; callers choose the message. One thread at a time.
#ifndef SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_BINARY_READER_H_
#define SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_BINARY_READER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tamrel::kelvora::tts {

class BinaryReader {
 public:
  // The window [offset, offset + size) of `data`.
  BinaryReader(const std::vector<uint8_t>& data, uint64_t offset, uint64_t size);

  bool ReadU8(uint8_t* out);
  bool ReadU16(uint16_t* out);
  bool ReadU32(uint32_t* out);
  bool ReadU64(uint64_t* out);
  bool ReadF32(float* out);
  bool ReadF64(double* out);
  // `count` 0 empties `out` and succeeds without moving.
  bool ReadBytes(uint64_t count, std::string* out);
  // A uint32 length L (not 0) and L raw bytes.
  bool ReadString(std::string* out);

  bool AtEnd() const { return valid_ && position_ == end_; }
  // Absolute, in the underlying vector.
  uint64_t Position() const { return position_; }

 private:
  // Whether `count` bytes remain in a valid window.
  bool Has(uint64_t count) const { return valid_ && end_ - position_ >= count; }
  // Reads `width` bytes, least significant first; the caller checked Has.
  uint64_t TakeLittleEndian(int width);

  const std::vector<uint8_t>* data_;
  uint64_t position_ = 0;
  uint64_t end_ = 0;
  bool valid_ = false;
};

}  // namespace tamrel::kelvora::tts

#endif  // SDK_KELVORA_TTS_OFFLINE_INTERNAL_RESOURCES_BINARY_READER_H_
