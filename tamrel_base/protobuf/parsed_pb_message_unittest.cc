/*
 * Tests ParsedPbMessage by hex-decoding wire bytes, parsing them into a new message and checking
 * what the PbMessage getters then report: which fields are present, their type codes and numbers,
 * and the nested messages that are parsed on demand and cached. Bytes, Parse and Numbers are the
 * helpers every test shares. Parse checks the parse result against what each case expects and
 * returns the message either way, because values read before a failure stay in it. The depth test
 * builds deeply nested input and measures heap use around parsing, with the sanitizer's counter
 * under AddressSanitizer and with mallinfo2 otherwise.
 */
#include "tamrel_base/protobuf/parsed_pb_message.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/strings/hex.h"
#include "tamrel_base/protobuf/pb_message_builder.h"
#include "tamrel_base/protobuf/protoc_decode_raw.h"
#include "testing/base/sanitizer_build.h"

#if defined(KELVORA_TEST_ADDRESS_SANITIZER)
// From AddressSanitizer's allocator (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace tamrel {
namespace {

using Message = base::scoped_refptr<PbMessage>;

// A hex string that does not decode fails the current test, and the offending string is printed
// with the failure.
std::string Bytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(base::HexDecode(hex, &bytes)) << hex;
  return std::string(bytes.begin(), bytes.end());
}

// expect_ok lets a case expect a failed parse; the message is still returned so the test can look
// at what was read before the failure.
Message Parse(const std::string& hex, bool expect_ok = true) {
  auto message = base::MakeRefCounted<ParsedPbMessage>();
  const std::string bytes = Bytes(hex);
  EXPECT_EQ(message->ParseFromArray(bytes.data(), bytes.size()), expect_ok) << hex;
  return message;
}

// An absent field gives an empty vector, so a test can compare with {} without first checking
// FindField.
std::vector<uint64_t> Numbers(const PbMessage& message, int32_t field) {
  const PbFieldValues* values = message.FindField(field);
  return values ? values->numbers : std::vector<uint64_t>();
}

