/*
 * Decodes base64 endpoint texts into strings and lists. It also builds a per-application URL by
 * putting a label from the bundle identifier's MD5 in front of the host. Every failure path
 * collapses to an empty string or to the decoded fallback.
 */
#include "tamrel_base/environment/env_decode.h"

#include <cstdint>

#include "tamrel_base/cipher/cipher_utils.h"
#include "tamrel_base/cipher/digest_hashers.h"
#include "tamrel_base/core/shared_buffer.h"
#include "tamrel_base/system/system_info.h"

namespace tamrel {
namespace {

constexpr std::string_view kSecureScheme = "https://";
constexpr size_t kPrefixHexDigits = 16;

}  // namespace

std::string Base64DecodeToString(std::string_view base64_text) {
  if (base64_text.empty())
    return std::string();
  // An empty result from the cipher helper is treated as a failure, whether the text was malformed
  // or decoded to nothing.
  const SharedBuffer bytes = CipherUtils::Base64Decode(SharedBuffer(std::string(base64_text)));
  if (bytes.empty())
    return std::string();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<std::string> Base64DecodeList(std::span<const std::string_view> base64_texts) {
  std::vector<std::string> decoded;
  decoded.reserve(base64_texts.size());
  for (std::string_view text : base64_texts)
    decoded.push_back(Base64DecodeToString(text));
  return decoded;
}

std::string UrlForApp(std::string_view primary, std::string_view fallback) {
  return UrlForAppWithBundleId(primary, fallback, SystemInfo::GetBundleId());
}

std::string UrlForAppWithBundleId(std::string_view primary, std::string_view fallback,
                                  const std::string& bundle_id) {
  // The fallback is used when there is no bundle identifier, when the primary does not decode to
  // an https URL, or when the digest comes back empty.
  if (bundle_id.empty())
    return Base64DecodeToString(fallback);
  const std::string url = Base64DecodeToString(primary);
  if (!url.starts_with(kSecureScheme))
    return Base64DecodeToString(fallback);
  const std::string digest = Md5LowerHex(bundle_id);
  if (digest.empty())
    return Base64DecodeToString(fallback);
  return std::string(kSecureScheme) + digest.substr(0, kPrefixHexDigits) + "." +
         url.substr(kSecureScheme.size());
}

}  // namespace tamrel
