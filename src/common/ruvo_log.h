// The signal processing library's log: every module formats its lines with
// RuvoLog_Print, which hands the text to one process-wide delegate, or writes
// it to standard output while none is set.
//
// Any thread may print and set the delegate. The (callback, context) pair is
// replaced and read as one unit; a print that read the old pair may still
// call it while another thread sets a new one. The callback runs on the
// printing thread with no lock of the library held, and must be safe to call
// from several threads at once. The text is valid only during the call.
#ifndef SRC_COMMON_RUVO_LOG_H_
#define SRC_COMMON_RUVO_LOG_H_

typedef void (*RuvoLogDelegate)(void* context, int code, const char* text);

// The event code a line carries (the delegate's second argument): what
// happened, not a severity.
enum RuvoLogCode {
  RUVO_LOG_ORDINARY = -1,
  RUVO_LOG_DELAY_ESTIMATE_CHANGED = 0,
  RUVO_LOG_DELAY_JITTER = 1,
  RUVO_LOG_DELAY_COMPENSATED = 2,
  RUVO_LOG_FAREND_ABNORMAL = 3,
  RUVO_LOG_FAREND_MISSING = 4,
  RUVO_LOG_FAREND_BACK = 5,
  RUVO_LOG_LINEAR_FILTER_RESET = 6,
  RUVO_LOG_LINEAR_FILTER_UNMUTED = 7,
  RUVO_LOG_BIG_STABLE_NOISE = 8,
  RUVO_LOG_EBU_R128_STATUS = 9,
  RUVO_LOG_MODEL_LOAD_FAILED = 11,
  RUVO_LOG_INFERENCE_FAILED = 12,
};

// Replaces the process-wide delegate; a NULL callback sends lines to
// standard output again.
void RuvoLog_SetDelegate(RuvoLogDelegate callback, void* context);

// The delegate in force (both NULL when none was set).
void RuvoLog_GetDelegate(RuvoLogDelegate* callback, void** context);

// Formats the line by printf rules and delivers it with `code`. Lines of any
// length are delivered whole when memory allows (else cut at 2047
// characters); a line whose buffer can't be had is dropped. File, line and
// function are accepted and not used.
void RuvoLog_Print(const char* file, int line, const char* function, int code,
                   const char* format, ...) __attribute__((format(printf, 5, 6)));

#define RUVO_LOG(code, ...) RuvoLog_Print(__FILE__, __LINE__, __func__, (code), __VA_ARGS__)

#endif  // SRC_COMMON_RUVO_LOG_H_
