// Environment types, their names and the built-in table code of each type.
//
// An environment names the set of service endpoints the library talks to.
// Names are matched exactly and case-sensitively; any text that is not one of
// the names below (the empty text, "Custom", a JSON document) is type 6.
// Pure functions; any thread.
#ifndef TAMREL_BASE_ENVIRONMENT_ENV_TYPE_H_
#define TAMREL_BASE_ENVIRONMENT_ENV_TYPE_H_

#include <cstdint>
#include <string>

namespace tamrel {

// Any value above 8 is a valid EnvType too and reads as "Custom".
enum EnvType : uint32_t {
  kEnvTypeDefault = 0,      // "default": domestic endpoints
  kEnvTypeDevelopment = 1,  // "Development": test endpoints
  kEnvTypeExperience = 2,   // "Experience"
  kEnvTypePstn = 3,         // "PSTN"
  kEnvTypeDefaultOld = 4,   // "default_old"
  kEnvTypeGdpr = 5,         // "GDPR": international endpoints
  kEnvTypeCustom = 6,       // "Custom": endpoints of a JSON document
  kEnvTypeNewGdpr = 7,      // "NewGDPR": international endpoints
  kEnvTypeIot = 8,          // "IoT"
};

// Built-in table codes: which region of the built-in tables a type reads.
// Any code other than 1, 6 and 7 reads the domestic tables.
inline constexpr int32_t kBuildInEnvCodeDomestic = 0;
inline constexpr int32_t kBuildInEnvCodeTest = 1;  // domestic in BuildInEnv
inline constexpr int32_t kBuildInEnvCodeEmpty = 6;
inline constexpr int32_t kBuildInEnvCodeInternational = 7;

EnvType EnvTypeFromName(const std::string& name);
std::string EnvTypeName(EnvType type);

int32_t ToBuildInEnvCode(EnvType type);
int32_t ToBuildInEnvCode(const std::string& name);

// True when `s` holds exactly the bytes of the NUL-terminated `c`. A null `c`
// reads as the empty string.
bool StringEqualsCString(const std::string& s, const char* c);

}  // namespace tamrel

#endif  // TAMREL_BASE_ENVIRONMENT_ENV_TYPE_H_
