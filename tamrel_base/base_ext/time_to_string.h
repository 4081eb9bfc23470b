// Wall-clock time as fixed-width text for log lines.
#ifndef TAMREL_BASE_BASE_EXT_TIME_TO_STRING_H_
#define TAMREL_BASE_BASE_EXT_TIME_TO_STRING_H_

#include <string>

#include "platform/base/time/time.h"

namespace base {

// "YYYY-MM-DD hh:mm:ss.mmm UTC" from the LOCAL calendar fields of `time`:
// despite the suffix the text is local time, which the log readers expect.
// Any thread (reads the process's time zone).
std::string TimeToString(Time time);

}  // namespace base

#endif  // TAMREL_BASE_BASE_EXT_TIME_TO_STRING_H_
