// The protobuf wire format's primitives: tags, base-128 varints of up to ten
// bytes, little-endian fixed values and length-delimited byte strings.
// Readers and writers work over caller memory and never pass its end; one
// thread at a time.
#ifndef TAMREL_BASE_PROTOBUF_PB_WIRE_FORMAT_H_
#define TAMREL_BASE_PROTOBUF_PB_WIRE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamrel {

enum PbWireType : uint32_t {
  kPbWireVarint = 0,
  kPbWireFixed64 = 1,
  kPbWireLengthDelimited = 2,
  kPbWireStartGroup = 3,
  kPbWireEndGroup = 4,
  kPbWireFixed32 = 5,
};

inline constexpr int32_t kPbMaxFieldNumber = (1 << 29) - 1;

constexpr uint32_t PbMakeTag(int32_t field, PbWireType wire_type) {
  return static_cast<uint32_t>(field) << 3 | wire_type;
}

// Bytes the varint encoding of `value` takes (1 to 10).
size_t PbVarintSize(uint64_t value);

class PbWireReader {
 public:
  PbWireReader(const uint8_t* data, size_t size) : pos_(data), end_(data + size) {}

  bool AtEnd() const { return pos_ == end_; }
  // False when the input ends inside the varint or it runs past ten bytes;
  // bits above the 64th are dropped.
  bool ReadVarint(uint64_t* value);
  // A little-endian value of `size` bytes (4 or 8).
  bool ReadFixed(int size, uint64_t* value);
  // A length varint, then that many bytes, as a view into the input. False
  // for a length above INT32_MAX or past the end of the input.
  bool ReadLengthDelimited(std::string_view* bytes);

 private:
  const uint8_t* pos_;
  const uint8_t* end_;
};

// Writes what fits; overflowed() tells whether anything did not.
class PbWireWriter {
 public:
  PbWireWriter(uint8_t* data, size_t size) : pos_(data), end_(data + size) {}

  void WriteVarint(uint64_t value);
  void WriteTag(int32_t field, PbWireType wire_type) { WriteVarint(PbMakeTag(field, wire_type)); }
  void WriteRaw(std::string_view bytes);
  bool overflowed() const { return overflowed_; }

 private:
  uint8_t* pos_;
  uint8_t* end_;
  bool overflowed_ = false;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_PROTOBUF_PB_WIRE_FORMAT_H_
