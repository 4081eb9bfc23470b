/*
 * Rewrites a URL for logging as scheme, host and path. Everything up to the last '@' in the
 * authority is dropped, and the path stops at the first '?' or '#'. Text without "://" comes back
 * unchanged.
 */
#include "audio/engine2/bgm_service/music_resource_decoder/source_for_log.h"

namespace tamrel::audio {

std::string SourceForLog(std::string_view source) {
  const size_t scheme_end = source.find("://");
  if (scheme_end == std::string_view::npos)
    return std::string(source);
  std::string_view rest = source.substr(scheme_end + 3);
  const size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view path;
  if (authority_end != std::string_view::npos) {
    path = rest.substr(authority_end);
    path = path.substr(0, path.find_first_of("?#"));
  }
  std::string result(source.substr(0, scheme_end + 3));
  result.append(authority);
  result.append(path);
  return result;
}

}  // namespace tamrel::audio
