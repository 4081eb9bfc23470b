/*
 * Formats a Time by exploding it into local calendar fields and printing them zero-padded into a
 * fixed 64-byte buffer.
 */
#include "tamrel_base/base_ext/time_to_string.h"

#include <cstdio>

namespace base {

std::string TimeToString(Time time) {
  Time::Exploded exploded;
  time.LocalExplode(&exploded);
  char text[64];
  const int size = snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d UTC",
                            exploded.year, exploded.month, exploded.day_of_month, exploded.hour,
                            exploded.minute, exploded.second, exploded.millisecond);
  // A negative snprintf result, which signals an encoding error, yields an empty string.
  return std::string(text, size > 0 ? static_cast<size_t>(size) : 0);
}

}  // namespace base
