/*
 * Implements the little-endian reader over an abstract byte source, plus a stdio-file source that
 * tracks how many bytes are left. That count lets counts read from a model file be checked against
 * the file before anything is allocated for them.
 */
#include "zorvel/binary_reader.h"

#include <sys/stat.h>

#include <cstring>

#include "zorvel/zorvel_log.h"

namespace tamrel::zorvel {

ZorvelFileReader::ZorvelFileReader(FILE* file) : file_(file) {
  if (!file_)
    return;
  struct stat info;
  // Remaining is the file size minus the current position; if ftell or fstat fails, or the
  // position is past the end, it stays 0 and CheckCount then refuses every positive count.
  const long position = std::ftell(file_);
  if (position >= 0 && fstat(fileno(file_), &info) == 0 && info.st_size >= position)
    remaining_ = info.st_size - position;
}

size_t ZorvelFileReader::Read(void* out, size_t size) {
  if (!file_ || size == 0)
    return 0;
  const size_t read = std::fread(out, 1, size, file_);
  // Lowered only by the bytes that actually arrived, so a short read counts what it got; the clamp
  // keeps the count at zero or above.
  remaining_ -= static_cast<int64_t>(read);
  if (remaining_ < 0)
    remaining_ = 0;
  return read;
}

int64_t ZorvelFileReader::Remaining() const {
  return remaining_;
}

bool BinaryReader::ReadBytes(void* out, size_t size) {
  if (!source_)
    return false;
  const size_t read = source_->Read(out, size);
  if (read != size) {
    ZORVEL_LOG("ReadBytes failed, read: %lu expect: %lu", static_cast<unsigned long>(read),
               static_cast<unsigned long>(size));
    return false;
  }
  return true;
}

bool BinaryReader::ReadByte(uint8_t* value) {
  return ReadBytes(value, 1);
}

bool BinaryReader::ReadInt16(int16_t* value) {
  uint8_t bytes[2];
  if (!ReadBytes(bytes, sizeof(bytes)))
    return false;
  *value = static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
  return true;
}

bool BinaryReader::ReadInt32(int32_t* value) {
  uint8_t bytes[4];
  if (!ReadBytes(bytes, sizeof(bytes)))
    return false;
  const uint32_t bits = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                        (static_cast<uint32_t>(bytes[2]) << 16) |
                        (static_cast<uint32_t>(bytes[3]) << 24);
  *value = static_cast<int32_t>(bits);
  return true;
}

bool BinaryReader::ReadFloat(float* value) {
  int32_t bits = 0;
  if (!ReadInt32(&bits))
    return false;
  // Reinterprets the assembled bits as an IEEE float: bytes 00 00 80 3F give 1.0f.
  std::memcpy(value, &bits, sizeof(*value));
  return true;
}

int64_t BinaryReader::Remaining() const {
  return source_ ? source_->Remaining() : 0;
}

bool BinaryReader::CheckCount(const char* what, int32_t count, int64_t bytes_each) const {
  // count is widened to 64 bits by bytes_each, so the product cannot overflow. For example, 10
  // records of 4 bytes need 40 bytes left; a count of 0 always passes and a negative one never
  // does.
  if (count >= 0 && count * bytes_each <= Remaining())
    return true;
  ZORVEL_LOG("%s is invalid, count[%d] remaining_bytes[%lld]", what, count,
             static_cast<long long>(Remaining()));
  return false;
}

}  // namespace tamrel::zorvel
