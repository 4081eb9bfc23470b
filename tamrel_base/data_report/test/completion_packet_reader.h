// The tests' own reader of completion report packets, written from the
// packet's description and independent of the encoder: TEA on one block in
// both directions at any number of rounds, the chaining mode undone, and the
// heads split into their fields.
#ifndef TAMREL_BASE_DATA_REPORT_TEST_COMPLETION_PACKET_READER_H_
#define TAMREL_BASE_DATA_REPORT_TEST_COMPLETION_PACKET_READER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tamrel::test {

using TeaKey = std::array<uint8_t, 16>;

// One 8-byte block as two big-endian words.
std::array<uint32_t, 2> TeaEncipherWords(std::array<uint32_t, 2> block, const TeaKey& key,
                                         int rounds);
std::array<uint32_t, 2> TeaDecipherWords(std::array<uint32_t, 2> block, const TeaKey& key,
                                         int rounds);

// The plaintext stream behind `cipher` (16 rounds), or none when its length
// is not a multiple of 8.
std::optional<std::string> TeaDecryptStream(const std::string& cipher, const TeaKey& key);

struct CompletionPacket {
  // Outer head.
  uint32_t total_length = 0;
  uint32_t magic = 0;
  uint8_t version = 0;
  uint32_t first_prefix = 0;
  uint8_t kind = 0;
  uint32_t second_prefix = 0;
  std::string cipher;
  // The deciphered stream and what it frames.
  std::string stream;
  int pad = 0;
  std::string inner;  // the inner packet
  // Inner head.
  uint32_t head_length = 0;
  uint32_t sequence = 0;
  uint32_t command = 0;
  std::string command_block;  // 16 bytes
  std::string service_command;
  std::string body;  // the protobuf body
};

// Splits a whole packet; none when it is malformed anywhere.
std::optional<CompletionPacket> ReadCompletionPacket(const std::string& packet, const TeaKey& key);

// `protoc --decode_raw` of `bytes`, through a file in `folder`.
std::string DecodeRaw(const std::string& bytes, const std::string& folder);

}  // namespace tamrel::test

#endif  // TAMREL_BASE_DATA_REPORT_TEST_COMPLETION_PACKET_READER_H_
