#import "sdk/kelvora/objc/objc_strings.h"

#import <Foundation/NSString.h>

namespace tamrel::kelvora {

std::string ToUtf8(NSString* text) {
  const char* utf8 = text ? [text UTF8String] : nullptr;
  return utf8 ? std::string(utf8) : std::string();
}

NSString* ToNSString(const std::string& text) {
  return ToNSString(text.c_str());
}

NSString* ToNSString(const char* text) {
  return [NSString stringWithUTF8String:text ? text : ""];
}

}  // namespace tamrel::kelvora