TEST(ParsedPbMessageTest, ReadsEveryWireType) {
  const Message message = Parse(
      "089601"                    // 1: varint 150
      "10FFFFFFFFFFFFFFFFFF01"    // 2: varint 2^64 - 1
      "1D04030201"                // 3: fixed32
      "210807060504030201"        // 4: fixed64
      "2A03616263"                // 5: "abc"
      "0801");                    // 1 again
  struct Case {
    int32_t field;
    int32_t type;
    std::vector<uint64_t> numbers;
  };
  // Field 1 appears twice, so its numbers hold 150 and then 1 in wire order. Field 5 is
  // length-delimited, so it is typed as a message and holds no numbers; its text comes back
  // through GetString and GetBytes instead.
  const Case kCases[] = {
      {1, kPbTypeUInt64, {150, 1}},
      {2, kPbTypeUInt64, {UINT64_MAX}},
      {3, kPbTypeFixed32, {0x01020304}},
      {4, kPbTypeFixed64, {0x0102030405060708}},
      {5, kPbTypeMessage, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    EXPECT_TRUE(message->HasField(c.field));
    ASSERT_NE(message->FindField(c.field), nullptr);
    EXPECT_EQ(message->FindField(c.field)->type, c.type);
    EXPECT_EQ(Numbers(*message, c.field), c.numbers);
  }
  EXPECT_EQ(message->GetString(5), "abc");
  EXPECT_EQ(message->GetBytes(5), "abc");
  // Field 6 is never written; because 6 is below 64, the answer comes from the presence bit.
  EXPECT_FALSE(message->HasField(6));
}

TEST(ParsedPbMessageTest, StopsOrFailsAsTheWireFormatSays) {
  struct Case {
    const char* name;
    std::string hex;
    bool ok;
    std::vector<int32_t> present;
  };
  // Each failing case keeps the fields read before the failure, as "start group after a value"
  // shows with field 1. Tag 0, an end group and an unreadable last tag stop parsing with success
  // instead. The length varint 80 80 80 80 08 is 8 << 28 = 2^31, one past INT32_MAX. The ten-byte
  // tag has only 8 in its low seven bits and zeros after, which reads as field 1 with wire type 0.
  const Case kCases[] = {
      {"empty input", "", false, {}},
      {"start group", "0B", false, {}},
      {"start group after a value", "08010B", false, {1}},
      {"wire type 6", "0E", false, {}},
      {"wire type 7", "0F", false, {}},
      {"field number 0", "0200", false, {}},
      {"varint cut off", "0896", false, {}},
      {"varint of eleven bytes", "08FFFFFFFFFFFFFFFFFFFF01", false, {}},
      {"fixed32 cut off", "0D010203", false, {}},
      {"fixed64 cut off", "0901020304050607", false, {}},
      {"length past the end", "120561", false, {}},
      {"length above INT32_MAX", "128080808008", false, {}},
      {"tag 0 ends the message", "0801" "00" "1001", true, {1}},
      {"end group ends the message", "0801" "0C" "1001", true, {1}},
      {"unreadable last tag ends the message", "0801" "80", true, {1}},
      {"tag of ten bytes read as 32 bits", "8880808080808080800001", true, {1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Message message = Parse(c.hex, c.ok);
    // Fields 0 to 3 cover every field number these cases use, so a field stored by mistake also
    // shows up.
    for (int32_t field = 0; field < 4; ++field) {
      const bool expected = std::find(c.present.begin(), c.present.end(), field) != c.present.end();
      EXPECT_EQ(message->HasField(field), expected) << field;
    }
  }
  auto message = base::MakeRefCounted<ParsedPbMessage>();
  // A null pointer with a nonzero size is refused rather than read.
  EXPECT_FALSE(message->ParseFromArray(nullptr, 3));
}

TEST(ParsedPbMessageTest, FieldsFrom64OnAreFoundWithoutAPresenceBit) {
  // Field 100 lives only in the map, and 100 % 64 = 36 checks that it sets no presence bit; fields
  // 63 and 64 sit on either side of the mask's last bit.
  const Message message = Parse("A20603616263" "F80301" "800401");  // 100: "abc", 63: 1, 64: 1
  EXPECT_TRUE(message->HasField(100));
  EXPECT_FALSE(message->HasField(100 % 64));
  EXPECT_TRUE(message->HasField(63));
  EXPECT_TRUE(message->HasField(64));
  EXPECT_FALSE(message->HasField(0));
  EXPECT_EQ(message->GetString(100), "abc");
}

// Field 3 holds three nested messages; the second is a start group, which
// does not parse.
constexpr char kThreeNested[] = "1A020801" "1A020B01" "1A021003";

TEST(ParsedPbMessageTest, RepeatedCountSkipsValuesThatDoNotParse) {
  const Message message = Parse(kThreeNested);
  // Every byte string of field 3 is tried as a message and only those that parse are counted, so
  // the start group in the middle leaves 2; the second call checks that the count stays the same
  // once the values are parsed.
  EXPECT_EQ(message->GetRepeatedCount(3), 2);
  EXPECT_EQ(message->GetRepeatedCount(3), 2);
  EXPECT_EQ(Numbers(*message->GetRepeatedSubMessage(3, 0), 1), std::vector<uint64_t>{1});
  EXPECT_EQ(Numbers(*message->GetRepeatedSubMessage(3, 1), 2), std::vector<uint64_t>{3});
  EXPECT_EQ(message->GetRepeatedSubMessage(3, 2), nullptr);
  // GetSubMessage hands out the same cached object as index 0 of the repeated list.
  EXPECT_EQ(message->GetSubMessage(3), message->GetRepeatedSubMessage(3, 0));
  // An absent field counts 0.
  EXPECT_EQ(message->GetRepeatedCount(9), 0);
}

TEST(ParsedPbMessageTest, RepeatedCountDoesNotDependOnAnEarlierGetSubMessage) {
  struct Case {
    const char* name;
    std::string hex;
    int count;
  };
  const Case kCases[] = {
      {"all parse", "1A020801" "1A021002" "1A021003", 3},
      {"second fails", kThreeNested, 2},
      {"first fails", "1A020B01" "1A021002", 1},
      {"none parse", "1A020B01", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Message message = Parse(c.hex);
    // The first value is parsed and cached before any count; the counts below must still match
    // those of a message that was never touched.
    const Message first = message->GetSubMessage(3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(message->GetRepeatedCount(3), c.count);
    EXPECT_EQ(message->GetRepeatedCount(3), c.count);
    // A further GetSubMessage between counts must not change them either; even in "none parse" it
    // returns a message.
    EXPECT_NE(message->GetSubMessage(3), nullptr);
    EXPECT_EQ(message->GetRepeatedCount(3), c.count);
  }
  // The message handed out first stays the first of the repeated ones.
  const Message message = Parse(kThreeNested);
  const Message first = message->GetSubMessage(3);
  EXPECT_EQ(message->GetRepeatedCount(3), 2);
  EXPECT_EQ(message->GetRepeatedSubMessage(3, 0), first);
}

TEST(ParsedPbMessageTest, GetSubMessageParsesLazilyAndIsNeverNull) {
  const Message message = Parse("089601" "1A03089601");
  const Message nested = message->GetSubMessage(3);
  EXPECT_EQ(Numbers(*nested, 1), std::vector<uint64_t>{150});
  // The second call returns the cached object, not a new parse.
  EXPECT_EQ(message->GetSubMessage(3), nested);  // Cached.

  // A value that stops parsing keeps what was read; 0B is a start group.
  const Message broken = Parse("1A04080A0B01")->GetSubMessage(3);
  EXPECT_EQ(Numbers(*broken, 1), std::vector<uint64_t>{10});

  // Field 1 holds a number, not bytes, and field 9 is absent; both give a new empty message on
  // each call, which is why the two calls differ.
  for (int32_t field : {1, 9}) {  // A number, and an absent field.
    const Message empty = message->GetSubMessage(field);
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->HasField(1));
    EXPECT_NE(message->GetSubMessage(field), empty);  // Not cached.
  }
  // A field holding only numbers has no nested messages to count.
  EXPECT_EQ(message->GetRepeatedCount(1), 0);
}

// Field 9 three times: {1: 1}, {}, {1: 2}.
constexpr char kEmptyInTheMiddle[] = "4A020801" "4A00" "4A020802";

TEST(ParsedPbMessageTest, EmptyNestedMessagesAreMessages) {
  // As the builder writes them.
  auto builder = base::MakeRefCounted<PbMessageBuilder>();
  builder->AddSubMessage(9)->SetUInt32(1, 1);
  builder->AddSubMessage(9);
  builder->AddSubMessage(9)->SetUInt32(1, 2);
  // The builder writes an empty nested message as a tag and a zero length, which protoc's raw
  // decoding prints as an empty string.
  std::string bytes(builder->ByteSize(), '\0');
  ASSERT_TRUE(builder->SerializeToArray(bytes.data(), bytes.size()));
  ASSERT_EQ(bytes, Bytes(kEmptyInTheMiddle));
  EXPECT_EQ(test::ProtocDecodeRaw(bytes), std::string("9 {\n  1: 1\n}\n9: \"\"\n9 {\n  1: 2\n}\n"));

  const Message message = Parse(kEmptyInTheMiddle);
  // The zero-length value parses as a message without fields, so all three values count.
  ASSERT_EQ(message->GetRepeatedCount(9), 3);
  EXPECT_EQ(Numbers(*message->GetRepeatedSubMessage(9, 0), 1), std::vector<uint64_t>{1});
  EXPECT_EQ(message->GetRepeatedSubMessage(9, 1)->FindField(1), nullptr);
  EXPECT_EQ(Numbers(*message->GetRepeatedSubMessage(9, 2), 1), std::vector<uint64_t>{2});

  // An empty first value, through GetSubMessage.
  const Message first_empty = Parse("4A00" "4A020803");
  EXPECT_EQ(first_empty->GetSubMessage(9)->FindField(1), nullptr);
  EXPECT_EQ(first_empty->GetRepeatedCount(9), 2);
  // The empty first value also reads back as an empty byte string.
  EXPECT_EQ(first_empty->GetBytes(9), "");
}

// `depth` levels of field 2 nested in one another around {1: 1}.
std::string NestedBytes(int depth) {
  std::vector<std::string> headers;
  // length is the size of everything inside the next header, starting with the two bytes of {1:
  // 1}; each pass adds one field-2 header whose length varint covers it.
  size_t length = 2;
  for (int i = 0; i < depth; ++i) {
    std::string header = "\x12";
    // Writes length as a varint, seven bits per byte with the high bit set on all but the last:
    // 130 becomes 0x82 0x01, since 130 & 0x7F = 2 and 130 >> 7 = 1.
    for (size_t rest = length; ; rest >>= 7) {
      header += static_cast<char>(rest >= 0x80 ? (rest & 0x7F) | 0x80 : rest);
      if (rest < 0x80)
        break;
    }
    length += header.size();
    headers.push_back(std::move(header));
  }
  std::string bytes;
  bytes.reserve(length);
  // The headers were made innermost first, so they are appended in reverse to put the outermost at
  // the front.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    bytes += *it;
  return bytes + "\x08\x01";
}

// Bytes the heap has handed out now: the sanitizer's own counter under AddressSanitizer, which
// replaces malloc, and otherwise mallinfo2's bytes in use plus its mmapped bytes.
size_t AllocatedBytes() {
#if defined(KELVORA_TEST_ADDRESS_SANITIZER)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

TEST(ParsedPbMessageTest, NestingDeeperThanAHundredLevelsDoesNotParse) {
  struct Case {
    int depth;
    bool parses;
  };
  // kMaxDepth levels still parse, one more is refused at the innermost level, and 10000 levels
  // check that very deep input is refused within the memory bound below.
  const Case kCases[] = {{ParsedPbMessage::kMaxDepth, true},
                         {ParsedPbMessage::kMaxDepth + 1, false},
                         {10000, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.depth);
    const std::string bytes = NestedBytes(c.depth);
    const size_t allocated_before = AllocatedBytes();
    auto root = base::MakeRefCounted<ParsedPbMessage>();
    // The top-level parse succeeds at every depth, because nested values are parsed only when they
    // are asked for.
    ASSERT_TRUE(root->ParseFromArray(bytes.data(), bytes.size()));
    Message level = root;
    // Walks down kMaxDepth levels; each must hold exactly one field-2 message.
    for (int i = 0; i < ParsedPbMessage::kMaxDepth; ++i) {
      ASSERT_EQ(level->GetRepeatedCount(2), 1) << "level " << i;
      level = level->GetSubMessage(2);
    }
    if (c.parses) {
      EXPECT_EQ(Numbers(*level, 1), std::vector<uint64_t>{1});
    } else {
      // Level 100 holds the refused one.
      EXPECT_EQ(level->GetRepeatedCount(2), 0);
      EXPECT_FALSE(level->GetSubMessage(2)->HasField(2));
    }
    // One copy of the input, and a hundred small messages.
    EXPECT_LT(AllocatedBytes() - allocated_before, 2 * bytes.size() + 64 * 1024);
  }
}

TEST(ParsedPbMessageTest, DoesNotBuild) {
  const Message message = Parse("089601");
  // A parsed message gives null, 0 and false for the building operations.
  EXPECT_EQ(message->AddSubMessage(3), nullptr);
  EXPECT_EQ(message->ByteSize(), 0u);
  uint8_t out[8];
  EXPECT_FALSE(message->SerializeToArray(out, sizeof(out)));
}

}  // namespace
}  // namespace tamrel
