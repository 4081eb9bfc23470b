// Little-endian reads from a byte source, for the model file parser. A read
// is true only when every byte arrived; a short read logs the counts.
#ifndef ZORVEL_BINARY_READER_H_
#define ZORVEL_BINARY_READER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tamrel::zorvel {

// Where the bytes come from.
class ZorvelReadCallback {
 public:
  virtual ~ZorvelReadCallback() = default;
  // Copies up to `size` bytes into `out`; the count copied.
  virtual size_t Read(void* out, size_t size) = 0;
  // Bytes not yet read, so that the parser can refuse a length that the
  // source cannot hold before it allocates for it.
  virtual int64_t Remaining() const = 0;
};

// Reads an open stdio file from its current position; the file stays the
// caller's. With no file it reads nothing.
class ZorvelFileReader final : public ZorvelReadCallback {
 public:
  explicit ZorvelFileReader(FILE* file);

  size_t Read(void* out, size_t size) override;
  int64_t Remaining() const override;

 private:
  FILE* const file_;
  int64_t remaining_ = 0;
};

class BinaryReader {
 public:
  // `source` may be null (every read then fails without a message); it must
  // outlive the reader.
  explicit BinaryReader(ZorvelReadCallback* source) : source_(source) {}

  bool ReadBytes(void* out, size_t size);
  bool ReadByte(uint8_t* value);
  bool ReadInt16(int16_t* value);
  bool ReadInt32(int32_t* value);
  bool ReadFloat(float* value);
  // Bytes left in the source; 0 without one.
  int64_t Remaining() const;
  // True when `count` records of `bytes_each` bytes can still follow;
  // otherwise logs "<what> is invalid, count[..] remaining_bytes[..]". Counts
  // read from a file are checked so before anything is allocated for them.
  bool CheckCount(const char* what, int32_t count, int64_t bytes_each) const;

 private:
  ZorvelReadCallback* const source_;
};

}  // namespace tamrel::zorvel

#endif  // ZORVEL_BINARY_READER_H_
