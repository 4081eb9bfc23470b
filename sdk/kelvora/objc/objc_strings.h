// Strings between the SDK (UTF-8 std::string) and Objective-C callers.
#ifndef SDK_KELVORA_OBJC_OBJC_STRINGS_H_
#define SDK_KELVORA_OBJC_OBJC_STRINGS_H_

#include <string>

@class NSString;

namespace tamrel::kelvora {

// Empty for nil.
std::string ToUtf8(NSString* text);
// Autoreleased; nil when `text` is not valid UTF-8.
NSString* ToNSString(const std::string& text);
// As above; null is taken as empty.
NSString* ToNSString(const char* text);

}  // namespace tamrel::kelvora

#endif  // SDK_KELVORA_OBJC_OBJC_STRINGS_H_
