// UTF-8 well-formedness as RFC 3629 defines it.
#ifndef PLATFORM_BASE_STRINGS_UTF8_H_
#define PLATFORM_BASE_STRINGS_UTF8_H_

#include <string_view>

namespace base {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short. Any thread.
bool IsValidUtf8(std::string_view text);

}  // namespace base

#endif  // PLATFORM_BASE_STRINGS_UTF8_H_
