// A PbMessage read from protobuf wire bytes. Every length-delimited field is
// kept as raw bytes with type code 11 and parsed as a nested message only
// when asked for, then cached. Parsing stops with true at the end of the
// input, at a tag of 0 or one that cannot be read, and at an end-group tag;
// it fails on field number 0, group starts, wire types 6 and 7, and values
// cut off by the end of the input. Same threading as PbMessage.
//
// The input is copied once; nested messages and raw values refer to that
// copy, so walking a deep message costs as much as its bytes. Nesting deeper
// than kMaxDepth levels below the message parsed first does not parse.
#ifndef TAMREL_BASE_PROTOBUF_PARSED_PB_MESSAGE_H_
#define TAMREL_BASE_PROTOBUF_PARSED_PB_MESSAGE_H_

#include <memory>
#include <string>
#include <string_view>

#include "tamrel_base/protobuf/pb_message.h"

namespace tamrel {

class ParsedPbMessage : public PbMessage {
 public:
  static constexpr int kMaxDepth = 100;

  ParsedPbMessage();

  // Never null: an absent field, or one that is not length-delimited, gives
  // a new empty message. Otherwise the field's first value parsed as far as
  // it goes (empty bytes are an empty message).
  base::scoped_refptr<PbMessage> GetSubMessage(int32_t field) override;
  std::string GetBytes(int32_t field) const override;
  // Parses every value of the field once; values that fail to parse are
  // dropped, so GetRepeatedSubMessage() indexes only those that parsed. Empty
  // values are empty messages. The count does not depend on an earlier
  // GetSubMessage().
  int GetRepeatedCount(int32_t field) override;
  // False for null or empty input: nothing was received.
  bool ParseFromArray(const void* data, size_t size) override;

 private:
  // The bytes parsed, and those of earlier ParseFromArray() calls on the
  // same message, which its raw values may still point into.
  struct Input {
    std::string bytes;
    std::shared_ptr<const Input> earlier;
  };

  ParsedPbMessage(std::shared_ptr<const Input> input, int depth);
  ~ParsedPbMessage() override;

  // Parses `bytes`, which lie in input_; empty bytes are an empty message.
  bool Parse(std::string_view bytes);
  // A message nested in this one, parsed from `bytes` as far as it goes.
  base::scoped_refptr<ParsedPbMessage> ParseNested(std::string_view bytes) const;

  std::shared_ptr<const Input> input_;
  int depth_ = 0;
  bool parsed_ = false;  // What the last parse returned.
};

}  // namespace tamrel

#endif  // TAMREL_BASE_PROTOBUF_PARSED_PB_MESSAGE_H_
