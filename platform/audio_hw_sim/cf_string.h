// A small reference-counted, immutable UTF-8 string: the type in which the
// simulated audio hardware answers names and UIDs. Every string handed out by
// a property read is owned by the caller, who releases it with CFRelease.
// Lengths count bytes. Any thread.
#ifndef PLATFORM_AUDIO_HW_SIM_CF_STRING_H_
#define PLATFORM_AUDIO_HW_SIM_CF_STRING_H_

#include <stddef.h>
#include <stdint.h>

#include "platform/audio_hw_sim/core_audio_types.h"

typedef const struct SimString* CFStringRef;
typedef const void* CFTypeRef;
typedef long CFIndex;
typedef UInt32 CFStringEncoding;

inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

extern "C" {

// A new string holding a copy of `text` (NUL-terminated); null for a null
// text or another encoding.
CFStringRef CFStringCreateWithCString(const void* allocator, const char* text,
                                      CFStringEncoding encoding);
// Length in bytes; 0 for null.
CFIndex CFStringGetLength(CFStringRef string);
// Bytes a buffer needs for `length` characters in `encoding`, without the
// terminating NUL.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Copies the text and a NUL into `buffer`; false when the buffer is too small
// (nothing useful is written then), the string is null or the encoding is not
// UTF-8.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex buffer_size,
                           CFStringEncoding encoding);
CFTypeRef CFRetain(CFTypeRef object);
// Null is accepted.
void CFRelease(CFTypeRef object);

}  // extern "C"

#endif  // PLATFORM_AUDIO_HW_SIM_CF_STRING_H_
