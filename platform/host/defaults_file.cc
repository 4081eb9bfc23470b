/*
 * Turns a map of user-defaults values into the line format and back. Writing escapes each key and
 * visits its value with ValueWriter; reading splits each line at its first two tabs, unescapes the
 * key and parses the value by its type, dropping any line where either step fails. Escaping keeps
 * tabs and newlines out of keys and strings, so the separators stay unambiguous.
 */
#include "platform/host/defaults_file.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/base/strings/base64.h"

namespace host::internal {

namespace {

// Upper-case digits on output; Unescape reads either case.
constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr std::string_view kIntegerType = "integer";
constexpr std::string_view kDoubleType = "double";
constexpr std::string_view kBoolType = "bool";
constexpr std::string_view kStringType = "string";
constexpr std::string_view kDataType = "data";

bool NeedsEscape(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == '%';
}

// Each escaped byte becomes three characters, e.g. "a\tb%" becomes "a%09b%25".
void AppendEscaped(std::string_view text, std::string* out) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte)) {
      *out += '%';
      *out += kHexDigits[byte >> 4];
      *out += kHexDigits[byte & 0xF];
    } else {
      *out += c;
    }
  }
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte != '%') {
      if (NeedsEscape(byte))
        return std::nullopt;  // raw control bytes are never written
      out += text[i];
      continue;
    }
    // substr clamps at the end of text, so a trailing "%4" yields one digit and is rejected.
    const std::string_view hex = text.substr(i + 1, 2);
    uint8_t decoded = 0;
    const auto result = std::from_chars(hex.data(), hex.data() + hex.size(), decoded, 16);
    // Both checks matter: for "%4G" from_chars stops after the 4, one short of two digits.
    if (hex.size() != 2 || result.ptr != hex.data() + 2)
      return std::nullopt;
    out += static_cast<char>(decoded);
    i += 2;
  }
  return out;
}

void AppendBase64(const UserDefaults::Data& data, std::string* out) {
  const std::optional<size_t> size = base::Base64EncodedSize(data.size());
  if (!size)
    return;
  const size_t start = out->size();
  // Grows out to its final size first, then encodes straight into the new tail.
  out->resize(start + *size);
  base::EncodeBase64(data.data(), data.size(), out->data() + start);
}

std::optional<UserDefaults::Data> DecodeBase64(std::string_view text) {
  // Sized for the largest possible result, then shrunk to the size DecodeBase64 reports.
  UserDefaults::Data out(base::Base64DecodedMaxSize(text.size()));
  const std::optional<size_t> size = base::DecodeBase64(text, out.data());
  if (!size)
    return std::nullopt;
  out.resize(*size);
  return out;
}

template <typename Number>
void AppendNumber(Number value, std::string* out) {
  // 64 bytes hold any int64_t and the shortest text to_chars writes for a double, which reads back
  // to the same value.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  out->append(buffer, result.ptr);
}

// The whole of `text` as one number, nothing before or after.
template <typename Number>
std::optional<Number> ParseWholeNumber(std::string_view text) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  // Rejects trailing text, e.g. "12x" as an integer, and out-of-range values, which from_chars
  // reports as an error.
  if (text.empty() || result.ec != std::errc() || result.ptr != end)
    return std::nullopt;
  return value;
}

// An unknown type name yields nullopt, so ParseDefaults skips the line.
std::optional<UserDefaults::Value> ParseValue(std::string_view type, std::string_view text) {
  if (type == kIntegerType)
    return ParseWholeNumber<int64_t>(text);
  if (type == kDoubleType)
    return ParseWholeNumber<double>(text);
  if (type == kBoolType) {
    if (text == "1" || text == "0")
      return text == "1";
    return std::nullopt;
  }
  if (type == kStringType)
    return Unescape(text);
  if (type == kDataType)
    return DecodeBase64(text);
  return std::nullopt;
}

// One call operator per alternative of UserDefaults::Value, each writing "type<TAB>value"; the two
// number types share Append.
struct ValueWriter {
  std::string* out;
  void operator()(int64_t value) const { Append(kIntegerType, value); }
  void operator()(double value) const { Append(kDoubleType, value); }
  void operator()(bool value) const {
    *out += kBoolType;
    *out += value ? "\t1" : "\t0";
  }
  void operator()(const std::string& value) const {
    *out += kStringType;
    *out += '\t';
    AppendEscaped(value, out);
  }
  void operator()(const UserDefaults::Data& value) const {
    *out += kDataType;
    *out += '\t';
    AppendBase64(value, out);
  }
  template <typename Number>
  void Append(std::string_view type, Number value) const {
    *out += type;
    *out += '\t';
    AppendNumber(value, out);
  }
};

}  // namespace

std::string SerializeDefaults(const DefaultsMap& values) {
  std::string out;
  // std::map iterates in key order, so equal maps serialize to the same text.
  for (const auto& [key, value] : values) {
    AppendEscaped(key, &out);
    out += '\t';
    std::visit(ValueWriter{&out}, value);
    out += '\n';
  }
  return out;
}

DefaultsMap ParseDefaults(std::string_view text, size_t* skipped_lines) {
  DefaultsMap values;
  size_t skipped = 0;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos) {
      // Every line is written with its newline: this one was cut short (an
      // integer 123456789 may read as 1234).
      ++skipped;
      break;
    }
    const std::string_view line = text.substr(0, newline);
    // Dropped from text before any check, so skipping a line still moves on to the next.
    text.remove_prefix(newline + 1);
    // Blank lines are passed over without counting as skipped.
    if (line.empty())
      continue;
    const size_t first_tab = line.find('\t');
    // Only the first two tabs split fields; a later tab stays in the value, where string and
    // number parsing reject it.
    const size_t second_tab =
        first_tab == std::string_view::npos ? first_tab : line.find('\t', first_tab + 1);
    std::optional<std::string> key;
    std::optional<UserDefaults::Value> value;
    if (second_tab != std::string_view::npos) {
      key = Unescape(line.substr(0, first_tab));
      value = ParseValue(line.substr(first_tab + 1, second_tab - first_tab - 1),
                         line.substr(second_tab + 1));
    }
    // A line with fewer than two tabs leaves both unset and is counted here too.
    if (!key || !value) {
      ++skipped;
      continue;
    }
    values.insert_or_assign(std::move(*key), std::move(*value));
  }
  if (skipped_lines)
    *skipped_lines = skipped;
  return values;
}

}  // namespace host::internal
