// JSONReader parses RFC 8259 JSON text into a base::Value, strictly: no
// comments, trailing commas (unless JSON_ALLOW_TRAILING_COMMAS is given),
// single quotes, NaN/Infinity, leading zeros or hex;
// strings must be valid UTF-8 without raw control characters, and a \u escape
// of a surrogate must be a high one followed by a low one. Any value may stand
// at the top level; anything after it but whitespace is an error (a NUL byte
// included: the whole view is read). A leading
// UTF-8 byte order mark is skipped, as RFC 8259 allows. Duplicate keys: the
// last one wins. A number that overflows a double is an error.
//
// Integer literals become the narrowest of INTEGER, UINT32, INT64, UINT64 that
// holds them; fractions, exponents and larger integers become DOUBLE.
//
// Bad input returns no value (and, from ReadAndReturnValueWithError, the cause
// and where it was found); it never CHECKs. Pure functions; any thread.
#ifndef PLATFORM_BASE_JSON_JSON_READER_H_
#define PLATFORM_BASE_JSON_JSON_READER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/json/values.h"

namespace base {

enum JSONParserOptions {
  // Strict RFC 8259.
  JSON_PARSE_RFC = 0,
  // Also accepts one comma after the last member of an object or the last
  // element of an array ("[1,]", "{\"a\":1,}"); "[,]" and "[1,,]" stay errors.
  JSON_ALLOW_TRAILING_COMMAS = 1 << 0,
};

class JSONReader {
 public:
  // Arrays and objects nest at most this deep; `[]` has depth 1.
  static constexpr size_t kStackMaxDepth = 200;

  struct ValueWithError {
    std::optional<Value> value;
    std::string error_message;  // Empty on success.
    int error_line = 0;         // 1-based, where the error was detected; 0 on success.
    int error_column = 0;       // 1-based byte column.
  };

  JSONReader() = delete;

  // `options` is JSON_PARSE_RFC or JSON_ALLOW_TRAILING_COMMAS.
  static std::optional<Value> Read(std::string_view json,
                                   int options = JSON_PARSE_RFC,
                                   size_t max_depth = kStackMaxDepth);

  static ValueWithError ReadAndReturnValueWithError(
      std::string_view json, int options = JSON_PARSE_RFC,
      size_t max_depth = kStackMaxDepth);
};

}  // namespace base

#endif  // PLATFORM_BASE_JSON_JSON_READER_H_
