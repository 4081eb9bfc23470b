// What a printf format reads from its argument list, in order, as printf
// itself walks it: "*" widths and precisions, and each conversion's argument.
#ifndef TAMREL_BASE_LOGGER_PRINTF_ARGUMENTS_H_
#define TAMREL_BASE_LOGGER_PRINTF_ARGUMENTS_H_

#include <cstdarg>
#include <vector>

#include "tamrel_base/logger/log_filter_registry.h"

namespace tamrel {

enum class PrintfArgument {
  kWidth,        // the int of a "*" width or precision
  kInt,          // int, and what promotes to it (char, short)
  kUnsigned,     // unsigned int
  kInt64,        // long, long long, intmax_t, ssize_t, ptrdiff_t
  kUnsigned64,   // their unsigned forms
  kDouble,       // double, and float promoted to it
  kLongDouble,
  kPointer,      // strings, %p, %n
  kChar,         // the int of %c
  kWideChar,     // wint_t of %lc
};

std::vector<PrintfArgument> ParsePrintfArguments(const char* format);

// One value-change description per numeric conversion of `format`, read from
// `args` (which it consumes); integers widen to 64 bits (signed ones
// sign-extended), floating point becomes double. Widths, characters, strings
// and pointers are read past without a description.
LogFilterDescriptions DescribePrintfValues(const char* format, va_list args);

}  // namespace tamrel

#endif  // TAMREL_BASE_LOGGER_PRINTF_ARGUMENTS_H_
