/*
 * Tests base64 decoding, including list decoding with malformed input, and the per-application
 * URL. The expected digests come from Python's hashlib, run as a separate process, so the MD5 is
 * checked independently. The fallback cases cover each way a primary URL can be rejected.
 */
#include "tamrel_base/environment/env_decode.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tamrel_base/environment/env_unittest_util.h"
#include "tamrel_base/system/system_info.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

// MD5 in lower-case hex, computed by Python's hashlib. `text` holds no quote.
std::string PythonMd5(const std::string& text) {
  // The text is placed inside single quotes on the shell command line, so a quote in it would
  // break the command.
  return test::CommandOutput(
      "/usr/bin/python3 -c 'import hashlib, sys; "
      "print(hashlib.md5(sys.argv[1].encode()).hexdigest(), end=\"\")' '" +
      text + "'");
}

TEST(EnvDecodeTest, DecodesStoredTextsAndEmptiesBadOnes) {
  test::ScopedLogSinkCapture capture;
  struct Case {
    std::string_view text;
    std::string decoded;
  };
  // The cases cover the empty text, a plain decode, and bytes including NUL kept as they are. They
  // also cover a length that is not a multiple of four, a character outside the alphabet, and an
  // embedded space, each of which must decode to the empty string.
  const Case kCases[] = {
      {"", ""},
      {"aHR0cHM6Ly9hLmV4YW1wbGU=", "https://a.example"},
      {"AGE=", std::string("\0a", 2)},  // bytes are kept as they are
      {"aHR0cHM6Ly9hLmV4YW1wbGU", ""},  // length not a multiple of 4
      {"aHR0cHM6Ly9h*mV4YW1wbGU=", ""},
      {"aHR0 cHM=", ""},
  };
  // These views point into kCases in the same order, so the list decode can be checked entry by
  // entry against the single decodes.
  std::string_view texts[std::size(kCases)];
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(Base64DecodeToString(kCases[i].text), kCases[i].decoded) << kCases[i].text;
    texts[i] = kCases[i].text;
  }
  const std::vector<std::string> list = Base64DecodeList(texts);
  ASSERT_EQ(list.size(), std::size(kCases));
  for (size_t i = 0; i < list.size(); ++i)
    EXPECT_EQ(list[i], kCases[i].decoded) << i;
  // An empty span gives an empty vector, not a vector holding one empty string.
  EXPECT_TRUE(Base64DecodeList({}).empty());
}

TEST(EnvDecodeTest, UrlForAppPrefixesTheHostWithTheBundleIdDigest) {
  struct Case {
    const char* bundle_id;
    std::string_view primary;  // decoded: see the comments
    const char* rest;
  };
  const Case kCases[] = {
      // https://svc.kelvora.example/tamrel
      {"com.example.app", "aHR0cHM6Ly9zdmMua2Vsdm9yYS5leGFtcGxlL3RhbXJlbA==",
       "svc.kelvora.example/tamrel"},
      // https://svc.kelvora.example:8443/a?b=https://c
      {"org.example.other-app", "aHR0cHM6Ly9zdmMua2Vsdm9yYS5leGFtcGxlOjg0NDMvYT9iPWh0dHBzOi8vYw==",
       "svc.kelvora.example:8443/a?b=https://c"},
      // https:// and nothing more
      {"x", "aHR0cHM6Ly8=", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bundle_id);
    const std::string digest = PythonMd5(c.bundle_id);
    // A full MD5 is 32 hex digits; only the first 16 appear in the URL.
    ASSERT_EQ(digest.size(), 32u);
    EXPECT_EQ(UrlForAppWithBundleId(c.primary, "", c.bundle_id),
              "https://" + digest.substr(0, 16) + "." + c.rest);
  }

  // The process's own bundle identifier is the default one.
  const std::string bundle_id = SystemInfo::GetBundleId();
  // The test process must report a non-empty bundle identifier, or UrlForApp would take the
  // fallback path.
  ASSERT_FALSE(bundle_id.empty());
  EXPECT_EQ(UrlForApp(kCases[0].primary, ""),
            "https://" + PythonMd5(bundle_id).substr(0, 16) + "." + kCases[0].rest);
}

TEST(EnvDecodeTest, UrlForAppFallsBackWithoutBundleIdOrSecurePrimary) {
  test::ScopedLogSinkCapture capture;
  // http://fallback.example
  constexpr std::string_view kFallback = "aHR0cDovL2ZhbGxiYWNrLmV4YW1wbGU=";
  struct Case {
    const char* why;
    std::string_view primary;
    const char* bundle_id;
  };
  // Each case must fall back. The scheme check is a case-sensitive prefix, so a leading space or
  // "HTTPS" fails it. The undecodable primary has an extra '=' that spoils its length, so it
  // decodes to empty.
  const Case kCases[] = {
      // https://svc.kelvora.example
      {"empty bundle id", "aHR0cHM6Ly9zdmMua2Vsdm9yYS5leGFtcGxl", ""},
      // http://svc.kelvora.example
      {"plain scheme", "aHR0cDovL3N2Yy5rZWx2b3JhLmV4YW1wbGU=", "com.example.app"},
      // " https://svc.kelvora.example"
      {"secure scheme later", "IGh0dHBzOi8vc3ZjLmtlbHZvcmEuZXhhbXBsZQ==", "com.example.app"},
      // HTTPS://svc.kelvora.example
      {"upper-case scheme", "SFRUUFM6Ly9zdmMua2Vsdm9yYS5leGFtcGxl", "com.example.app"},
      // https:/
      {"shorter than the scheme", "aHR0cHM6Lw==", "com.example.app"},
      {"undecodable primary", "aHR0cHM6Ly9zdmMua2Vsdm9yYS5leGFtcGxl=", "com.example.app"},
      {"empty primary", "", "com.example.app"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(UrlForAppWithBundleId(c.primary, kFallback, c.bundle_id), "http://fallback.example")
        << c.why;
  // With everything empty, the fallback decodes to the empty string.
  EXPECT_EQ(UrlForAppWithBundleId("", "", ""), "");
}

}  // namespace
}  // namespace tamrel
