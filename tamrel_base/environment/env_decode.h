// Decoding of stored endpoint texts and the per-application host prefix.
//
// Stored texts are padded standard base64. A text that does not decode gives
// an empty string (the cipher helpers log why); nothing here fails outward.
// Pure functions apart from reading the host's bundle identifier; any thread.
#ifndef TAMREL_BASE_ENVIRONMENT_ENV_DECODE_H_
#define TAMREL_BASE_ENVIRONMENT_ENV_DECODE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel {

std::string Base64DecodeToString(std::string_view base64_text);
// Each element decoded, order kept.
std::vector<std::string> Base64DecodeList(std::span<const std::string_view> base64_texts);

// The decoded `primary` URL with a first host label that is stable for the
// host application and differs between applications: "https://" + the first
// 16 hex digits of the MD5 of the bundle identifier + "." + the rest of the
// URL. The decoded `fallback` when the bundle identifier is empty or the
// primary does not start with "https://".
std::string UrlForApp(std::string_view primary, std::string_view fallback);
// The same for a given bundle identifier.
std::string UrlForAppWithBundleId(std::string_view primary, std::string_view fallback,
                                  const std::string& bundle_id);

}  // namespace tamrel

#endif  // TAMREL_BASE_ENVIRONMENT_ENV_DECODE_H_
