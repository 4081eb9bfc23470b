/*
 * Reads little-endian integers, floats, raw byte runs and uint32-length-prefixed strings from a
 * window of a byte vector the caller owns, moving one absolute position toward the window's end.
 * Every public read checks its output pointer and Has before it touches data. Integers and floats
 * go through TakeLittleEndian, and floats then take on those bits through memcpy; byte runs and
 * strings are copied straight from the vector.
 */
#include "sdk/kelvora/tts/offline/internal/resources/binary_reader.h"

#include <cstring>

namespace tamrel::kelvora::tts {

BinaryReader::BinaryReader(const std::vector<uint8_t>& data, uint64_t offset, uint64_t size)
    : data_(&data) {
  // Compared without adding, so no overflow can let a bad window pass.
  if (offset <= data.size() && size <= data.size() - offset) {
    // Position and end are absolute indexes into the vector: offset 1 and size 13 over 14 bytes
    // give position 1 and end 14.
    position_ = offset;
    end_ = offset + size;
    valid_ = true;
  }
}

uint64_t BinaryReader::TakeLittleEndian(int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i)
    value |= static_cast<uint64_t>((*data_)[position_ + static_cast<uint64_t>(i)]) << (8 * i);
  position_ += static_cast<uint64_t>(width);
  return value;
}

bool BinaryReader::ReadU8(uint8_t* out) {
  if (!out || !Has(1))
    return false;
  *out = static_cast<uint8_t>(TakeLittleEndian(1));
  return true;
}

bool BinaryReader::ReadU16(uint16_t* out) {
  if (!out || !Has(2))
    return false;
  *out = static_cast<uint16_t>(TakeLittleEndian(2));
  return true;
}

bool BinaryReader::ReadU32(uint32_t* out) {
  if (!out || !Has(4))
    return false;
  *out = static_cast<uint32_t>(TakeLittleEndian(4));
  return true;
}

bool BinaryReader::ReadU64(uint64_t* out) {
  if (!out || !Has(8))
    return false;
  *out = TakeLittleEndian(8);
  return true;
}

bool BinaryReader::ReadF32(float* out) {
  if (!out || !Has(4))
    return false;
  const uint32_t bits = static_cast<uint32_t>(TakeLittleEndian(4));
  // The bits are copied unchanged, so the float holds exactly the stored pattern, with no numeric
  // conversion.
  std::memcpy(out, &bits, sizeof(bits));
  return true;
}

bool BinaryReader::ReadF64(double* out) {
  if (!out)
    return false;
  uint64_t bits = 0;
  if (!ReadU64(&bits))
    return false;
  std::memcpy(out, &bits, sizeof(bits));
  return true;
}

bool BinaryReader::ReadBytes(uint64_t count, std::string* out) {
  if (!out || !Has(count))
    return false;
  if (count == 0) {
    out->clear();
    return true;
  }
  out->assign(reinterpret_cast<const char*>(data_->data() + position_),
              static_cast<size_t>(count));
  position_ += count;
  return true;
}

bool BinaryReader::ReadString(std::string* out) {
  uint32_t length = 0;
  if (!out || !ReadU32(&length))
    return false;
  // The prefix is already consumed at this point: {3,0,0,0,'a','b'} asks for 3 bytes with 2 left,
  // so the read fails at offset + 4.
  if (length == 0 || !Has(length))
    return false;
  out->assign(reinterpret_cast<const char*>(data_->data() + position_), length);
  position_ += length;
  return true;
}

}  // namespace tamrel::kelvora::tts
