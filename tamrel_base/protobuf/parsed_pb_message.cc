#include "tamrel_base/protobuf/parsed_pb_message.h"

#include <utility>

#include "tamrel_base/protobuf/pb_wire_format.h"

namespace tamrel {

ParsedPbMessage::ParsedPbMessage() = default;
ParsedPbMessage::~ParsedPbMessage() = default;

base::scoped_refptr<ParsedPbMessage> ParsedPbMessage::Parse(const std::string& bytes) {
  auto message = base::MakeRefCounted<ParsedPbMessage>();
  message->ParseFromArray(bytes.data(), bytes.size());
  return message;
}

base::scoped_refptr<PbMessage> ParsedPbMessage::GetSubMessage(int32_t field) {
  PbFieldValues* values = FindMutableField(field);
  if (!values || values->type != kPbTypeMessage || values->bytes.empty())
    return base::MakeRefCounted<ParsedPbMessage>();
  if (!values->messages.empty())
    return values->messages.front();
  base::scoped_refptr<ParsedPbMessage> message = Parse(values->bytes.front());
  // After a full pass found no value that parses, the field's nested
  // messages stay empty, so the count stays right.
  if (!values->all_messages_parsed)
    values->messages.push_back(message);
  return message;
}

int ParsedPbMessage::GetRepeatedCount(int32_t field) {
  PbFieldValues* values = FindMutableField(field);
  if (!values)
    return 0;
  if (!values->all_messages_parsed) {
    std::vector<base::scoped_refptr<PbMessage>> parsed;
    for (size_t i = 0; i < values->bytes.size(); ++i) {
      // Keeps the first message GetSubMessage() may have handed out already.
      base::scoped_refptr<ParsedPbMessage> message =
          i == 0 && !values->messages.empty()
              ? base::scoped_refptr<ParsedPbMessage>(
                    static_cast<ParsedPbMessage*>(values->messages.front().get()))
              : Parse(values->bytes[i]);
      if (message->parsed_)
        parsed.push_back(std::move(message));
    }
    values->messages = std::move(parsed);
    values->all_messages_parsed = true;
  }
  return static_cast<int>(values->messages.size());
}

bool ParsedPbMessage::ParseFromArray(const void* data, size_t size) {
  parsed_ = false;
  if (!data || size == 0)
    return false;
  PbWireReader reader(static_cast<const uint8_t*>(data), size);
  while (!reader.AtEnd()) {
    uint64_t raw_tag = 0;
    // Tags are 32-bit; an unreadable one reads as 0, which ends the message.
    const uint32_t tag = reader.ReadVarint(&raw_tag) ? static_cast<uint32_t>(raw_tag) : 0;
    const uint32_t wire_type = tag & 7;
    if (tag == 0 || wire_type == kPbWireEndGroup)
      break;
    const auto field = static_cast<int32_t>(tag >> 3);
    if (field == 0)
      return false;
    uint64_t number = 0;
    switch (wire_type) {
      case kPbWireVarint:
        if (!reader.ReadVarint(&number))
          return false;
        AddValueTo(field, kPbTypeUInt64).numbers.push_back(number);
        break;
      case kPbWireFixed64:
      case kPbWireFixed32: {
        const bool wide = wire_type == kPbWireFixed64;
        if (!reader.ReadFixed(wide ? 8 : 4, &number))
          return false;
        AddValueTo(field, wide ? kPbTypeFixed64 : kPbTypeFixed32).numbers.push_back(number);
        break;
      }
      case kPbWireLengthDelimited: {
        std::string bytes;
        if (!reader.ReadLengthDelimited(&bytes))
          return false;
        PbFieldValues& values = AddValueTo(field, kPbTypeMessage);
        values.bytes.push_back(std::move(bytes));
        if (values.all_messages_parsed) {
          // A new value: the next count parses the field afresh.
          values.messages.clear();
          values.all_messages_parsed = false;
        }
        break;
      }
      default:  // Groups and the unused wire types 6 and 7.
        return false;
    }
  }
  parsed_ = true;
  return true;
}

}  // namespace tamrel
