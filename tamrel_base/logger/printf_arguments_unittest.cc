/*
 * Checks ParsePrintfArguments against glibc's parse_printf_format, after reducing both to argument
 * sizes. It also checks the exact kinds for a few formats, and checks that DescribePrintfValues
 * reads a real va_list and describes only the numbers, widened.
 */
#include "tamrel_base/logger/printf_arguments.h"

#include <printf.h>

#include <cstdarg>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel {
namespace {

// Both sides reduced to what a va_list read needs: the width of each argument.
std::string Widths(const std::vector<PrintfArgument>& arguments) {
  // Kinds are reduced to the size a va_arg read uses, because glibc's types do not match these
  // kinds one for one.
  std::string out;
  for (PrintfArgument argument : arguments) {
    switch (argument) {
      case PrintfArgument::kWidth:
      case PrintfArgument::kInt:
      case PrintfArgument::kUnsigned:
      case PrintfArgument::kChar:
      case PrintfArgument::kWideChar:  // wint_t is int-sized
        out += "i32 ";
        break;
      case PrintfArgument::kInt64:
      case PrintfArgument::kUnsigned64:
        out += "i64 ";
        break;
      case PrintfArgument::kDouble:
        out += "f64 ";
        break;
      case PrintfArgument::kLongDouble:
        out += "f80 ";
        break;
      case PrintfArgument::kPointer:
        out += "ptr ";
        break;
    }
  }
  return out;
}

// The C library's own reading of a format.
std::string GlibcWidths(const char* format) {
  // Only 32 slots are filled, but the returned count can be larger, hence the i < 32 bound.
  int types[32];
  const size_t count = parse_printf_format(format, 32, types);
  std::string out;
  for (size_t i = 0; i < count && i < 32; ++i) {
    // PA_FLAG_PTR is tested first because %hhn and %lln carry an integer base type with a pointer
    // flag. Long and long long flags on an integer count as 64-bit, matching Is64Bit.
    const int base = types[i] & ~PA_FLAG_MASK;
    if (types[i] & PA_FLAG_PTR)
      out += "ptr ";
    else if (base == PA_STRING || base == PA_WSTRING || base == PA_POINTER)
      out += "ptr ";
    else if (base == PA_DOUBLE)
      out += (types[i] & PA_FLAG_LONG_DOUBLE) ? "f80 " : "f64 ";
    else if (types[i] & (PA_FLAG_LONG | PA_FLAG_LONG_LONG))
      out += "i64 ";
    else
      out += "i32 ";
  }
  return out;
}

TEST(PrintfArgumentsTest, ReadsArgumentsAsTheCLibraryDoes) {
  // These cover every length modifier, flags, '*' widths, literal "%%", grouping, and a trailing
  // '%' that reads nothing.
  const char* kFormats[] = {
      "plain text",         "%d %i %u %o %x %X",    "%hhd %hd %hhu %hu",   "%ld %li %lu %lx",
      "%lld %llu %jd %ju",  "%zd %zu %td",          "%f %e %E %g %G %a %A %F",
      "%Lf %Lg",            "%c %lc %s %ls %p %n",  "100%% %d%%",          "%-+ #08.3f|% d",
      "%*d %.*f %*.*s",     "%5s|%-10.4ld|%08.3lf", "%'d",                 "%hhn %lln",
      "trailing %",
  };
  for (const char* format : kFormats) {
    SCOPED_TRACE(format);
    EXPECT_EQ(Widths(ParsePrintfArguments(format)), GlibcWidths(format));
  }
}

TEST(PrintfArgumentsTest, KindsFollowTheConversion) {
  using K = PrintfArgument;
  struct Case {
    const char* format;
    std::vector<K> kinds;
  };
  // A '*' kind comes before the kind of its own conversion.
  const Case kCases[] = {
      {"%d %u %x", {K::kInt, K::kUnsigned, K::kUnsigned}},
      {"%ld %llu %zx %jd %td", {K::kInt64, K::kUnsigned64, K::kUnsigned64, K::kInt64, K::kInt64}},
      {"%*.*f %c %Lg", {K::kWidth, K::kWidth, K::kDouble, K::kChar, K::kLongDouble}},
      {"%s %p %n %lc", {K::kPointer, K::kPointer, K::kPointer, K::kWideChar}},
      {"%m %% %y", {}},  // letters that read nothing
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(ParsePrintfArguments(c.format), c.kinds);
  }
}

// Wraps a real variadic call, so DescribePrintfValues reads a va_list built by the compiler;
// va_end runs only after describing.
LogFilterDescriptions Describe(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogFilterDescriptions out = DescribePrintfValues(format, args);
  va_end(args);
  return out;
}

TEST(PrintfArgumentsTest, DescribesOnlyTheNumbersWidened) {
  using U64 = ValueRangeChangedFilterDescription<uint64_t>;
  using Dbl = ValueRangeChangedFilterDescription<double>;
  // Nine conversions give six numbers. The width 5, "text", 'x' and nullptr are read past. -2
  // under %hhd is read as an int and sign-extended, and int64_t{-3} under %ld is read as a long
  // long.
  const LogFilterDescriptions d =
      Describe("%*d %s %c %u %hhd %ld %.2f %Lf %p", 5, -1, "text", 'x', 4000000000u, -2,
               int64_t{-3}, 0.5, 1.25L, nullptr);
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(dynamic_cast<const U64&>(*d[0]).value(), UINT64_MAX);  // -1 sign-extended
  EXPECT_EQ(dynamic_cast<const U64&>(*d[1]).value(), 4000000000u);
  EXPECT_EQ(dynamic_cast<const U64&>(*d[2]).value(), static_cast<uint64_t>(-2));
  EXPECT_EQ(dynamic_cast<const U64&>(*d[3]).value(), static_cast<uint64_t>(-3));
  EXPECT_EQ(dynamic_cast<const Dbl&>(*d[4]).value(), 0.5);
  // Reading 1.25L as long double is what keeps the final nullptr read aligned.
  EXPECT_EQ(dynamic_cast<const Dbl&>(*d[5]).value(), 1.25);
}

}  // namespace
}  // namespace tamrel
