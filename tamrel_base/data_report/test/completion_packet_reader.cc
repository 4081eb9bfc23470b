/*
 * Decodes completion report packets for tests. The TEA block functions work on two big-endian
 * words, and TeaDecryptStream undoes the block chaining over the whole cipher text.
 * ReadCompletionPacket slices the 18-byte outer head, deciphers the rest, strips the stream's
 * padding frame and walks the inner head down to the body. DecodeRaw passes a body to protoc for a
 * readable dump of its fields.
 */
#include "tamrel_base/data_report/test/completion_packet_reader.h"

#include <fstream>

#include "testing/base/command_output.h"

namespace tamrel::test {

namespace {

constexpr uint32_t kDelta = 0x9E3779B9;

// Key word `index` (0 to 3) is bytes 4*index to 4*index+3 read big-endian, so index 1 takes key[4]
// to key[7].
uint32_t Word(const TeaKey& key, int index) {
  return (static_cast<uint32_t>(key[4 * index]) << 24) |
         (static_cast<uint32_t>(key[4 * index + 1]) << 16) |
         (static_cast<uint32_t>(key[4 * index + 2]) << 8) | key[4 * index + 3];
}

uint32_t Be32(const std::string& text, size_t at) {
  // Each char is cast to uint8_t first, so that bytes of 0x80 and above are not sign-extended into
  // the upper bits.
  return (static_cast<uint32_t>(static_cast<uint8_t>(text[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(text[at + 2])) << 8) |
         static_cast<uint8_t>(text[at + 3]);
}

uint16_t Be16(const std::string& text, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(text[at]) << 8) |
                               static_cast<uint8_t>(text[at + 1]));
}

void PutBe32(uint32_t value, std::string& out) {
  // Writes the high byte first; the char cast keeps only the low 8 bits of each shifted value.
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>(value >> shift);
}

}  // namespace

std::array<uint32_t, 2> TeaEncipherWords(std::array<uint32_t, 2> block, const TeaKey& key,
                                         int rounds) {
  uint32_t y = block[0], z = block[1], sum = 0;
  for (int i = 0; i < rounds; ++i) {
    // `sum` grows by kDelta before each round. All values are uint32_t and wrap modulo 2^32, which
    // lets TeaDecipherWords start from kDelta * rounds.
    sum += kDelta;
    y += ((z << 4) + Word(key, 0)) ^ (z + sum) ^ ((z >> 5) + Word(key, 1));
    z += ((y << 4) + Word(key, 2)) ^ (y + sum) ^ ((y >> 5) + Word(key, 3));
  }
  return {y, z};
}

std::array<uint32_t, 2> TeaDecipherWords(std::array<uint32_t, 2> block, const TeaKey& key,
                                         int rounds) {
  uint32_t y = block[0], z = block[1];
  // Starts from the sum the last encipher round used and undoes the rounds in reverse: z before y,
  // by subtraction, then steps `sum` back. So deciphering with the same key and round count
  // returns the original block.
  uint32_t sum = kDelta * static_cast<uint32_t>(rounds);
  for (int i = 0; i < rounds; ++i) {
    z -= ((y << 4) + Word(key, 2)) ^ (y + sum) ^ ((y >> 5) + Word(key, 3));
    y -= ((z << 4) + Word(key, 0)) ^ (z + sum) ^ ((z >> 5) + Word(key, 1));
    sum -= kDelta;
  }
  return {y, z};
}

// Each output block is E(block ^ previous output) ^ previous chained block.
std::optional<std::string> TeaDecryptStream(const std::string& cipher, const TeaKey& key) {
  if (cipher.size() % 8 != 0)
    return std::nullopt;
  std::string stream;
  std::string previous_out(8, '\0');
  std::string previous_chained(8, '\0');
  // The first block meets two zero blocks, so its plaintext is just its deciphered value. After
  // that, each cipher block is XORed with the previous deciphered value before deciphering, and
  // the result is XORed with the previous cipher block.
  for (size_t at = 0; at < cipher.size(); at += 8) {
    const std::string out = cipher.substr(at, 8);
    std::string enciphered(8, '\0');
    for (int i = 0; i < 8; ++i)
      enciphered[i] = static_cast<char>(out[i] ^ previous_chained[i]);
    const std::array<uint32_t, 2> words =
        TeaDecipherWords({Be32(enciphered, 0), Be32(enciphered, 4)}, key, 16);
    std::string chained;
    PutBe32(words[0], chained);
    PutBe32(words[1], chained);
    for (int i = 0; i < 8; ++i)
      stream += static_cast<char>(chained[i] ^ previous_out[i]);
    previous_chained = chained;
    previous_out = out;
  }
  return stream;
}

std::optional<CompletionPacket> ReadCompletionPacket(const std::string& bytes, const TeaKey& key) {
  CompletionPacket packet;
  if (bytes.size() < 18)
    return std::nullopt;
  packet.total_length = Be32(bytes, 0);
  packet.magic = Be32(bytes, 4);
  packet.version = static_cast<uint8_t>(bytes[8]);
  packet.first_prefix = Be32(bytes, 9);
  packet.kind = static_cast<uint8_t>(bytes[13]);
  packet.second_prefix = Be32(bytes, 14);
  packet.cipher = bytes.substr(18);
  std::optional<std::string> stream = TeaDecryptStream(packet.cipher, key);
  if (!stream || stream->size() < 10)
    return std::nullopt;
  packet.stream = *stream;
  // The low 3 bits of the first byte give the pad. The inner packet starts after that byte, the
  // pad bytes and 2 more bytes, and the last 7 bytes are dropped. With stream[0] = 0x05 and a
  // 24-byte stream, inner starts at 8 and is 24 - 8 - 7 = 9 bytes long.
  packet.pad = static_cast<uint8_t>(packet.stream[0]) & 7;
  const size_t inner_start = 1 + static_cast<size_t>(packet.pad) + 2;
  if (packet.stream.size() < inner_start + 7)
    return std::nullopt;
  packet.inner = packet.stream.substr(inner_start, packet.stream.size() - inner_start - 7);
  const std::string& inner = packet.inner;
  if (inner.size() < 76)
    return std::nullopt;
  packet.head_length = Be32(inner, 0);
  packet.sequence = Be32(inner, 4);
  packet.command = Be32(inner, 8);
  packet.command_block = inner.substr(12, 16);
  // The inner head is three 4-byte words plus the 16-byte command block, so the length-prefixed
  // strings start at offset 28.
  size_t at = 28;
  for (int string_index = 0; string_index < 5; ++string_index) {
    // Each prefix counts its own 4 bytes, so "abc" has prefix 7 and any prefix under 4 is
    // malformed. Only the second string is kept.
    const uint32_t prefix = Be32(inner, at);
    if (prefix < 4 || at + prefix > inner.size())
      return std::nullopt;
    if (string_index == 1)
      packet.service_command = inner.substr(at + 4, prefix - 4);
    at += prefix;
  }
  // This 16-bit length counts its own 2 bytes, and at least 4 bytes must remain after it for the
  // body prefix.
  const uint16_t sixth = Be16(inner, at);
  if (sixth < 2 || at + sixth + 4 > inner.size())
    return std::nullopt;
  at += sixth;
  const uint32_t body_prefix = Be32(inner, at);
  // The body prefix also counts itself and must end exactly at the end of inner; any trailing byte
  // makes the packet malformed.
  if (body_prefix < 4 || at + body_prefix != inner.size())
    return std::nullopt;
  packet.body = inner.substr(at + 4);
  return packet;
}

std::string DecodeRaw(const std::string& bytes, const std::string& folder) {
  const std::string path = folder + "/decode_raw.bin";
  // The bytes are written to a file so that the shell command can redirect it into protoc's
  // standard input; each call overwrites the same file in `folder`.
  std::ofstream(path, std::ios::binary) << bytes;
  return base::test::CommandOutput("protoc --decode_raw < '" + path + "'");
}

}  // namespace tamrel::test
