/*
 * Maps environment names to type numbers and back, and maps each type to a built-in table code.
 * Names are found by exact byte comparison against a table indexed by type.
 */
#include "tamrel_base/environment/env_type.h"

#include <cstring>
#include <iterator>

namespace tamrel {
namespace {

// Indexed by type; 6 is deliberately absent from the lookup by name.
constexpr const char* kEnvTypeNames[] = {
    "default", "Development", "Experience", "PSTN", "default_old",
    "GDPR",    "Custom",      "NewGDPR",    "IoT",
};

}  // namespace

EnvType EnvTypeFromName(const std::string& name) {
  // The Custom entry is skipped, so a match is only ever reported for the other eight names;
  // "Custom" itself still gives 6 through the return below.
  for (uint32_t type = 0; type < std::size(kEnvTypeNames); ++type) {
    if (type != kEnvTypeCustom && StringEqualsCString(name, kEnvTypeNames[type]))
      return static_cast<EnvType>(type);
  }
  return kEnvTypeCustom;
}

std::string EnvTypeName(EnvType type) {
  // EnvType is unsigned, so one upper bound covers all bad values: 9 or 0xFFFFFFFF reads as
  // "Custom".
  return type < std::size(kEnvTypeNames) ? kEnvTypeNames[type] : kEnvTypeNames[kEnvTypeCustom];
}

int32_t ToBuildInEnvCode(EnvType type) {
  switch (type) {
    case kEnvTypeDevelopment:
      return kBuildInEnvCodeTest;
    case kEnvTypeGdpr:
    case kEnvTypeNewGdpr:
      return kBuildInEnvCodeInternational;
    case kEnvTypeCustom:
      return kBuildInEnvCodeEmpty;
    // Types above 8 land here and read the domestic tables, even though EnvTypeName calls them
    // "Custom".
    default:
      return kBuildInEnvCodeDomestic;
  }
}

int32_t ToBuildInEnvCode(const std::string& name) {
  return ToBuildInEnvCode(EnvTypeFromName(name));
}

bool StringEqualsCString(const std::string& s, const char* c) {
  if (c == nullptr)
    return s.empty();
  const size_t length = std::strlen(c);
  // The length is compared first, so an s holding "IoT\0" does not equal "IoT".
  return s.size() == length && std::memcmp(s.data(), c, length) == 0;
}

}  // namespace tamrel
