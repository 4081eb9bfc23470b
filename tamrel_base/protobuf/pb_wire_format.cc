/*
 * Low-level protobuf wire encoding. PbVarintSize predicts how many bytes WriteVarint produces.
 * PbWireReader takes varints, little-endian fixed values and length-prefixed views from a byte
 * range, moving pos_ toward end_. PbWireWriter copies bytes into a fixed buffer, stops at its end
 * and records that it did.
 */
#include "tamrel_base/protobuf/pb_wire_format.h"

#include <cstring>
#include <limits>

namespace tamrel {

namespace {

// A 64-bit value needs at most ten seven-bit groups.
constexpr int kMaxVarintBytes = 10;

}  // namespace

size_t PbVarintSize(uint64_t value) {
  // One byte per seven bits, never fewer than one: 300 takes two.
  size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

bool PbWireReader::ReadVarint(uint64_t* value) {
  uint64_t result = 0;
  // Fails when ten bytes are read, or the input ends, while the continuation bit is still set.
  for (int i = 0; i < kMaxVarintBytes && pos_ != end_; ++i) {
    const uint8_t byte = *pos_++;
    // The tenth byte's bits beyond 64 fall off the shift.
    result |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) {
      *value = result;
      return true;
    }
  }
  return false;
}

bool PbWireReader::ReadFixed(int size, uint64_t* value) {
  if (end_ - pos_ < size)
    return false;
  uint64_t result = 0;
  // The bytes are little-endian, so the loop starts at the highest address: 04 03 02 01 reads as
  // 0x01020304.
  for (int i = size - 1; i >= 0; --i)
    result = result << 8 | pos_[i];
  pos_ += size;
  *value = result;
  return true;
}

bool PbWireReader::ReadLengthDelimited(std::string_view* bytes) {
  uint64_t length = 0;
  // A length above INT32_MAX is refused even when enough bytes remain.
  if (!ReadVarint(&length) || length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
      length > static_cast<uint64_t>(end_ - pos_)) {
    return false;
  }
  *bytes = std::string_view(reinterpret_cast<const char*>(pos_), length);
  pos_ += length;
  return true;
}

void PbWireWriter::WriteVarint(uint64_t value) {
  uint8_t encoded[kMaxVarintBytes];
  size_t size = 0;
  while (value >= 0x80) {
    encoded[size++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  encoded[size++] = static_cast<uint8_t>(value);
  WriteRaw(std::string_view(reinterpret_cast<const char*>(encoded), size));
}

void PbWireWriter::WriteRaw(std::string_view bytes) {
  const size_t room = static_cast<size_t>(end_ - pos_);
  const size_t count = bytes.size() <= room ? bytes.size() : room;
  if (count > 0) {
    memcpy(pos_, bytes.data(), count);
    pos_ += count;
  }
  // Once any write has been cut short, overflowed_ stays set.
  overflowed_ = overflowed_ || count < bytes.size();
}

}  // namespace tamrel
