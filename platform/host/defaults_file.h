// The text form of a user-defaults suite: one entry per line,
//   key <TAB> type <TAB> value <NEWLINE>
// with type one of integer, double, bool, string, data. Keys and string values
// are percent-escaped (every control byte, and "%"), data is base64, numbers
// are decimal and bools 1 or 0, so any bytes survive a round trip. Pure
// functions, safe from any thread.
#ifndef PLATFORM_HOST_DEFAULTS_FILE_H_
#define PLATFORM_HOST_DEFAULTS_FILE_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/host/user_defaults.h"

namespace host::internal {

using DefaultsMap = std::map<std::string, UserDefaults::Value>;

std::string SerializeDefaults(const DefaultsMap& values);

// Malformed lines are skipped and counted in `skipped_lines` when given; the
// last of several lines for one key wins. Every line ends with a newline: a
// last line without one is a torn write, and malformed.
DefaultsMap ParseDefaults(std::string_view text, size_t* skipped_lines = nullptr);

}  // namespace host::internal

#endif  // PLATFORM_HOST_DEFAULTS_FILE_H_
