/*
 * Checks CipherUtils against published base64 vectors and against the openssl command line. The
 * base64 cases compare with RFC 4648 vectors and with openssl's encoder, and check every refusal
 * and the line it logs. The RSA fixture makes its keys once per suite and encrypts chunks with the
 * private key through rsautl. The ECDSA fixture makes two P-256 keys and signs raw digests with
 * pkeyutl. Each fixture keeps its files in one temporary folder, made in SetUpTestSuite and
 * removed in TearDownTestSuite.
 */
#include "tamrel_base/cipher/cipher_utils.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/base/rand_util.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using testing::HasSubstr;

// An empty buffer maps to the empty string without reading data().
std::string Text(const SharedBuffer& buffer) {
  return buffer.empty() ? std::string()
                        : std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// Runs a shell command of the `openssl` tool; true when it succeeded.
bool RunOpenssl(const std::string& arguments) {
  // Output is discarded and only the exit status counts; the arguments go to the shell unquoted.
  return std::system(("/usr/bin/openssl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(CipherUtilsBase64Test, MatchesRfc4648Vectors) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  // The vectors cover every tail: two padding characters, one, and none.
  const Case kCases[] = {
      {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},  {"foobar", "Zm9vYmFy"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CipherUtils::Base64Encode(SharedBuffer(std::string(c.bytes))), c.text);
    EXPECT_EQ(Text(CipherUtils::Base64Decode(SharedBuffer(std::string(c.text)))), c.bytes);
  }
  // The RFC's empty vector decodes; encoding nothing is refused below.
  EXPECT_TRUE(CipherUtils::Base64Decode(SharedBuffer()).empty());
}

TEST(CipherUtilsBase64Test, AgreesWithOpensslAndRoundTripsEveryTailLength) {
  // 3000 is a multiple of 3, so the comparison with openssl involves no padding; the bytes are new
  // on every run.
  const std::string bytes = base::RandBytesAsString(3000);
  base::FilePath dir;
  ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_base64_", &dir));
  ASSERT_TRUE(base::WriteFile(dir.Append("in"), bytes));
  // -A makes openssl write one line with no line breaks, the form Base64Encode produces.
  ASSERT_TRUE(RunOpenssl("base64 -A -in " + dir.Append("in").value() + " -out " +
                         dir.Append("out").value()));
  std::string expected;
  ASSERT_TRUE(base::ReadFileToString(dir.Append("out"), &expected));
  EXPECT_TRUE(base::DeletePathRecursively(dir));
  EXPECT_EQ(CipherUtils::Base64Encode(SharedBuffer(bytes)), expected);

  // Sizes 1 to 70 cover each remainder modulo 3 many times, with padding at every tail length.
  for (size_t size = 1; size <= 70; ++size) {
    const SharedBuffer data(bytes.substr(0, size));
    const std::optional<std::string> text = CipherUtils::Base64Encode(data);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(Text(CipherUtils::Base64Decode(SharedBuffer(*text))), Text(data)) << size;
  }
}

// The error lines are filtered per call site, so every refused input of a
// kind runs here, after a first case whose line is checked.
TEST(CipherUtilsBase64Test, RefusesWhatIsNotStrictBase64) {
  test::ScopedLogSinkCapture capture;
  struct Case {
    std::string text;
    const char* error;  // The line the first case of a kind writes.
  };
  // The first case of each kind has its line checked: "abc" hits the length check and "ab=c" the
  // content check. The rest only have to give an empty result: "Zm9vYg=" and "Zm9v\n" fail on
  // length, while stray spaces, line breaks, padding in the middle or alone, the URL alphabet and
  // a NUL fail on content.
  const Case kCases[] = {
      {"abc", "Invalid encoded_len, must be a multiple of 4."},
      {"Zm9vYg=", nullptr},
      {"Zm9v\n", nullptr},
      {"ab=c", "Invalid base64 data."},
      {"Zm9 ", nullptr},
      {"Zm9v\r\nYg", nullptr},
      {"Zg==Zg==", nullptr},
      {"Z===", nullptr},
      {"====", nullptr},
      {"Zm-_", nullptr},
      {std::string("Zm9\0", 4), nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Taken before each call, so only the lines of this call are counted.
    const size_t before = capture.count();
    EXPECT_TRUE(CipherUtils::Base64Decode(SharedBuffer(c.text)).empty());
    if (c.error) {
      // A checked refusal writes exactly one line.
      ASSERT_EQ(capture.count(), before + 1);
      EXPECT_THAT(capture.last(), HasSubstr(c.error));
      EXPECT_EQ(capture.lines().back().severity, 2);
    }
  }

  const size_t before = capture.count();
  // Encoding nothing is refused with the same line as bad input to decode.
  EXPECT_EQ(CipherUtils::Base64Encode(SharedBuffer()), std::nullopt);
  ASSERT_EQ(capture.count(), before + 1);
  EXPECT_THAT(capture.last(), HasSubstr("Invalid base64 data."));
}

// Keys are made by the `openssl` tool once for all RSA tests, and every
// ciphertext by its PKCS #1 v1.5 private-key encryption (block type 1).
class CipherUtilsRsaTest : public testing::Test {
 protected:
  // Makes 1024- and 2048-bit keys with their SubjectPublicKeyInfo public keys, a PKCS #1 public
  // form of the 2048-bit key, and a P-256 key for the refusal cases.
  static void SetUpTestSuite() {
    ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_rsa_", &dir_));
    for (const char* bits : {"1024", "2048"}) {
      const std::string key = Path(std::string("rsa") + bits + ".pem");
      ASSERT_TRUE(RunOpenssl(std::string("genrsa -out ") + key + " " + bits));
      ASSERT_TRUE(RunOpenssl("rsa -in " + key + " -pubout -out " + Path(std::string("pub") + bits)));
    }
    ASSERT_TRUE(RunOpenssl("rsa -in " + Path("rsa2048.pem") + " -RSAPublicKey_out -out " +
                           Path("pkcs1_pub2048")));
    ASSERT_TRUE(RunOpenssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                           Path("ec.pem")));
    ASSERT_TRUE(RunOpenssl("pkey -in " + Path("ec.pem") + " -pubout -out " + Path("ec_pub")));
  }
  static void TearDownTestSuite() { EXPECT_TRUE(base::DeletePathRecursively(dir_)); }

  static std::string Path(const std::string& name) { return dir_.Append(name).value(); }

  static SharedBuffer ReadFile(const std::string& name) {
    std::string contents;
    EXPECT_TRUE(base::ReadFileToString(dir_.Append(name), &contents)) << name;
    return SharedBuffer(contents);
  }

  // The concatenated blocks of every chunk signed with the private key.
  static SharedBuffer Encrypt(const std::string& bits, const std::vector<std::string>& chunks) {
    // Each chunk is signed on its own, so each becomes exactly one block. PKCS #1 v1.5 padding
    // takes 11 bytes, so a chunk may be at most 245 bytes for 2048 bits and 117 for 1024.
    std::string blocks;
    for (const std::string& chunk : chunks) {
      // The same chunk and block files are reused on every call, so calls must not overlap.
      EXPECT_TRUE(base::WriteFile(dir_.Append("chunk"), chunk));
      // `pkeyutl -sign` takes at most 64 bytes; `rsautl` takes a whole block.
      EXPECT_TRUE(RunOpenssl("rsautl -sign -pkcs -inkey " + Path("rsa" + bits + ".pem") +
                             " -in " + Path("chunk") + " -out " + Path("block")));
      blocks += Text(ReadFile("block"));
    }
    return SharedBuffer(blocks);
  }

  static base::FilePath dir_;
};

base::FilePath CipherUtilsRsaTest::dir_;

TEST_F(CipherUtilsRsaTest, JoinsTheBlocksOfEitherKeySize) {
  struct Case {
    std::string bits;
    std::vector<std::string> chunks;
    size_t size;
  };
  // 245 is 256 minus 11, the longest chunk a 2048-bit block holds; the 117-byte cut is 128 minus
  // 11.
  const std::string long_text = base::RandBytesAsString(245);
  // The expected sizes are blocks times block size: 2 × 256, 4 × 128 and 1 × 128. The empty chunk
  // still makes a full block, which decrypts to nothing.
  const Case kCases[] = {
      {"2048", {long_text, "second block"}, 512},
      {"1024", {long_text.substr(0, 117), "x", std::string(), "tail"}, 512},
      {"1024", {"one"}, 128},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bits + " bits, " + std::to_string(c.chunks.size()) + " blocks");
    const SharedBuffer data = Encrypt(c.bits, c.chunks);
    ASSERT_EQ(data.size(), c.size);
    std::string expected;
    for (const std::string& chunk : c.chunks)
      expected += chunk;
    EXPECT_EQ(Text(CipherUtils::RsaPublicDecrypt(data, ReadFile("pub" + c.bits))), expected);
  }
  // Empty data has zero blocks, so the result is empty.
  EXPECT_TRUE(CipherUtils::RsaPublicDecrypt(SharedBuffer(), ReadFile("pub2048")).empty());
}

TEST_F(CipherUtilsRsaTest, GivesNothingWhenAnyBlockIsBad) {
  const SharedBuffer good = Encrypt("2048", {"first", "second"});
  const SharedBuffer key = ReadFile("pub2048");
  ASSERT_EQ(Text(CipherUtils::RsaPublicDecrypt(good, key)), "firstsecond");

  // 512 + 8 = 520 bytes is not a multiple of 256, so the length check refuses it.
  SharedBuffer short_tail = good;
  short_tail.Append(reinterpret_cast<const uint8_t*>("12345678"), 8);
  SharedBuffer bad_last = good;
  // Byte 300 lies in the second block (bytes 256 to 511); the first block still decrypts, but the
  // whole result is dropped.
  bad_last.MutableData()[300] ^= 0x01;
  // Two 128-byte blocks make 256 bytes, a whole block for the 2048-bit key, so they pass the
  // length check and fail at decryption.
  const SharedBuffer other_key = Encrypt("1024", {"a"});
  SharedBuffer wrong_key_blocks = other_key;
  wrong_key_blocks.Append(other_key.data(), other_key.size());

  test::ScopedLogSinkCapture capture;
  EXPECT_TRUE(CipherUtils::RsaPublicDecrypt(short_tail, key).empty());
  EXPECT_TRUE(CipherUtils::RsaPublicDecrypt(bad_last, key).empty());
  EXPECT_TRUE(CipherUtils::RsaPublicDecrypt(wrong_key_blocks, key).empty());
  // One line for each of the three refusals.
  EXPECT_EQ(capture.count(), 3u);
}

TEST_F(CipherUtilsRsaTest, RefusesKeysThatAreNotRsaSubjectPublicKeyInfo) {
  const SharedBuffer data = Encrypt("2048", {"payload"});
  struct Case {
    const char* name;
    SharedBuffer key;
  };
  // Covers a wrong PEM label, a key of another type, a private key, a PUBLIC KEY header with no
  // valid body, and no input at all.
  const Case kCases[] = {
      {"PKCS #1 RSAPublicKey", ReadFile("pkcs1_pub2048")},
      {"EC key", ReadFile("ec_pub")},
      {"private key", ReadFile("rsa2048.pem")},
      {"garbage", SharedBuffer(std::string("-----BEGIN PUBLIC KEY-----\nAAAA\n"))},
      {"empty", SharedBuffer()},
  };
  test::ScopedLogSinkCapture capture;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(CipherUtils::RsaPublicDecrypt(data, c.key).empty());
  }
  // A line repeats only when its error code changed, so look for each kind.
  std::string all;
  for (const test::ScopedLogSinkCapture::Line& line : capture.lines())
    all += line.text;
  // Matches the "err:%u, msg:%s" format of LogCryptoError filled with OpenSSL's error string.
  EXPECT_THAT(all, testing::ContainsRegex("err:[0-9]+, msg:error:[0-9A-F]+:.*no start line"));
  EXPECT_THAT(all, HasSubstr("expecting an rsa key"));
}

// ECDSA P-256 signatures made by the `openssl` command line over raw digests
// (pkeyutl without a digest option signs the bytes as they are).
class CipherUtilsEcdsaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The "other" key signs the wrong-key case. Each public key is also written as DER
    // SubjectPublicKeyInfo, for PublicPoint.
    ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_ecdsa_", &dir_));
    for (const char* name : {"key", "other"}) {
      const std::string pem = dir_.Append(std::string(name) + ".pem").value();
      ASSERT_TRUE(RunOpenssl("ecparam -name prime256v1 -genkey -noout -out " + pem));
      ASSERT_TRUE(RunOpenssl("ec -in " + pem + " -pubout -outform DER -out " + pem + ".der"));
    }
  }
  static void TearDownTestSuite() { EXPECT_TRUE(base::DeletePathRecursively(dir_)); }

  // The 65-byte point at the end of the key's SubjectPublicKeyInfo.
  static std::string PublicPoint(const std::string& name) {
    std::string der;
    EXPECT_TRUE(base::ReadFileToString(dir_.Append(name + ".pem.der"), &der));
    // A P-256 SubjectPublicKeyInfo ends with the uncompressed point, so the last 65 bytes are the
    // point; a shorter file gives an empty string, which fails the size assertion.
    return der.size() >= 65 ? der.substr(der.size() - 65) : std::string();
  }

  static std::string Sign(const std::string& name, const std::string& digest) {
    EXPECT_TRUE(base::WriteFile(dir_.Append("digest"), digest));
    // With no digest option, pkeyutl signs the input bytes as they are and writes a DER signature.
    EXPECT_TRUE(RunOpenssl("pkeyutl -sign -inkey " + dir_.Append(name + ".pem").value() +
                           " -in " + dir_.Append("digest").value() + " -out " +
                           dir_.Append("signature").value()));
    std::string signature;
    EXPECT_TRUE(base::ReadFileToString(dir_.Append("signature"), &signature));
    return signature;
  }

  static base::FilePath dir_;
};

