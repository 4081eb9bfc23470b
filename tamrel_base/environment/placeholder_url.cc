/*
 * Recognises URLs whose host ends in a reserved placeholder label, and filters such URLs out of a
 * list while keeping the rest in order.
 */
#include "tamrel_base/environment/placeholder_url.h"

#include <algorithm>
#include <cctype>

namespace tamrel {

namespace {

// A label matches only at a label boundary: the host must equal it or have a '.' just before it,
// so "myexample" fails. Only the host side is lowercased, so labels must be passed in lowercase.
bool EndsWithLabel(std::string_view host, std::string_view label) {
  if (host.size() < label.size())
    return false;
  const std::string_view tail = host.substr(host.size() - label.size());
  const bool same = std::equal(tail.begin(), tail.end(), label.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return same && (host.size() == label.size() || host[host.size() - label.size() - 1] == '.');
}

}  // namespace

bool IsPlaceholderUrl(std::string_view url) {
  std::string_view host = url;
  if (const size_t scheme = host.find("//"); scheme != std::string_view::npos)
    host.remove_prefix(scheme + 2);
  host = host.substr(0, host.find_first_of("/:?#"));
  if (const size_t at = host.rfind('@'); at != std::string_view::npos)
    host.remove_prefix(at + 1);
  if (!host.empty() && host.back() == '.')
    host.remove_suffix(1);
  return EndsWithLabel(host, "example") || EndsWithLabel(host, "invalid");
}

std::vector<std::string> WithoutPlaceholderUrls(const std::vector<std::string>& urls) {
  std::vector<std::string> kept;
  std::copy_if(urls.begin(), urls.end(), std::back_inserter(kept),
               [](const std::string& url) { return !IsPlaceholderUrl(url); });
  return kept;
}

}  // namespace tamrel
