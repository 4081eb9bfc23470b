// JSONWriter turns a base::Value into RFC 8259 JSON text, compact by default.
// Doubles are written in their shortest round-trip form and an integral one
// keeps ".0" (so 1.0 reads back as DOUBLE, not INTEGER); FLOAT uses the float's
// shortest form (reading it back gives a DOUBLE). Control characters in strings
// are written as \u00XX.
//
// Returns false, leaving `*json` unchanged, when the value cannot be JSON: a
// NaN or infinity, a string or key that is not valid UTF-8, or lists and
// dictionaries nested deeper than JSONReader reads (kStackMaxDepth). Pure
// functions; any thread, as long as no other thread changes `value`.
#ifndef PLATFORM_BASE_JSON_JSON_WRITER_H_
#define PLATFORM_BASE_JSON_JSON_WRITER_H_

#include <string>

#include "platform/base/json/values.h"

namespace base {

class JSONWriter {
 public:
  enum Options {
    // One member or element per line, indented by three spaces, "key": value,
    // empty containers as [] and {}, and a final newline.
    OPTIONS_PRETTY_PRINT = 1 << 0,
  };

  JSONWriter() = delete;

  static bool Write(const Value& value, std::string* json);
  static bool WriteWithOptions(const Value& value, int options, std::string* json);
};

}  // namespace base

#endif  // PLATFORM_BASE_JSON_JSON_WRITER_H_
