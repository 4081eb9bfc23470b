/*
 * Returns the build-time version text and packs its four dot-separated decimal parts into one
 * 32-bit number, which is computed once.
 */
#include "tamrel_base/init/sdk_version.h"

#include <charconv>
#include <string_view>

#ifndef KELVORA_SDK_VERSION
#error "KELVORA_SDK_VERSION must be defined by the build"
#endif

namespace tamrel {

std::string SdkVersionString() {
  return KELVORA_SDK_VERSION;
}

uint32_t SdkVersionNumber() {
  // A function-local static, so the packing runs once and concurrent first calls are safe under
  // the C++ static initialisation rules.
  static const uint32_t number = PackSdkVersion(SdkVersionString());
  return number;
}

uint32_t PackSdkVersion(const std::string& version) {
  uint32_t parts[4];
  std::string_view rest = version;
  for (int i = 0; i < 4; ++i) {
    const size_t dot = rest.find('.');
    // A dot must follow parts 0 to 2 and must not follow part 3, which rejects both "1.2.3" and
    // "1.2.3.4.5".
    if ((dot == std::string_view::npos) != (i == 3))
      return 0;
    const std::string_view part = rest.substr(0, dot);
    // Rejects empty parts and any non-digit, such as "1..3.4", "a.b.c.d" or a trailing space.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos)
      return 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    // Fails on values too large for uint32_t, such as 99999999999.
    if (error != std::errc() || end != part.data() + part.size())
      return 0;
    if (i < 3)
      rest.remove_prefix(dot + 1);
  }
  // Bits beyond each field are dropped: 18 becomes 2, 35 becomes 3, and 70000 becomes 0x1170.
  return parts[0] << 24 | (parts[1] & 15u) << 20 | (parts[2] & 15u) << 16 | (parts[3] & 65535u);
}

}  // namespace tamrel
