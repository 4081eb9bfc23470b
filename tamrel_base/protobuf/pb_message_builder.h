// A PbMessage filled by its setters and AddSubMessage() and written as
// standard protobuf wire format: fields in ascending number, each value with
// its own tag, repeated fields unpacked. Numbers are written for the type
// codes 4 and 13, byte strings for 9 and 12, nested messages for 11; a
// field's other values are not written. Same threading as PbMessage.
//
//   auto message = base::MakeRefCounted<PbMessageBuilder>();
//   message->SetUInt32(1, 150);
//   std::vector<uint8_t> out(message->ByteSize());
//   message->SerializeToArray(out.data(), out.size());
#ifndef TAMREL_BASE_PROTOBUF_PB_MESSAGE_BUILDER_H_
#define TAMREL_BASE_PROTOBUF_PB_MESSAGE_BUILDER_H_

#include "tamrel_base/protobuf/pb_message.h"

namespace tamrel {

class PbWireWriter;

class PbMessageBuilder : public PbMessage {
 public:
  PbMessageBuilder();

  // Every call appends a new empty builder; null for a field number the wire
  // format cannot carry.
  base::scoped_refptr<PbMessage> AddSubMessage(int32_t field) override;
  // Recomputed, nested messages included, on every call.
  uint32_t ByteSize() const override;
  // True at once for a message without fields.
  bool SerializeToArray(void* data, size_t size) const override;

 private:
  ~PbMessageBuilder() override;

  void WriteTo(PbWireWriter* writer) const;
};

}  // namespace tamrel

#endif  // TAMREL_BASE_PROTOBUF_PB_MESSAGE_BUILDER_H_
