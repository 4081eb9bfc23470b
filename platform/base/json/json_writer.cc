/*
 * Serializes a Value into JSON text by walking it recursively and appending to one string. Each
 * public call creates a fresh Writer, calls Build on the root at depth 0, and only on success
 * moves the text out with Finish into `*json`; any failure discards the Writer, so the caller's
 * string is left as it was. The depth counter passed down through Build both rejects nesting the
 * reader would refuse and bounds the recursion.
 */
#include "platform/base/json/json_writer.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>

#include "platform/base/check.h"
#include "platform/base/json/json_reader.h"
#include "platform/base/strings/utf8.h"

namespace base {

namespace {

// Single use: Finish moves `out_` away, so a second Build or Finish would start from an emptied
// buffer.
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  // `depth`: the lists and dictionaries around `value`.
  bool Build(const Value& value, size_t depth) {
    // Deeper than the reader accepts; this also bounds the recursion.
    if ((value.is_list() || value.is_dict()) && depth >= JSONReader::kStackMaxDepth)
      return false;
    // A container at depth 200 would be the 201st level: for 200 nested arrays the innermost one
    // has depth 199 and still passes the check above.
    switch (value.type()) {
      case Value::Type::NONE:
        out_ += "null";
        return true;
      case Value::Type::BOOLEAN:
        out_ += value.GetBool() ? "true" : "false";
        return true;
      case Value::Type::INTEGER:
        return AppendNumber(value.GetInt());
      case Value::Type::UINT32:
        return AppendNumber(value.GetUint32());
      case Value::Type::INT64:
        return AppendNumber(value.GetInt64());
      case Value::Type::UINT64:
        return AppendNumber(value.GetUint64());
      case Value::Type::FLOAT:
        return AppendNumber(value.GetFloat());
      case Value::Type::DOUBLE:
        return AppendNumber(value.GetDouble());
      case Value::Type::STRING:
        return AppendString(value.GetString());
      case Value::Type::LIST:
        return AppendContainer('[', ']', value.GetList(), depth,
                               [&](const Value& item) { return Build(item, depth + 1); });
      case Value::Type::DICT:
        // Dict iterates in key order, so keys are written sorted no matter what order they were
        // set in. A key that is not valid UTF-8 fails through AppendString just as a string value
        // does.
        return AppendContainer('{', '}', value.GetDict(), depth,
                               [&](const Value::Dict::Entry& entry) {
                                 if (!AppendString(entry.first))
                                   return false;
                                 out_ += pretty_ ? ": " : ":";
                                 return Build(entry.second, depth + 1);
                               });
    }
    return false;
  }

  // Pretty output ends in a newline; compact output gets none.
  std::string Finish() {
    if (pretty_)
      out_ += '\n';
    return std::move(out_);
  }

 private:
  // With no format argument, std::to_chars writes the shortest text that reads back as the same
  // value; 32 bytes hold that form for any of these integer or floating types. Integer types skip
  // the finiteness test and never get ".0".
  template <typename T>
  bool AppendNumber(T number) {
    if constexpr (std::is_floating_point_v<T>) {
      if (!std::isfinite(number))
        return false;
    }
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), number);
    CHECK(error == std::errc());
    const std::string_view text(buffer, static_cast<size_t>(end - buffer));
    // For 1.0, to_chars writes "1", which gains ".0" below; 1e300 comes out as "1e+300" and
    // already has an 'e'; 0.1f gives "0.1", the float's own shortest form.
    out_ += text;
    // Without a fraction or exponent the reader would see an integer.
    if (std::is_floating_point_v<T> && text.find_first_of(".e") == std::string_view::npos)
      out_ += ".0";
    return true;
  }

  // The two-character escapes RFC 8259 names, or null.
  static const char* ShortEscape(char c) {
    switch (c) {
      case '\b': return "\\b";
      case '\f': return "\\f";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
      default: return nullptr;
    }
  }

  bool AppendString(std::string_view text) {
    if (!base::IsValidUtf8(text))
      return false;
    static constexpr char kHex[] = "0123456789ABCDEF";
    out_ += '"';
    for (const char c : text) {
      const unsigned char byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (const char* escape = ShortEscape(c)) {
        out_ += escape;
      } else if (byte < 0x20) {
        out_ += "\\u00";
        out_ += kHex[byte >> 4];
        out_ += kHex[byte & 0xF];
      } else {
        out_ += c;
      }
    }
    out_ += '"';
    return true;
  }

  // A comma goes before every element except the first. In pretty mode each element starts on a
  // new line indented one level deeper than `depth`, and the closing bracket gets its own line at
  // `depth` only if something was written, so empty containers stay "[]" and "{}". Stops at the
  // first failing element.
  template <typename Container, typename AppendElement>
  bool AppendContainer(char open, char close, const Container& container, size_t depth,
                       AppendElement append_element) {
    out_ += open;
    bool first = true;
    for (const auto& element : container) {
      if (!first)
        out_ += ',';
      first = false;
      NewLine(depth + 1);
      if (!append_element(element))
        return false;
    }
    if (!container.empty())
      NewLine(depth);
    out_ += close;
    return true;
  }

  void NewLine(size_t depth) {
    if (!pretty_)
      return;
    out_ += '\n';
    // Three spaces per level: a member of the root object is indented by 3, and the elements of
    // its list by 6.
    out_.append(3 * depth, ' ');
  }

  const bool pretty_;
  std::string out_;
};

}  // namespace

// static
bool JSONWriter::Write(const Value& value, std::string* json) {
  return WriteWithOptions(value, 0, json);
}

// static
bool JSONWriter::WriteWithOptions(const Value& value, int options, std::string* json) {
  // Build returns early on failure, before `*json` is assigned.
  Writer writer((options & OPTIONS_PRETTY_PRINT) != 0);
  if (!writer.Build(value, 0))
    return false;
  *json = writer.Finish();
  return true;
}

}  // namespace base
