// Placeholder endpoints: the built-in tables that ship with the sources name
// only hosts under the reserved top-level names "example" and "invalid"
// (RFC 2606), which stand for a deployment's own hosts and never answer. A
// process started with such a table must not try them: no request, no
// failure logged.
//
// Pure functions; any thread.
#ifndef TAMREL_BASE_ENVIRONMENT_PLACEHOLDER_URL_H_
#define TAMREL_BASE_ENVIRONMENT_PLACEHOLDER_URL_H_

#include <string>
#include <string_view>
#include <vector>

namespace tamrel {

// True when the URL's host (between "//" and the next '/', ':' or '?', or
// the whole text when it has no "//") ends in a reserved placeholder name.
bool IsPlaceholderUrl(std::string_view url);

// `urls` without the placeholder ones, in order.
std::vector<std::string> WithoutPlaceholderUrls(const std::vector<std::string>& urls);

}  // namespace tamrel

#endif  // TAMREL_BASE_ENVIRONMENT_PLACEHOLDER_URL_H_
