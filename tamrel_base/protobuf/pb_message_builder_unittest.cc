/*
 * Tests PbMessageBuilder by filling a message, serializing it into an array sized by ByteSize and
 * comparing the hex of the result, with protoc's raw decoder as a second reading of the output.
 * Serialize is the shared helper, and it also checks that SerializeToArray succeeds with exactly
 * ByteSize bytes. The cases cover field order, unpacked repeated values, nested and empty
 * messages, the largest numbers and field numbers, arrays that are too small, refused field
 * numbers, and reading values back through the base getters.
 */
#include "tamrel_base/protobuf/pb_message_builder.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/strings/hex.h"
#include "tamrel_base/protobuf/protoc_decode_raw.h"

namespace tamrel {
namespace {

using Builder = base::scoped_refptr<PbMessageBuilder>;

std::vector<uint8_t> Serialize(const PbMessage& message) {
  std::vector<uint8_t> out(message.ByteSize());
  EXPECT_TRUE(message.SerializeToArray(out.data(), out.size()));
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  return base::HexEncode(bytes.data(), bytes.size());
}

TEST(PbMessageBuilderTest, WritesStandardWireFormat) {
  struct Case {
    const char* name;
    std::function<void(PbMessageBuilder&)> fill;
    const char* hex;
  };
  // In the first case, field 1 with 150 gives tag 08 and then 96 01: 150 & 0x7F = 0x16, with 0x80
  // added for the continuation, then 150 >> 7 = 1.
  const Case kCases[] = {
      {"uint32 150", [](PbMessageBuilder& m) { m.SetUInt32(1, 150); }, "089601"},
      {"fields in ascending order",
       [](PbMessageBuilder& m) {
         m.SetString(2, "abc");
         m.SetUInt32(1, 1);
       },
       "0801" "1203616263"},
      {"repeated values are not packed",
       [](PbMessageBuilder& m) {
         m.SetUInt64(4, 1);
         m.SetUInt64(4, 300);
       },
       "2001" "20AC02"},
      {"nested message", [](PbMessageBuilder& m) { m.AddSubMessage(3)->SetUInt32(1, 1); },
       "1A020801"},
      {"empty nested message", [](PbMessageBuilder& m) { m.AddSubMessage(3); }, "1A00"},
      {"each AddSubMessage appends",
       [](PbMessageBuilder& m) {
         // The builder from AddSubMessage(1) becomes the four bytes inside field 3's first value:
         // tag 0A, length 02, then 10 05 for field 2 = 5.
         m.AddSubMessage(3)->AddSubMessage(1)->SetUInt32(2, 5);
         m.AddSubMessage(3);
       },
       "1A040A021005" "1A00"},
      {"largest numbers",
       [](PbMessageBuilder& m) {
         m.SetUInt32(1, std::numeric_limits<uint32_t>::max());
         m.SetUInt64(2, std::numeric_limits<uint64_t>::max());
       },
       "08FFFFFFFF0F" "10FFFFFFFFFFFFFFFFFF01"},
      {"bytes with zeros",
       [](PbMessageBuilder& m) { m.SetBytes(5, "\0\xFF", 2); }, "2A0200FF"},
      {"empty bytes", [](PbMessageBuilder& m) { m.SetBytes(5, nullptr, 0); }, "2A00"},
      {"fields 100 and 2^29-1",
       [](PbMessageBuilder& m) {
         m.SetString(100, "x");
         // 2^29 - 1 is the largest field number; its tag, (n << 3), needs five varint bytes.
         m.SetUInt32((1 << 29) - 1, 0);
       },
       "A2060178" "F8FFFFFF0F00"},
      {"the last setter's type decides what is written",
       [](PbMessageBuilder& m) {
         m.SetUInt32(1, 5);
         m.SetString(1, "x");
       },
       "0A0178"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto message = base::MakeRefCounted<PbMessageBuilder>();
    c.fill(*message);
    const std::vector<uint8_t> bytes = Serialize(*message);
    EXPECT_EQ(Hex(bytes), c.hex);
    // ByteSize must equal the bytes written, since parents take nested lengths from it.
    EXPECT_EQ(message->ByteSize(), bytes.size());
  }
}

TEST(PbMessageBuilderTest, ProtocDecodesTheOutput) {
  auto message = base::MakeRefCounted<PbMessageBuilder>();
  message->SetUInt64(4, 18446744073709551615u);
  message->SetUInt32(1, 150);
  message->SetString(2, "abc");
  base::scoped_refptr<PbMessage> nested = message->AddSubMessage(3);
  nested->SetUInt32(1, 1);
  nested->AddSubMessage(7)->SetString(1, "deep");
  message->AddSubMessage(3);
  message->SetBytes(5, "\0\xFF", 2);
  message->SetString(100, "hello");
  // Although it is set last, the second value of field 1 is written right after the first, because
  // output follows field number, not the order of the calls.
  message->SetUInt32(1, 2);

  const std::vector<uint8_t> bytes = Serialize(*message);
  const std::optional<std::string> decoded =
      test::ProtocDecodeRaw(std::string(bytes.begin(), bytes.end()));
  // protoc prints the empty nested message as an empty string and the bytes 00 FF as octal
  // escapes.
  EXPECT_EQ(decoded,
            "1: 150\n"
            "1: 2\n"
            "2: \"abc\"\n"
            "3 {\n"
            "  1: 1\n"
            "  7 {\n"
            "    1: \"deep\"\n"
            "  }\n"
            "}\n"
            "3: \"\"\n"
            "4: 18446744073709551615\n"
            "5: \"\\000\\377\"\n"
            "100: \"hello\"\n");
}

TEST(PbMessageBuilderTest, ReportsAnArrayTooSmallAfterFillingIt) {
  auto message = base::MakeRefCounted<PbMessageBuilder>();
  EXPECT_EQ(message->ByteSize(), 0u);
  EXPECT_TRUE(message->SerializeToArray(nullptr, 0));

  message->SetString(2, "abc");
  uint8_t out[3] = {};
  // With three bytes of room, the tag, the length and the first character are written before the
  // overflow is reported.
  EXPECT_FALSE(message->SerializeToArray(out, sizeof(out)));
  EXPECT_EQ(base::HexEncode(out, sizeof(out)), "120361");
  // A null array with a nonzero size counts as no room.
  EXPECT_FALSE(message->SerializeToArray(nullptr, 5));
}

TEST(PbMessageBuilderTest, TracksPresenceAndRefusesUnusableFieldNumbers) {
  auto message = base::MakeRefCounted<PbMessageBuilder>();
  // 63 and 64 sit on either side of the presence mask's last bit; 0, -1 and 2^29 are outside the
  // valid range, so they are logged and dropped.
  message->SetUInt32(63, 1);
  message->SetUInt32(64, 1);
  message->SetUInt32(0, 1);
  message->SetString(-1, "x");
  message->SetUInt64(1 << 29, 1);
  EXPECT_EQ(message->AddSubMessage(0), nullptr);

  EXPECT_TRUE(message->HasField(63));
  EXPECT_TRUE(message->HasField(64));
  EXPECT_FALSE(message->HasField(0));
  EXPECT_FALSE(message->HasField(-1));
  EXPECT_FALSE(message->HasField(1 << 29));
  // Only the two accepted fields reach the output; field 64's tag, 64 << 3 = 512, takes the two
  // varint bytes 80 04.
  EXPECT_EQ(Hex(Serialize(*message)), "F80301" "800401");
}

TEST(PbMessageBuilderTest, ReadsBackWhatWasSet) {
  auto message = base::MakeRefCounted<PbMessageBuilder>();
  message->SetString(2, "first");
  message->SetString(2, "second");
  base::scoped_refptr<PbMessage> a = message->AddSubMessage(3);
  base::scoped_refptr<PbMessage> b = message->AddSubMessage(3);

  // A repeated string reads back as its first value.
  EXPECT_EQ(message->GetString(2), "first");
  EXPECT_EQ(message->GetBytes(9), "");
  EXPECT_EQ(message->GetSubMessage(3), a);
  // Field 2 holds strings, not messages, so it has no sub-message.
  EXPECT_EQ(message->GetSubMessage(2), nullptr);
  EXPECT_EQ(message->GetRepeatedCount(3), 2);
  EXPECT_EQ(message->GetRepeatedSubMessage(3, 1), b);
  EXPECT_EQ(message->GetRepeatedSubMessage(3, 2), nullptr);
  EXPECT_EQ(message->GetRepeatedSubMessage(3, -1), nullptr);
  // A builder does not parse.
  EXPECT_FALSE(message->ParseFromArray("\x08\x01", 2));

  // A nested message outlives its parent while it is held.
  message.reset();
  b->SetUInt32(1, 7);
  EXPECT_EQ(Hex(Serialize(*b)), "0807");
}

}  // namespace
}  // namespace tamrel
