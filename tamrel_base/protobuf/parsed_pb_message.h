// A PbMessage read from protobuf wire bytes. Every length-delimited field is
// kept as raw bytes with type code 11 and parsed as a nested message only
// when asked for, then cached. Parsing stops with true at the end of the
// input, at a tag of 0 or one that cannot be read, and at an end-group tag;
// it fails on field number 0, group starts, wire types 6 and 7, and values
// cut off by the end of the input. Same threading as PbMessage.
#ifndef TAMREL_BASE_PROTOBUF_PARSED_PB_MESSAGE_H_
#define TAMREL_BASE_PROTOBUF_PARSED_PB_MESSAGE_H_

#include "tamrel_base/protobuf/pb_message.h"

namespace tamrel {

class ParsedPbMessage : public PbMessage {
 public:
  ParsedPbMessage();

  // Never null: an absent field, or one that is not length-delimited, gives
  // a new empty message. Otherwise the field's first value parsed as far as
  // it goes.
  base::scoped_refptr<PbMessage> GetSubMessage(int32_t field) override;
  // Parses every value of the field once; values that fail to parse are
  // dropped, so GetRepeatedSubMessage() indexes only those that parsed. The
  // count does not depend on an earlier GetSubMessage().
  int GetRepeatedCount(int32_t field) override;
  bool ParseFromArray(const void* data, size_t size) override;

 private:
  ~ParsedPbMessage() override;

  static base::scoped_refptr<ParsedPbMessage> Parse(const std::string& bytes);

  bool parsed_ = false;  // What ParseFromArray() last returned.
};

}  // namespace tamrel

#endif  // TAMREL_BASE_PROTOBUF_PARSED_PB_MESSAGE_H_
