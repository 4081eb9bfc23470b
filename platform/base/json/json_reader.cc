#include "platform/base/json/json_reader.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/check.h"

namespace base {

namespace {

using Json = nlohmann::json;

// Hands the input to the parser byte by byte and records how far it has read,
// so errors the builder finds can be placed like the parser's own. Bytes at
// the positions in `skips` (ascending) are stepped over unseen.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char** furthest, const std::vector<const char*>* skips)
      : at_(at), furthest_(furthest), skips_(skips) {}

  const char& operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    if (next_skip_ < skips_->size() && at_ == (*skips_)[next_skip_]) {
      ++at_;
      ++next_skip_;
    }
    *furthest_ = at_;
    return *this;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** furthest_;
  const std::vector<const char*>* skips_;
  size_t next_skip_ = 0;
};

// The commas outside strings that directly follow a value and precede, after
// white space only, a closing bracket or brace. A comma after "[", "{", ":"
// or another comma is left for the parser to refuse.
std::vector<const char*> FindTrailingCommas(std::string_view json) {
  std::vector<const char*> commas;
  const char* pending = nullptr;
  char last = 0;  // The last byte outside white space and string contents.
  bool in_string = false;
  bool escaped = false;
  for (const char& c : json) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
      continue;
    if (pending && (c == ']' || c == '}'))
      commas.push_back(pending);
    pending = nullptr;
    if (c == ',' && last != 0 && last != ',' && last != '[' && last != '{' && last != ':')
      pending = &c;
    in_string = c == '"';
    last = c;
  }
  return commas;
}

template <typename T>
Value NarrowestInteger(T value) {
  if (std::in_range<int32_t>(value))
    return Value(static_cast<int32_t>(value));
  if (std::in_range<uint32_t>(value))
    return Value(static_cast<uint32_t>(value));
  if (std::in_range<int64_t>(value))
    return Value(static_cast<int64_t>(value));
  return Value(static_cast<uint64_t>(value));
}

// Builds the Value straight from the parser's events. Containers under
// construction live on an explicit stack, so depth costs no recursion.
class ValueBuilder {
 public:
  ValueBuilder(size_t max_depth,
               const char* begin,
               const char* const* furthest,
               const std::vector<const char*>* skips)
      : max_depth_(max_depth), begin_(begin), furthest_(furthest), skips_(skips) {}

