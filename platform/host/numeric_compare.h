// Numeric string comparison, as a version check needs it: runs of digits
// compare by their value ("1.10" > "1.9", "10" > "9"), every other character
// by its byte. Safe from any thread.
#ifndef PLATFORM_HOST_NUMERIC_COMPARE_H_
#define PLATFORM_HOST_NUMERIC_COMPARE_H_

#include <string_view>

namespace host {

// Negative, 0 or positive as `a` orders before, with or after `b`. Runs of
// equal value ("01", "1") compare equal; a string that is a prefix of the
// other orders first.
int NumericCompare(std::string_view a, std::string_view b);

}  // namespace host

#endif  // PLATFORM_HOST_NUMERIC_COMPARE_H_
