// The output settings in force, for tests that replace them for a while (a
// log capture) and must put back what the process had, such as the sink of
// the logging thread that an earlier start of logging installed.
#ifndef TAMREL_BASE_LOGGER_LOG_MESSAGE_OUTPUT_H_
#define TAMREL_BASE_LOGGER_LOG_MESSAGE_OUTPUT_H_

#include "tamrel_base/logger/log_message.h"

namespace tamrel {

LogOutputSettings CurrentLogMessageOutput();

}  // namespace tamrel

#endif  // TAMREL_BASE_LOGGER_LOG_MESSAGE_OUTPUT_H_
