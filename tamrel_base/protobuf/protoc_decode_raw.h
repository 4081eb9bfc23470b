// Test helper: `protoc --decode_raw` as an independent reader of wire bytes.
#ifndef TAMREL_BASE_PROTOBUF_PROTOC_DECODE_RAW_H_
#define TAMREL_BASE_PROTOBUF_PROTOC_DECODE_RAW_H_

#include <optional>
#include <string>

namespace tamrel::test {

// protoc's text for `bytes`; nullopt when protoc fails.
std::optional<std::string> ProtocDecodeRaw(const std::string& bytes);

}  // namespace tamrel::test

#endif  // TAMREL_BASE_PROTOBUF_PROTOC_DECODE_RAW_H_
