#include "platform/url/gurl.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(GURLTest, CanonicalSpecOrInvalid) {
  struct Case {
    const char* input;
    const char* spec;  // nullptr: invalid
  };
  const Case kCases[] = {
      // Targets of the RFC 3986 §5.4 examples (base "http://a/b/c/d;p?q").
      {"http://a/b/c/g", "http://a/b/c/g"},
      {"http://a/b/c/g/", "http://a/b/c/g/"},
      {"http://g", "http://g/"},
      {"http://a/b/c/d;p?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/g?y#s", "http://a/b/c/g?y#s"},
      {"http://a/b/c/;x", "http://a/b/c/;x"},
      {"http://a/b/c/g?y/./x", "http://a/b/c/g?y/./x"},
      {"http://a/b/c/g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", nullptr},  // the strict reading: no authority
      // Case, default ports, empty parts.
      {"HTTP://User:Pw@Example.COM:8080/Path?Q#F", "http://User:Pw@example.com:8080/Path?Q#F"},
      {"https://example.com:443/", "https://example.com/"},
      {"wss://h:0443", "wss://h/"},
      {"ws://h:443/", "ws://h:443/"},
      {"http://h:/", "http://h/"},
      {"http://:@h/", "http://h/"},
      {"http://u:@h/", "http://u@h/"},
      {"http://h/?#", "http://h/?#"},
      {"  http://h/\n", "http://h/"},
      // IPv6 hosts in RFC 5952 text.
      {"http://[2001:DB8:0:0:0:0:2:1]:8080/", "http://[2001:db8::2:1]:8080/"},
      {"http://[::FFFF:192.0.2.1]/", "http://[::ffff:192.0.2.1]/"},
      {"http://[1::2::3]/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[fe80::1%25eth0]/", nullptr},
      // Bad hosts and ports.
      {"http://h:65535/", "http://h:65535/"},
      {"http://h:65536/", nullptr},
      {"http://h:8a/", nullptr},
      {"http://ex ample.com/", nullptr},
      {"http://ex\001ample.com/", nullptr},
      {"http://exa%41mple.com/", nullptr},
      {"http://ex\xc3\xa4mple.com/", nullptr},
      {"http://h:80:80/", nullptr},
      {"http://", nullptr},
      {"http://?x", nullptr},
      {"http:/h/", nullptr},
      {"//h/", nullptr},
      {"", nullptr},
      {"http://h/a b", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    const GURL url(c.input);
    EXPECT_EQ(url.is_valid(), c.spec != nullptr);
    EXPECT_EQ(url.spec(), c.spec ? c.spec : "");
  }
}

TEST(GURLTest, SplitsIntoCanonicalComponents) {
  // Scheme, username, password, host, port, path, query, ref.
  struct Case {
    const char* input;
    std::vector<std::string> parts;
  };
  const Case kCases[] = {
      {"HTTP://User:Pw@Example.COM:8080/Path?Q#F",
       {"http", "User", "Pw", "example.com", "8080", "/Path", "Q", "F"}},
      // RFC 3986 §5.4.1 "#s" resolved against its base.
      {"http://a/b/c/d;p?q#s", {"http", "", "", "a", "", "/b/c/d;p", "q", "s"}},
      {"http://g", {"http", "", "", "g", "", "/", "", ""}},
      {"wss://[::1]:9443/ws?t=1", {"wss", "", "", "[::1]", "9443", "/ws", "t=1", ""}},
      {"https://127.0.0.1:443/a", {"https", "", "", "127.0.0.1", "", "/a", "", ""}},
      {"http://bad host/", {"", "", "", "", "", "", "", ""}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    const GURL url(c.input);
    EXPECT_EQ((std::vector<std::string>{url.scheme(), url.username(), url.password(), url.host(),
                                        url.port(), url.path(), url.query(), url.ref()}),
              c.parts);
  }
}

TEST(GURLTest, EffectivePortFallsBackToTheSchemeDefault) {
  struct Case {
    const char* input;
    int int_port;
    int effective_port;
  };
  const Case kCases[] = {
      {"http://h/", url::PORT_UNSPECIFIED, 80},
      {"https://h/", url::PORT_UNSPECIFIED, 443},
      {"ws://h/", url::PORT_UNSPECIFIED, 80},
      {"wss://h/", url::PORT_UNSPECIFIED, 443},
      {"https://h:443/", url::PORT_UNSPECIFIED, 443},
      {"http://h:8080/", 8080, 8080},
      {"http://h:0/", 0, 0},
      {"ftp://h/", url::PORT_UNSPECIFIED, url::PORT_UNSPECIFIED},
      {"ftp://h:21/", 21, 21},
      {"http://h:99999/", url::PORT_UNSPECIFIED, url::PORT_UNSPECIFIED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    const GURL url(c.input);
    EXPECT_EQ(url.IntPort(), c.int_port);
    EXPECT_EQ(url.EffectiveIntPort(), c.effective_port);
  }
}

TEST(GURLTest, HostNoBracketsStripsOnlyIPv6Brackets) {
  EXPECT_EQ(GURL("http://[0:0::1]:80/").HostNoBrackets(), "::1");
  EXPECT_EQ(GURL("http://[0:0::1]:80/").host(), "[::1]");
  EXPECT_EQ(GURL("http://Example.com/").HostNoBrackets(), "example.com");
  EXPECT_EQ(GURL("http://[::1/").HostNoBrackets(), "");
}

}  // namespace
