/*
 * Walks a printf format the way printf consumes its variadic list, producing one PrintfArgument
 * per value it reads. It then replays that list against a va_list, turning the numeric values into
 * value-change descriptions. ReadLength consumes a length modifier, ConversionArgument maps a
 * conversion letter and length to a kind, and ParsePrintfArguments drives both across flags, width
 * and precision.
 */
#include "tamrel_base/logger/printf_arguments.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace tamrel {

namespace {

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kIntMax, kSize, kPtrDiff, kLongDouble };

// In this model, each of these lengths on an integer conversion reads a 64-bit value.
bool Is64Bit(Length length) {
  // L on an integer conversion reads a long long, as the C library does.
  return length == Length::kLong || length == Length::kLongLong || length == Length::kIntMax ||
         length == Length::kSize || length == Length::kPtrDiff || length == Length::kLongDouble;
}

// This advances p past a one- or two-letter modifier, checking p[1] first for "hh" and "ll". For
// "%lld", p moves by two and the result is kLongLong. Any other character leaves p unchanged and
// returns kNone.
Length ReadLength(const char*& p) {
  switch (*p) {
    case 'h':
      if (p[1] == 'h') {
        p += 2;
        return Length::kChar;
      }
      ++p;
      return Length::kShort;
    case 'l':
      if (p[1] == 'l') {
        p += 2;
        return Length::kLongLong;
      }
      ++p;
      return Length::kLong;
    case 'j':
      ++p;
      return Length::kIntMax;
    case 'z':
      ++p;
      return Length::kSize;
    case 't':
      ++p;
      return Length::kPtrDiff;
    case 'L':
      ++p;
      return Length::kLongDouble;
    default:
      return Length::kNone;
  }
}

// Appends what the conversion at `conversion` reads; false for a letter that
// reads nothing.
bool ConversionArgument(char conversion, Length length, PrintfArgument* argument) {
  // %c with l reads a wint_t. %s, %p and %n read a pointer whatever their length, so %ls and %lln
  // are pointers too. Letters such as 'm' or 'y' return false.
  switch (conversion) {
    case 'd':
    case 'i':
      *argument = Is64Bit(length) ? PrintfArgument::kInt64 : PrintfArgument::kInt;
      return true;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      *argument = Is64Bit(length) ? PrintfArgument::kUnsigned64 : PrintfArgument::kUnsigned;
      return true;
    case 'a':
    case 'A':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      *argument = length == Length::kLongDouble ? PrintfArgument::kLongDouble
                                                : PrintfArgument::kDouble;
      return true;
    case 'c':
      *argument = length == Length::kLong ? PrintfArgument::kWideChar : PrintfArgument::kChar;
      return true;
    case 's':
    case 'p':
    case 'n':
      *argument = PrintfArgument::kPointer;
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<PrintfArgument> ParsePrintfArguments(const char* format) {
  std::vector<PrintfArgument> arguments;
  // A null format yields an empty list.
  if (!format)
    return arguments;
  for (const char* p = format; *p; ++p) {
    if (*p != '%')
      continue;
    ++p;
    // "%%" is a literal percent; the loop's ++p then steps past its second character.
    if (*p == '%')
      continue;
    // Flags, including the grouping quote, read no argument.
    while (*p && std::strchr(" #+-0'", *p))
      ++p;
    // Width, then precision; "*" reads an int.
    for (int part = 0; part < 2; ++part) {
      // Precision is read only after a '.'. "%.*f" gives kWidth then kDouble, and "%*.*s" gives
      // two kWidth then kPointer.
      if (part == 1) {
        if (*p != '.')
          break;
        ++p;
      }
      if (*p == '*') {
        arguments.push_back(PrintfArgument::kWidth);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9')
          ++p;
      }
    }
    const Length length = ReadLength(p);
    // A format ending after '%' or its modifiers, as in "trailing %", stops the scan here. This
    // also keeps the loop's ++p from stepping past the terminator.
    if (!*p)
      break;
    PrintfArgument argument;
    // An unknown letter adds nothing, and the scan resumes after it.
    if (ConversionArgument(*p, length, &argument))
      arguments.push_back(argument);
  }
  return arguments;
}

// Every parsed argument is read, described or not, so later va_arg reads stay aligned with the
// caller's arguments.
LogFilterDescriptions DescribePrintfValues(const char* format, va_list args) {
  LogFilterDescriptions descriptions;
  auto add_integer = [&](uint64_t value) {
    descriptions.push_back(std::make_shared<ValueRangeChangedFilterDescription<uint64_t>>(value));
  };
  auto add_double = [&](double value) {
    descriptions.push_back(std::make_shared<ValueRangeChangedFilterDescription<double>>(value));
  };
  for (PrintfArgument argument : ParsePrintfArguments(format)) {
    switch (argument) {
      case PrintfArgument::kWidth:
      case PrintfArgument::kChar:
        // Variadic char promotes to int, so %c and '*' both read an int.
        va_arg(args, int);
        break;
      case PrintfArgument::kInt:
        // Sign-extended: an int -1 becomes UINT64_MAX.
        add_integer(static_cast<uint64_t>(static_cast<int64_t>(va_arg(args, int))));
        break;
      case PrintfArgument::kUnsigned:
        add_integer(va_arg(args, unsigned int));
        break;
      case PrintfArgument::kInt64:
        add_integer(static_cast<uint64_t>(va_arg(args, long long)));
        break;
      case PrintfArgument::kUnsigned64:
        add_integer(va_arg(args, unsigned long long));
        break;
      case PrintfArgument::kDouble:
        add_double(va_arg(args, double));
        break;
      case PrintfArgument::kLongDouble:
        // long double is narrowed to double, so 1.25L is described as 1.25.
        add_double(static_cast<double>(va_arg(args, long double)));
        break;
      case PrintfArgument::kPointer:
        va_arg(args, void*);
        break;
      case PrintfArgument::kWideChar:
        va_arg(args, wint_t);
        break;
    }
  }
  return descriptions;
}

}  // namespace tamrel
