/*
 * Turns the values stored by the base setters into wire bytes. ByteSize adds up, and WriteTo
 * writes, a tag and a payload for every value, walking fields_ in ascending field order and
 * choosing the encoding from the field's last type code. A nested builder is sized by its own
 * ByteSize when the parent is sized and again when its length prefix is written, so the two passes
 * must agree. SerializeToArray wraps the caller's array in a PbWireWriter, which cuts writes off
 * at the end and remembers that it did.
 */
#include "tamrel_base/protobuf/pb_message_builder.h"

#include "tamrel_base/protobuf/pb_wire_format.h"

namespace tamrel {

PbMessageBuilder::PbMessageBuilder() = default;
PbMessageBuilder::~PbMessageBuilder() = default;

// Each call adds a new builder to the field, so repeated calls make a repeated field; the parent
// holds one reference and the caller another.
base::scoped_refptr<PbMessage> PbMessageBuilder::AddSubMessage(int32_t field) {
  if (!IsValidFieldNumber(field))
    return nullptr;
  auto message = base::MakeRefCounted<PbMessageBuilder>();
  AddValueTo(field, kPbTypeMessage).messages.push_back(message);
  return message;
}

uint32_t PbMessageBuilder::ByteSize() const {
  // Follows the wire format: 150 in field 1 takes a one-byte tag plus the two-byte varint 96 01,
  // three bytes in all.
  uint64_t size = 0;
  for (const auto& [field, values] : fields_) {
    // Type codes other than the ones listed add nothing, matching WriteTo, which writes nothing
    // for them.
    switch (values.type) {
      case kPbTypeUInt32:
      case kPbTypeUInt64:
        for (const uint64_t number : values.numbers)
          size += PbVarintSize(PbMakeTag(field, kPbWireVarint)) + PbVarintSize(number);
        break;
      case kPbTypeString:
      case kPbTypeBytes:
        for (const std::string& bytes : values.bytes) {
          size += PbVarintSize(PbMakeTag(field, kPbWireLengthDelimited)) +
                  PbVarintSize(bytes.size()) + bytes.size();
        }
        break;
      case kPbTypeMessage:
        for (const base::scoped_refptr<PbMessage>& message : values.messages) {
          const uint32_t nested = message->ByteSize();
          size += PbVarintSize(PbMakeTag(field, kPbWireLengthDelimited)) + PbVarintSize(nested) +
                  nested;
        }
        break;
    }
  }
  return static_cast<uint32_t>(size);
}

bool PbMessageBuilder::SerializeToArray(void* data, size_t size) const {
  // A message without fields needs no bytes, so even a null array succeeds.
  if (fields_.empty())
    return true;
  // A null array counts as zero room, so any write overflows and the call returns false instead of
  // writing through null.
  PbWireWriter writer(static_cast<uint8_t*>(data), data ? size : 0);
  WriteTo(&writer);
  return !writer.overflowed();
}

void PbMessageBuilder::WriteTo(PbWireWriter* writer) const {
  for (const auto& [field, values] : fields_) {
    switch (values.type) {
      case kPbTypeUInt32:
      case kPbTypeUInt64:
        for (const uint64_t number : values.numbers) {
          writer->WriteTag(field, kPbWireVarint);
          writer->WriteVarint(number);
        }
        break;
      case kPbTypeString:
      case kPbTypeBytes:
        for (const std::string& bytes : values.bytes) {
          writer->WriteTag(field, kPbWireLengthDelimited);
          writer->WriteVarint(bytes.size());
          writer->WriteRaw(bytes);
        }
        break;
      case kPbTypeMessage:
        // Nested messages are builders: AddSubMessage() is their only source.
        for (const base::scoped_refptr<PbMessage>& message : values.messages) {
          writer->WriteTag(field, kPbWireLengthDelimited);
          writer->WriteVarint(message->ByteSize());
          // The nested bytes go straight into the same writer after their length prefix, with no
          // buffer in between.
          static_cast<const PbMessageBuilder*>(message.get())->WriteTo(writer);
        }
        break;
    }
  }
}

}  // namespace tamrel