base::FilePath CipherUtilsEcdsaTest::dir_;

TEST_F(CipherUtilsEcdsaTest, VerifiesSignaturesOfRawDigestsAndRefusesTheRest) {
  // Digests of 20 and 32 bytes show that any length is taken as it is.
  const std::string sha1(20, '\x5a');
  const std::string sha256 = base::RandBytesAsString(32);
  const std::string point = PublicPoint("key");
  ASSERT_EQ(point.size(), 65u);
  ASSERT_EQ(point[0], '\x04');
  const std::string signature = Sign("key", sha1);
  std::string off_curve = point;
  // Flipping the low bit of the last Y byte moves the point off the curve while keeping its length
  // and prefix.
  off_curve[64] ^= 0x01;

  struct Case {
    const char* name;
    std::string digest;
    std::string signature;
    std::string point;
    bool valid;
    const char* line;
  };
  // Each refusal names the line its own check writes; the compressed case keeps only the first 33
  // bytes, enough to fail the length check.
  const Case kCases[] = {
      {"20-byte digest", sha1, signature, point, true, nullptr},
      {"32-byte digest", sha256, Sign("key", sha256), point, true, nullptr},
      {"other digest", std::string(20, '\x5b'), signature, point, false, "does not match"},
      {"other key", sha1, Sign("other", sha1), point, false, "does not match"},
      {"byte after the DER", sha1, signature + '\0', point, false, "not one DER"},
      {"cut DER", sha1, signature.substr(0, signature.size() - 1), point, false, "not one DER"},
      {"empty signature", sha1, "", point, false, "not one DER"},
      {"point off the curve", sha1, signature, off_curve, false, "not a point of P-256"},
      {"compressed point", sha1, signature, point.substr(0, 33), false, "not a 65-byte"},
      {"no prefix", sha1, signature, '\x05' + point.substr(1), false, "not a 65-byte"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A capture per case, so the valid cases can require that no line was written.
    test::ScopedLogSinkCapture capture;
    EXPECT_EQ(CipherUtils::EcdsaP256VerifyDigest(c.digest, c.signature, c.point), c.valid);
    if (c.line) {
      std::string all;
      for (const test::ScopedLogSinkCapture::Line& line : capture.lines())
        all += line.text;
      EXPECT_THAT(all, HasSubstr(c.line));
    } else {
      EXPECT_EQ(capture.count(), 0u);
    }
  }
}

}  // namespace
}  // namespace tamrel
