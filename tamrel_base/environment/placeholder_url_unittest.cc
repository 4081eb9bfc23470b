/*
 * Checks which hosts count as placeholders, and that filtering keeps the remaining URLs in their
 * order.
 */
#include "tamrel_base/environment/placeholder_url.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tamrel {
namespace {

// The false cases cover a reserved name that is not the last label, a host that only ends in the
// name with no dot before it, an address, localhost and the empty text.
TEST(EnvironmentPlaceholderUrl, TellsReservedHostsFromOthers) {
  const struct {
    const char* url;
    bool placeholder;
  } cases[] = {
      {"https://cdn.kelvora-cn.example/sdkres/config/v2/serverconfig_enc.zip", true},
      {"https://dump.kelvora-intl.example", true},
      {"wss://asr.kelvora.invalid:443/path", true},
      {"https://user@log.kelvora.EXAMPLE./report?x=1", true},
      {"example", true},
      {"https://127.0.0.1:8443/config.zip", false},
      {"https://localhost/config.zip", false},
      {"https://cdn.example.org/config.zip", false},
      {"https://myexample/config.zip", false},
      {"https://cdn.kelvora.example.net/a", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsPlaceholderUrl(c.url), c.placeholder) << c.url;
}

// Only the middle URL has a reserved host, so the first and last stay in their places.
TEST(EnvironmentPlaceholderUrl, KeepsOtherUrlsInOrder) {
  EXPECT_EQ(WithoutPlaceholderUrls({"https://a.test/1", "https://b.example/2", "https://c/3"}),
            (std::vector<std::string>{"https://a.test/1", "https://c/3"}));
}

}  // namespace
}  // namespace tamrel
