/*
 * Checks the three digest tables against known test vectors and exercises the lifetime and misuse
 * rules. The Digest helper drives a table the way a run-time caller would: Create, Init, Updates,
 * Final, then Destroy. Every case therefore goes through the function pointers rather than the
 * typed hashers. Each vector is fed in 1-, 7- and 64-byte pieces, so splitting input across Update
 * calls must not change the result.
 */
#include "tamrel_base/cipher/digest_hashers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/strings/hex.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

// Feeds `text` in pieces of `piece` bytes; returns the digest in hex.
std::string Digest(const DigestFunctions& functions, const std::string& text, size_t piece) {
  DigestState* state = functions.create();
  functions.init(state);
  // With piece 7 and the 56-byte text this makes eight Update calls; an empty text makes none, so
  // Final alone must give the empty-input digest.
  for (size_t i = 0; i < text.size(); i += piece) {
    const std::string part = text.substr(i, piece);
    functions.update(state, part.data(), static_cast<int>(part.size()));
  }
  std::vector<uint8_t> digest(functions.digest_size);
  functions.final(state, digest.data());
  functions.destroy(&state);
  // Destroy must null the caller's holder, not only free the state.
  EXPECT_EQ(state, nullptr);
  return base::HexEncode(digest.data(), digest.size());
}

TEST(DigestHashersTest, MatchPublishedVectorsWhateverThePieces) {
  struct Case {
    const DigestFunctions* functions;
    std::string text;
    const char* hex;
  };
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  const Case kCases[] = {
      // RFC 1321 appendix A.5.
      {&kMd5DigestFunctions, "", "D41D8CD98F00B204E9800998ECF8427E"},
      {&kMd5DigestFunctions, "abc", "900150983CD24FB0D6963F7D28E17F72"},
      {&kMd5DigestFunctions, fox, "9E107D9D372BB6826BD81D3542A419D6"},
      // FIPS 180 examples.
      {&kSha1DigestFunctions, "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {&kSha1DigestFunctions, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {&kSha1DigestFunctions, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {&kSha256DigestFunctions, "abc",
       "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {&kSha256DigestFunctions, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // 64 is the block size of all three algorithms, so every text here, at most 56 bytes, goes in
    // one call, while 1 and 7 split it at many points.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}})
      EXPECT_EQ(Digest(*c.functions, c.text, piece), c.hex) << piece;
  }
  // Spot-checks that the tables hold the hashers' own function addresses.
  EXPECT_EQ(kMd5DigestFunctions.create, &Md5Hasher::Create);
  EXPECT_EQ(kSha1DigestFunctions.final, &Sha1Hasher::Final);
  EXPECT_EQ(kSha256DigestFunctions.init, &Sha256Hasher::Init);
}

TEST(DigestHashersTest, Md5LowerHexMatchesRfc1321) {
  EXPECT_EQ(Md5LowerHex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5LowerHex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(DigestHashersTest, DestroyReleasesOnceAndNullsTheHolder) {
  DigestState* state = Sha1Hasher::Create();
  ASSERT_NE(state, nullptr);
  Sha1Hasher::Destroy(&state);
  EXPECT_EQ(state, nullptr);
  // The holder is now null, so this call must return at once; the next line covers a null holder
  // itself.
  Sha1Hasher::Destroy(&state);  // A double free would show under ASan.
  Md5Hasher::Destroy(nullptr);
}

TEST(DigestHashersTest, MisuseLogsInsteadOfCrashing) {
  test::ScopedLogSinkCapture capture;
  DigestState* state = Md5Hasher::Create();
  uint8_t digest[Md5Hasher::kDigestSize] = {};
  // Before Init the context has no algorithm, so this Update and the Final below both log and
  // leave digest all zero.
  Md5Hasher::Update(state, "abc", 3);  // Before Init.
  Md5Hasher::Final(state, digest);
  Md5Hasher::Init(state);
  // A negative length is rejected before reaching the library, so the Final below yields the MD5
  // of empty input.
  Md5Hasher::Update(state, "abc", -1);
  Md5Hasher::Final(state, digest);
  EXPECT_EQ(base::HexEncode(digest, sizeof(digest)), "D41D8CD98F00B204E9800998ECF8427E");
  Md5Hasher::Destroy(&state);
  // Only a lower bound on the captured log lines is checked, not an exact count.
  EXPECT_GE(capture.count(), 2u);
}

}  // namespace
}  // namespace tamrel
