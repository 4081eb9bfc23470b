// A reader of XML property lists (the Info.plist of a bundle) that answers the
// string value of one top-level key. Safe from any thread; keeps no state.
#ifndef PLATFORM_HOST_PROPERTY_LIST_H_
#define PLATFORM_HOST_PROPERTY_LIST_H_

#include <optional>
#include <string>
#include <string_view>

namespace host {

// Files larger than this are not read.
inline constexpr size_t kMaxPropertyListBytes = 1024 * 1024;

// The string value of `key` in the list's top-level dictionary, its entities
// decoded. Nothing when the file is missing, larger than
// kMaxPropertyListBytes, a binary list, not a well-formed XML list with a
// dictionary at its top, or when the key is missing or holds no string.
std::optional<std::string> ReadPropertyListString(const std::string& path, std::string_view key);
// The same over the list's text.
std::optional<std::string> PropertyListString(std::string_view text, std::string_view key);

}  // namespace host

#endif  // PLATFORM_HOST_PROPERTY_LIST_H_
