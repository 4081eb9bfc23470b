/*
 * Reads protobuf wire bytes into per-field value lists and turns length-delimited values into
 * nested messages only on demand. ParseFromArray copies the input into a chained Input, then Parse
 * walks the tags and appends numbers or raw byte views to each field. GetSubMessage and
 * GetRepeatedCount share each field's messages cache and its all_messages_parsed flag.
 * GetSubMessage caches only the first value's message, while GetRepeatedCount replaces the cache
 * with every value that parsed. Nested messages share input_ and carry depth_ plus one.
 */
#include "tamrel_base/protobuf/parsed_pb_message.h"

#include <utility>

#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/protobuf/pb_wire_format.h"

namespace tamrel {

ParsedPbMessage::ParsedPbMessage() = default;

ParsedPbMessage::ParsedPbMessage(std::shared_ptr<const Input> input, int depth)
    : input_(std::move(input)), depth_(depth) {}

ParsedPbMessage::~ParsedPbMessage() = default;

base::scoped_refptr<ParsedPbMessage> ParsedPbMessage::ParseNested(std::string_view bytes) const {
  auto message = base::scoped_refptr<ParsedPbMessage>(new ParsedPbMessage(input_, depth_ + 1));
  // The child is returned without being parsed, so its parsed_ stays false and GetRepeatedCount
  // drops it. For example, a parent at depth_ 100 gives a child at depth 101.
  if (message->depth_ > kMaxDepth) {
    LogPrintOnChange(LOG_ERROR, __FILE__, __LINE__, "pb message nested deeper than %d levels",
                     kMaxDepth);
    return message;
  }
  message->Parse(bytes);
  return message;
}

base::scoped_refptr<PbMessage> ParsedPbMessage::GetSubMessage(int32_t field) {
  PbFieldValues* values = FindMutableField(field);
  if (!values || values->type != kPbTypeMessage || values->raw.empty())
    return base::MakeRefCounted<ParsedPbMessage>();
  // Later calls return the cached first message, so callers get the same object each time.
  if (!values->messages.empty())
    return values->messages.front();
  base::scoped_refptr<ParsedPbMessage> message = ParseNested(values->raw.front());
  // After a full pass found no value that parses, the field's nested
  // messages stay empty, so the count stays right.
  if (!values->all_messages_parsed)
    values->messages.push_back(message);
  return message;
}

std::string ParsedPbMessage::GetBytes(int32_t field) const {
  const PbFieldValues* values = FindField(field);
  if (!values || values->raw.empty())
    return std::string();
  return std::string(values->raw.front());
}

int ParsedPbMessage::GetRepeatedCount(int32_t field) {
  PbFieldValues* values = FindMutableField(field);
  if (!values)
    return 0;
  if (!values->all_messages_parsed) {
    std::vector<base::scoped_refptr<PbMessage>> parsed;
    for (size_t i = 0; i < values->raw.size(); ++i) {
      // Keeps the first message GetSubMessage() may have handed out already.
      base::scoped_refptr<ParsedPbMessage> message =
          i == 0 && !values->messages.empty()
              ? base::scoped_refptr<ParsedPbMessage>(
                    static_cast<ParsedPbMessage*>(values->messages.front().get()))
              : ParseNested(values->raw[i]);
      // Values that failed to parse are left out, so messages[i] need not match raw[i].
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
  // Nothing received. (A nested value of no bytes is an empty message.)
  if (!data || size == 0)
    return false;
  auto input = std::make_shared<Input>();
  input->bytes.assign(static_cast<const char*>(data), size);
  // Raw views kept from earlier calls may still point into the old bytes, and the chain keeps
  // those bytes alive.
  input->earlier = std::move(input_);
  input_ = std::move(input);
  return Parse(input_->bytes);
}

bool ParsedPbMessage::Parse(std::string_view bytes) {
  parsed_ = false;
  PbWireReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  while (!reader.AtEnd()) {
    uint64_t raw_tag = 0;
    // Tags are 32-bit; an unreadable one reads as 0, which ends the message.
    const uint32_t tag = reader.ReadVarint(&raw_tag) ? static_cast<uint32_t>(raw_tag) : 0;
    // The low three bits are the wire type and the rest is the field number. For example, tag 0x12
    // (18) gives field 2 with wire type 2, which is length-delimited.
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
        // The varint is stored as its raw 64-bit value under kPbTypeUInt64, with no signed
        // decoding here.
        AddValueTo(field, kPbTypeUInt64).numbers.push_back(number);
        break;
      case kPbWireFixed64:
      case kPbWireFixed32: {
        const bool wide = wire_type == kPbWireFixed64;
        // A fixed32 value lands in the low half of the 64-bit number.
        if (!reader.ReadFixed(wide ? 8 : 4, &number))
          return false;
        AddValueTo(field, wide ? kPbTypeFixed64 : kPbTypeFixed32).numbers.push_back(number);
        break;
      }
      case kPbWireLengthDelimited: {
        std::string_view value;
        if (!reader.ReadLengthDelimited(&value))
          return false;
        PbFieldValues& values = AddValueTo(field, kPbTypeMessage);
        // The view points into input_ rather than copying, which is why the Input chain must
        // outlive the field.
        values.raw.push_back(value);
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
  // This line is reached only when the loop ends at the end of input, a zero or unreadable tag, or
  // an end-group tag.
  parsed_ = true;
  return true;
}

}  // namespace tamrel
