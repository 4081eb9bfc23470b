/*
 * Backs CFStringRef with a heap SimString that holds a copy of the text and an atomic reference
 * count starting at 1 for the creator. CFRetain and CFRelease adjust that count, and the release
 * that takes it from 1 to 0 deletes the string; reads go straight to the immutable text.
 */
#include "platform/audio_hw_sim/cf_string.h"

#include <atomic>
#include <cstring>
#include <string>

struct SimString {
  explicit SimString(const char* text) : text(text) {}
  // The count is mutable because CFStringRef points to a const SimString, yet retain and release
  // must change it.
  mutable std::atomic<int> references{1};
  const std::string text;
};

CFStringRef CFStringCreateWithCString(const void*, const char* text, CFStringEncoding encoding) {
  if (text == nullptr || encoding != kCFStringEncodingUTF8)
    return nullptr;
  return new SimString(text);
}

CFIndex CFStringGetLength(CFStringRef string) {
  return string ? static_cast<CFIndex>(string->text.size()) : 0;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  // The platform counts UTF-16 units, of which one may take three UTF-8 bytes;
  // code written against it sizes its buffers with this.
  return encoding == kCFStringEncodingUTF8 ? length * 3 : -1;
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex buffer_size,
                           CFStringEncoding encoding) {
  if (string == nullptr || buffer == nullptr || encoding != kCFStringEncodingUTF8)
    return false;
  const std::string& text = string->text;
  // A non-positive size is rejected before the cast, so a negative one cannot wrap to a huge
  // size_t; for "abc" a size of 4 succeeds and 3 fails.
  if (buffer_size <= 0 || static_cast<size_t>(buffer_size) < text.size() + 1)
    return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

CFTypeRef CFRetain(CFTypeRef object) {
  // A relaxed increment suffices because the caller already holds a reference that keeps the
  // string alive.
  if (object)
    static_cast<const SimString*>(object)->references.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void CFRelease(CFTypeRef object) {
  if (object == nullptr)
    return;
  const SimString* string = static_cast<const SimString*>(object);
  // acq_rel makes the other holders' earlier accesses visible to the thread that deletes the
  // string.
  if (string->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete string;
}
