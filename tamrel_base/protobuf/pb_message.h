// A protobuf message without a schema: field numbers mapped to the values set
// or received for them. PbMessageBuilder is filled by the setters and
// serialised; ParsedPbMessage is filled from wire bytes and parses nested
// messages only when asked. What each kind does with an operation it does not
// support: GetSubMessage gives null, AddSubMessage null, ParseFromArray and
// SerializeToArray false, ByteSize 0.
//
// Reference counted: hold messages in base::scoped_refptr; nested messages
// live as long as their parent or any other holder. A message is used by one
// thread at a time, readers included, since reading a parsed message may parse
// and cache nested messages; only the count is atomic. Getters of an absent
// field give empty values: test HasField() first.
#ifndef TAMREL_BASE_PROTOBUF_PB_MESSAGE_H_
#define TAMREL_BASE_PROTOBUF_PB_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/memory/ref_counted.h"

namespace tamrel {

// Type codes, numbered as protobuf's field types.
inline constexpr int32_t kPbTypeUInt64 = 4;
inline constexpr int32_t kPbTypeFixed64 = 6;
inline constexpr int32_t kPbTypeFixed32 = 7;
inline constexpr int32_t kPbTypeString = 9;
// Also every length-delimited field of a parsed message.
inline constexpr int32_t kPbTypeMessage = 11;
inline constexpr int32_t kPbTypeBytes = 12;
inline constexpr int32_t kPbTypeUInt32 = 13;

class PbMessage;

struct PbFieldValues {
  int32_t field_number = 0;
  // The code of the last value set or received.
  int32_t type = 0;
  // Varint and fixed values; 32-bit ones zero-extended.
  std::vector<uint64_t> numbers;
  // A builder's strings and bytes.
  std::vector<std::string> bytes;
  // A parsed message's length-delimited values: views into the bytes it was
  // parsed from, which it and its nested messages keep alive.
  std::vector<std::string_view> raw;
  std::vector<base::scoped_refptr<PbMessage>> messages;
  // Parsed messages: every byte string was tried as a nested message, and
  // `messages` holds exactly those that parsed.
  bool all_messages_parsed = false;
};

class PbMessage : public base::RefCountedThreadSafe<PbMessage> {
 public:
  PbMessage(const PbMessage&) = delete;
  PbMessage& operator=(const PbMessage&) = delete;

  // The field's first nested message.
  virtual base::scoped_refptr<PbMessage> GetSubMessage(int32_t field);
  // A copy of the field's first byte string.
  virtual std::string GetBytes(int32_t field) const;
  // The number of the field's nested messages.
  virtual int GetRepeatedCount(int32_t field);
  // Appends a new empty nested message to the field and returns it.
  virtual base::scoped_refptr<PbMessage> AddSubMessage(int32_t field);
  // Values read before a failure stay in the message.
  virtual bool ParseFromArray(const void* data, size_t size);
  virtual uint32_t ByteSize() const;
  // `data` needs ByteSize() bytes; a smaller array receives what fits and
  // the call returns false.
  virtual bool SerializeToArray(void* data, size_t size) const;

  bool HasField(int32_t field) const;
  std::string GetString(int32_t field) const { return GetBytes(field); }
  // Null when the field holds no nested message at `index`.
  base::scoped_refptr<PbMessage> GetRepeatedSubMessage(int32_t field, int index) const;
  // The field's values, or null when absent.
  const PbFieldValues* FindField(int32_t field) const;

  // Each appends one value (another call for the field makes it repeated)
  // and gives the field the setter's type code. A field number outside 1 to
  // 2^29 - 1 is refused with an error line.
  void SetUInt32(int32_t field, uint32_t value);
  void SetUInt64(int32_t field, uint64_t value);
  void SetBytes(int32_t field, const void* data, size_t length);
  void SetString(int32_t field, std::string_view value);

 protected:
  friend class base::RefCountedThreadSafe<PbMessage>;

  PbMessage();
  virtual ~PbMessage();

  PbFieldValues* FindMutableField(int32_t field);
  // The field, made when absent, with `type` as its code and marked present.
  PbFieldValues& AddValueTo(int32_t field, int32_t type);
  // Logs and returns false for a field number the wire format cannot carry.
  static bool IsValidFieldNumber(int32_t field);

  std::map<int32_t, PbFieldValues> fields_;
  // Bit n: field n (0 to 63) holds a value.
  uint64_t presence_mask_ = 0;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_PROTOBUF_PB_MESSAGE_H_
