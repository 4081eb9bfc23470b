/*
 * Formats a printf-style message into one string and hands it to the tagged logger. The severity
 * filter is checked first, so a line that would be dropped costs no formatting.
 */
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/logger/log_stream.h"

namespace tamrel::kelvora::tts {

namespace {

constexpr LogTag kOfflineTtsTag = {"OfflineTTS", true};

// The printf result of `format`; an encoding error gives an empty text.
std::string FormatV(const char* format, va_list args) {
  // Most messages fit this stack buffer. vsnprintf reports the full length even when it truncates,
  // and that length sizes the heap retry.
  char small[256];
  va_list copy;
  // A va_list may be consumed only once, so the first attempt reads a copy and the retry below
  // reads the original.
  va_copy(copy, args);
  const int size = vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  if (size < 0)
    return std::string();
  if (static_cast<size_t>(size) < sizeof(small))
    return std::string(small, static_cast<size_t>(size));
  // One extra byte holds the terminator vsnprintf writes; the resize drops it again.
  std::string text(static_cast<size_t>(size) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(size));
  return text;
}

}  // namespace

void OfflineTtsLog(int severity, const char* file, int line, const char* format, ...) {
  // Formatting costs more than the check.
  if (!ShouldCreateLogMessage(severity))
    return;
  va_list args;
  va_start(args, format);
  const std::string message = FormatV(format, args);
  va_end(args);
  LogPrintTaggedOnChange(severity, file, line, &kOfflineTtsTag, "%s", message.c_str());
}

}  // namespace tamrel::kelvora::tts
