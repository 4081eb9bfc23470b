/*
 * Builds and sends completion report packets. BuildPacket serializes the protobuf body, places it
 * after an inner head written by HeadWriter, enciphers the whole inner part with TeaEncrypt under
 * the process-wide key, and frames the ciphertext with a plain 18-byte outer head. The singleton
 * channel object creates its ReliableReportChannelHttps lazily in Acquire, applying any test
 * factories set earlier; Report sends nothing until then. The key is the only shared state and a
 * mutex guards it.
 */
#include "tamrel_base/data_report/completion_report_channel.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/rand_util.h"
#include "tamrel_base/environment/pemz_env_config.h"
#include "tamrel_base/protobuf/pb_message_builder.h"

namespace tamrel {

namespace {

constexpr uint32_t kHeadMagic = 2000;
constexpr uint8_t kHeadVersion = 2;
constexpr uint8_t kHeadKind = 30;
constexpr uint32_t kSequenceMask = 0x7FFFFFFF;
// The outer head's fields: 4 + 4 + 1 + 4 + 1 + 4 bytes.
constexpr size_t kOuterHeadSize = 18;
// The spare capacity given to TeaEncrypt; it must be at least kMinCipherRoom or TeaEncrypt writes
// nothing.
constexpr size_t kCipherRoom = 50;
constexpr size_t kPaddingOverhead = 10;  // 1 pad byte + 2 random bytes + 7 zeros
// The most a stream can grow: 10 bytes of padding overhead plus up to 7 bytes to reach a multiple
// of 8.
constexpr size_t kMinCipherRoom = 17;
constexpr uint32_t kTeaDelta = 0x9E3779B9;
constexpr int kTeaRounds = 16;

// Our own default; deployments set the report service's key.
constexpr CompletionReportKey kDefaultKey = {0x6b, 0x65, 0x6c, 0x76, 0x6f, 0x72, 0x61, 0x2d,
                                             0x72, 0x65, 0x70, 0x6f, 0x72, 0x74, 0x21, 0x00};

// The mutex guards key for the setter and getter.
struct KeySetting {
  std::mutex mutex;
  CompletionReportKey key = kDefaultKey;
};

KeySetting& TheKeySetting() {
  // Allocated once and never deleted, so the setting still works during exit.
  static KeySetting* const setting = new KeySetting;
  return *setting;
}

// Big-endian writer of the heads.
class HeadWriter {
 public:
  void U8(uint8_t value) { bytes_.push_back(value); }
  void U16(uint16_t value) {
    U8(static_cast<uint8_t>(value >> 8));
    U8(static_cast<uint8_t>(value));
  }
  void U32(uint32_t value) {
    U16(static_cast<uint16_t>(value >> 16));
    U16(static_cast<uint16_t>(value));
  }
  void Bytes(const void* data, size_t size) {
    const uint8_t* at = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), at, at + size);
  }
  // A string behind its uint32 length prefix, which counts itself.
  void PrefixedString(std::string_view text) {
    // An empty string is written as the 4-byte prefix 4; the 22-byte command is written as 26
    // followed by its bytes.
    U32(static_cast<uint32_t>(text.size() + 4));
    Bytes(text.data(), text.size());
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

uint32_t ReadBigEndian(const uint8_t* at) {
  return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
         (static_cast<uint32_t>(at[2]) << 8) | at[3];
}

void WriteBigEndian(uint32_t value, uint8_t* at) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// 16 rounds of TEA on one 8-byte block, with the two halves read and written big-endian; sum grows
// by kTeaDelta each round.
void TeaEncipherBlock(const uint8_t in[8], const uint32_t key[4], uint8_t out[8]) {
  uint32_t y = ReadBigEndian(in);
  uint32_t z = ReadBigEndian(in + 4);
  uint32_t sum = 0;
  for (int round = 0; round < kTeaRounds; ++round) {
    sum += kTeaDelta;
    y += ((z << 4) + key[0]) ^ (z + sum) ^ ((z >> 5) + key[1]);
    z += ((y << 4) + key[2]) ^ (y + sum) ^ ((y >> 5) + key[3]);
  }
  WriteBigEndian(y, out);
  WriteBigEndian(z, out + 4);
}

uint8_t RandomByte() {
  // Both bounds are inclusive, so each value fits in a byte.
  return static_cast<uint8_t>(base::RandInt(0, 255));
}

// Fields 1 to 4 carry command, value, report_time and sequence; sub-message 6 carries the
// payload's kind and bytes.
SharedBuffer BuildBody(uint32_t payload_kind, const SharedBuffer& payload, uint32_t command,
                       uint64_t value, uint32_t report_time, uint32_t sequence) {
  auto body = base::MakeRefCounted<PbMessageBuilder>();
  body->SetUInt32(1, command);
  body->SetUInt64(2, value);
  body->SetUInt32(3, report_time);
  body->SetUInt32(4, sequence);
  base::scoped_refptr<PbMessage> inner = body->AddSubMessage(6);
  inner->SetUInt32(1, payload_kind);
  inner->SetBytes(2, payload.data(), payload.size());
  SharedBuffer bytes(body->ByteSize());
  // A body of size 0 is not serialized, and a failed serialization leaves an empty body, which
  // still gets a head.
  if (bytes.size() > 0 && !body->SerializeToArray(bytes.MutableData(), bytes.size()))
    bytes.Clear();
  return bytes;
}

}  // namespace

void SetCompletionReportKey(const CompletionReportKey& key) {
  KeySetting& setting = TheKeySetting();
  std::lock_guard<std::mutex> guard(setting.mutex);
  setting.key = key;
}

CompletionReportKey GetCompletionReportKey() {
  KeySetting& setting = TheKeySetting();
  std::lock_guard<std::mutex> guard(setting.mutex);
  return setting.key;
}

void TeaEncrypt(const uint8_t* input, size_t input_length, const CompletionReportKey& key,
                uint8_t* output, size_t* output_length) {
  // Nothing is written if a pointer is missing or the capacity is below input plus 17 bytes, so
  // the caller's output_length keeps its value.
  if (!output || !output_length || (input_length > 0 && !input) ||
      *output_length < input_length + kMinCipherRoom) {
    return;
  }
  // Makes input + 10 + pad a multiple of 8: for 5 input bytes, 15 % 8 = 7, pad = 1 and the stream
  // is 16 bytes; for 0 bytes, pad = 6, also 16.
  size_t pad = (input_length + kPaddingOverhead) % 8;
  if (pad != 0)
    pad = 8 - pad;
  std::vector<uint8_t> stream;
  stream.reserve(input_length + kPaddingOverhead + pad);
  // The low 3 bits of the first byte hold pad; the upper 5 bits are random.
  stream.push_back(static_cast<uint8_t>((RandomByte() & 0xF8) | pad));
  for (size_t i = 0; i < pad + 2; ++i)
    stream.push_back(RandomByte());
  stream.insert(stream.end(), input, input + input_length);
  stream.insert(stream.end(), 7, 0);

  uint32_t words[4];
  for (int i = 0; i < 4; ++i)
    words[i] = ReadBigEndian(key.data() + 4 * i);
  uint8_t previous_out[8] = {};
  uint8_t previous_in[8] = {};
  *output_length = 0;
  for (size_t offset = 0; offset < stream.size(); offset += 8) {
    uint8_t chained[8];
    for (int i = 0; i < 8; ++i)
      chained[i] = stream[offset + i] ^ previous_out[i];
    uint8_t enciphered[8];
    TeaEncipherBlock(chained, words, enciphered);
    uint8_t* out = output + offset;
    for (int i = 0; i < 8; ++i)
      out[i] = enciphered[i] ^ previous_in[i];
    std::memcpy(previous_in, chained, 8);
    std::memcpy(previous_out, out, 8);
    *output_length += 8;
  }
}

// static
CompletionReportChannel* CompletionReportChannel::GetInstance() {
  // Created on first use and never deleted.
  static CompletionReportChannel* const instance = new CompletionReportChannel();
  return instance;
}

CompletionReportChannel::CompletionReportChannel() = default;

void CompletionReportChannel::SetChannelFactoriesForTesting(
    HttpClientFactory client_factory, ReliableReportChannelHttps::QueueFactory queue_factory) {
  client_factory_ = std::move(client_factory);
  queue_factory_ = std::move(queue_factory);
}

void CompletionReportChannel::Acquire() {
  // A later call counts one more user and calls Start again, which leaves a running channel as it
  // is.
  if (channel_) {
    ++users_;
    channel_->Start();
    return;
  }
  channel_ = std::make_shared<ReliableReportChannelHttps>(
      kChannelName, PemzEnvConfig::GetInstance()->GetEndReportUrl(), /*keep_alive=*/false,
      /*compress=*/false);
  // The factories take effect only here, so they must be set before the first Acquire.
  if (client_factory_)
    channel_->SetHttpClientFactory(client_factory_);
  if (queue_factory_)
    channel_->SetQueueFactory(queue_factory_);
  users_ = 1;
  channel_->Start();
}

void CompletionReportChannel::Report(uint32_t payload_kind, const SharedBuffer& payload,
                                     uint32_t command, uint64_t value, uint32_t report_time,
                                     uint32_t sequence) {
  // Before the first Acquire there is no channel and the report is dropped.
  if (!channel_)
    return;
  const SharedBuffer packet =
      BuildPacket(payload_kind, payload, command, value, report_time, sequence);
  channel_->SendPacket(packet.data(), packet.size(), /*persist=*/true, /*urgent=*/false);
}

// static
SharedBuffer CompletionReportChannel::BuildPacket(uint32_t payload_kind,
                                                  const SharedBuffer& payload, uint32_t command,
                                                  uint64_t value, uint32_t report_time,
                                                  uint32_t sequence) {
  const SharedBuffer body = BuildBody(payload_kind, payload, command, value, report_time, sequence);
  constexpr std::string_view kCommand = kServiceCommand;
  // 50 + the six strings' lengths: the offset of the body's length field.
  constexpr uint32_t kHeadLength = 50 + kCommand.size();

  HeadWriter inner;
  inner.U32(kHeadLength);
  // The top bit of the sequence is cleared.
  inner.U32(sequence & kSequenceMask);
  inner.U32(command);
  inner.U32(command);  // the command block: the command, then 12 zeros
  inner.Bytes(std::array<uint8_t, 12>{}.data(), 12);
  inner.PrefixedString("");
  inner.PrefixedString(kCommand);
  inner.PrefixedString("");
  inner.PrefixedString("");
  inner.PrefixedString("");
  inner.U16(2);  // the empty sixth string's uint16 prefix
  // Like the string prefixes, the body's length counts its own 4 bytes.
  inner.U32(static_cast<uint32_t>(body.size() + 4));
  inner.Bytes(body.data(), body.size());

  // kCipherRoom covers the padding's worst case, so the encipherment always has room.
  std::vector<uint8_t> cipher(inner.bytes().size() + kCipherRoom);
  size_t cipher_length = cipher.size();
  // The key is read under the lock once for each packet.
  TeaEncrypt(inner.bytes().data(), inner.bytes().size(), GetCompletionReportKey(), cipher.data(),
             &cipher_length);

  HeadWriter outer;
  // The total length counts the 18-byte outer head and the ciphertext.
  outer.U32(static_cast<uint32_t>(kOuterHeadSize + cipher_length));
  outer.U32(kHeadMagic);
  outer.U8(kHeadVersion);
  outer.U32(4);  // the first empty field's prefix
  outer.U8(kHeadKind);
  outer.U32(4);  // the second empty field's prefix
  outer.Bytes(cipher.data(), cipher_length);
  SharedBuffer packet;
  packet.Assign(outer.bytes().data(), outer.bytes().size());
  return packet;
}

}  // namespace tamrel
