// The SDK version, fixed at build time: four dot-separated decimal numbers.
// Both functions are safe from any thread.
#ifndef TAMREL_BASE_INIT_SDK_VERSION_H_
#define TAMREL_BASE_INIT_SDK_VERSION_H_

#include <cstdint>
#include <string>

namespace tamrel {

std::string SdkVersionString();
// c0 << 24 | (c1 & 15) << 20 | (c2 & 15) << 16 | (c3 & 65535), computed once.
uint32_t SdkVersionNumber();

// The packing above applied to any text; 0 unless it has exactly four
// decimal parts. SdkVersionNumber() is PackSdkVersion(SdkVersionString()).
uint32_t PackSdkVersion(const std::string& version);

}  // namespace tamrel

#endif  // TAMREL_BASE_INIT_SDK_VERSION_H_