  // Parser events; returning false stops the parse.
  bool null() { return Add(Value()); }
  bool boolean(bool value) { return Add(Value(value)); }
  bool number_integer(Json::number_integer_t value) { return Add(NarrowestInteger(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return Add(NarrowestInteger(value)); }
  bool number_float(Json::number_float_t value, const std::string& /*literal*/) {
    // The parser turns an overflowing literal into infinity, which no JSON
    // text can express; refuse it so every Value read can be written back.
    if (!std::isfinite(value))
      return Fail("number out of range");
    return Add(Value(value));
  }
  bool string(std::string& value) { return Add(Value(std::move(value))); }
  bool binary(Json::binary_t& /*value*/) { return Fail("binary value"); }
  bool start_object(size_t /*elements*/) { return Open(/*is_dict=*/true); }
  bool key(std::string& key) {
    stack_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t /*elements*/) { return Open(/*is_dict=*/false); }
  bool end_array() { return Close(); }
  bool parse_error(size_t position, const std::string& /*last_token*/,
                   const Json::exception& error) {
    // what() reads "[json.exception...] parse error at line L, column C: <cause>";
    // keep the cause, the place is reported on its own.
    std::string_view what = error.what();
    const size_t colon = what.find(": ");
    if (colon != std::string_view::npos)
      what.remove_prefix(colon + 2);
    // The parser counts the bytes it was handed; add back those skipped.
    for (const char* skip : *skips_) {
      if (static_cast<size_t>(skip - begin_) < position)
        ++position;
    }
    return Fail(std::string(what), position);
  }

  std::optional<Value> TakeResult() { return std::move(result_); }
  const std::string& error() const { return error_; }
  size_t error_position() const { return error_position_; }

 private:
  struct Frame {
    bool is_dict;
    Value::List items;
    std::vector<Value::Dict::Entry> members;  // In input order.
    std::string key;                          // Awaiting its value.
  };

  bool Add(Value value) {
    if (stack_.empty()) {
      result_ = std::move(value);
      return true;
    }
    Frame& frame = stack_.back();
    if (frame.is_dict) {
      frame.members.emplace_back(std::move(frame.key), std::move(value));
    } else {
      frame.items.Append(std::move(value));
    }
    return true;
  }

  bool Open(bool is_dict) {
    if (stack_.size() >= max_depth_)
      return Fail("nesting deeper than " + std::to_string(max_depth_));
    stack_.push_back(Frame{is_dict, {}, {}, {}});
    return true;
  }

  bool Close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (!frame.is_dict)
      return Add(Value(std::move(frame.items)));
    return Add(Value(BuildDict(std::move(frame.members))));
  }

  // Sorting first keeps building linear in the member count; of equal keys the
  // stable sort leaves the last one read at the end of its run, and it wins.
  static Value::Dict BuildDict(std::vector<Value::Dict::Entry> members) {
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Value::Dict dict;
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].first == members[i].first)
        continue;
      dict.Set(members[i].first, std::move(members[i].second));
    }
    return dict;
  }

  bool Fail(std::string message) {
    return Fail(std::move(message), static_cast<size_t>(*furthest_ - begin_));
  }
  bool Fail(std::string message, size_t position) {
    error_ = std::move(message);
    error_position_ = position;
    return false;
  }

  const size_t max_depth_;
  const char* const begin_;
  const char* const* const furthest_;
  const std::vector<const char*>* const skips_;
  std::vector<Frame> stack_;
  std::optional<Value> result_;
  std::string error_;
  size_t error_position_ = 0;
};

// `consumed` counts the bytes read when the error was found, the offending one
// included; line and column are those of that byte.
void Locate(std::string_view json, size_t consumed, JSONReader::ValueWithError* result) {
  const size_t at = std::min(consumed == 0 ? 0 : consumed - 1, json.size());
  const std::string_view before = json.substr(0, at);
  const size_t newline = before.rfind('\n');
  const size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  result->error_line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  result->error_column = static_cast<int>(at - line_start) + 1;
}

}  // namespace

// static
std::optional<Value> JSONReader::Read(std::string_view json, int options,
                                      size_t max_depth) {
  return ReadAndReturnValueWithError(json, options, max_depth).value;
}

// static
JSONReader::ValueWithError JSONReader::ReadAndReturnValueWithError(
    std::string_view json, int options, size_t max_depth) {
  CHECK((options & ~JSON_ALLOW_TRAILING_COMMAS) == 0);
  // The parser takes a NUL byte for the end of the input. NUL is not
  // whitespace, and inside a string it is a raw control character: wherever
  // it stands the text is bad. Text before it is parsed first, so that an
  // earlier error is the one reported.
  const size_t nul = json.find('\0');
  const std::string_view text = json.substr(0, nul);
  const std::vector<const char*> skips = (options & JSON_ALLOW_TRAILING_COMMAS)
                                             ? FindTrailingCommas(text)
                                             : std::vector<const char*>();
  const char* begin = text.data();
  const char* furthest = begin;
  ValueBuilder builder(max_depth, begin, &furthest, &skips);
  ValueWithError result;
  const bool parsed =
      Json::sax_parse(TrackingIterator(begin, &furthest, &skips),
                      TrackingIterator(begin + text.size(), &furthest, &skips), &builder);
  // An error at the end of the text (such as "unexpected end of input") is
  // the NUL's.
  if (nul != std::string_view::npos && (parsed || builder.error_position() > nul)) {
    result.error_message = "NUL byte in the input";
    Locate(json, nul + 1, &result);
    return result;
  }
  if (parsed) {
    result.value = builder.TakeResult();
    return result;
  }
  result.error_message = builder.error();
  Locate(json, builder.error_position(), &result);
  return result;
}

}  // namespace base
