/*
 * Parses the text of /proc files and os-release by slicing string_views. NextLine peels off lines,
 * SplitFields cuts a line at spaces and tabs, and ParseUnsigned accepts only a whole field, so
 * stray characters give nullopt rather than a partial number. Both route checks go through
 * IsDefaultRoute, which needs zero destination and prefix, the up flag, no reject flag and an
 * interface other than "lo".
 */
#include "platform/host/proc_parsers.h"

#include <charconv>
#include <vector>

namespace host::internal {

namespace {

constexpr uint64_t kRouteUp = 0x0001;      // RTF_UP
constexpr uint64_t kRouteReject = 0x0200;  // RTF_REJECT: an unreachable route

// Takes the next line off `text`; false at the end.
bool NextLine(std::string_view* text, std::string_view* line) {
  if (text->empty())
    return false;
  const size_t newline = text->find('\n');
  *line = text->substr(0, newline);
  // Without a newline the rest is the last line and text empties; "a\n" gives one line, not a
  // trailing empty one, while "a\n\nb" gives an empty middle line.
  text->remove_prefix(newline == std::string_view::npos ? text->size() : newline + 1);
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Runs of blanks collapse and edge blanks add no empty field: " a\t b " gives {"a", "b"}.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i]))
      ++i;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i]))
      ++i;
    if (i > start)
      fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

std::optional<uint64_t> ParseUnsigned(std::string_view text, int base = 10) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value, base);
  // Overflow, a sign or a suffix fails: "12kB" stops at 'k', so ptr is not end.
  if (text.empty() || result.ec != std::errc() || result.ptr != end)
    return std::nullopt;
  return value;
}

bool IsDefaultRoute(std::string_view iface,
                    std::string_view flags_text,
                    std::optional<uint64_t> destination,
                    std::optional<uint64_t> prefix) {
  const std::optional<uint64_t> flags = ParseUnsigned(flags_text, 16);
  // A nullopt destination or prefix compares unequal to 0u, so an unparsable field rejects the
  // route.
  return iface != "lo" && destination == 0u && prefix == 0u && flags && (*flags & kRouteUp) &&
         !(*flags & kRouteReject);
}

bool IsAllZeroHex(std::string_view text) {
  // Empty text would pass find_first_not_of, so it is excluded.
  return !text.empty() && text.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

std::optional<HostCpuTicks> ParseHostCpuTicks(std::string_view proc_stat) {
  std::string_view line;
  if (!NextLine(&proc_stat, &line))
    return std::nullopt;
  const std::vector<std::string_view> fields = SplitFields(line);
  // The first line must be exactly "cpu" plus eight counters; further columns are ignored and
  // per-CPU lines are never read.
  if (fields.size() < 9 || fields[0] != "cpu")
    return std::nullopt;
  uint64_t values[8];
  for (size_t i = 0; i < 8; ++i) {
    const std::optional<uint64_t> value = ParseUnsigned(fields[i + 1]);
    if (!value)
      return std::nullopt;
    values[i] = *value;
  }
  return HostCpuTicks{values[0], values[1], values[2], values[3],
                      values[4], values[5], values[6], values[7]};
}

std::optional<uint64_t> ParseStatCpuTicks(std::string_view stat) {
  // The command name may hold spaces and parentheses; it ends at the last ')'.
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos)
    return std::nullopt;
  // Cutting after the last ')' makes fields[0] the state, field 3, even for a name like "a) b".
  const std::vector<std::string_view> fields = SplitFields(stat.substr(name_end + 1));
  // Fields from the state (field 3): utime is field 14, stime field 15.
  constexpr size_t kUtime = 14 - 3;
  constexpr size_t kStime = 15 - 3;
  // Needs at least 13 fields after the name.
  if (fields.size() <= kStime)
    return std::nullopt;
  const std::optional<uint64_t> utime = ParseUnsigned(fields[kUtime]);
  const std::optional<uint64_t> stime = ParseUnsigned(fields[kStime]);
  uint64_t sum = 0;
  // A sum that would wrap gives nullopt instead.
  if (!utime || !stime || __builtin_add_overflow(*utime, *stime, &sum))
    return std::nullopt;
  return sum;
}

std::optional<uint64_t> ParseKeyedNumber(std::string_view text, std::string_view key) {
  std::string_view line;
  while (NextLine(&text, &line)) {
    // The key must be followed directly by ':', so key "Vm" skips "VmRSS:".
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') {
      continue;
    }
    const std::vector<std::string_view> fields = SplitFields(line.substr(key.size() + 1));
    // "VmRSS:   1234 kB" gives fields {"1234", "kB"}, so 1234. The first matching line decides,
    // even when its value fails to parse.
    return fields.empty() ? std::nullopt : ParseUnsigned(fields[0]);
  }
  return std::nullopt;
}

bool HasIpv4DefaultRoute(std::string_view proc_net_route) {
  std::string_view line;
  while (NextLine(&proc_net_route, &line)) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    const std::vector<std::string_view> fields = SplitFields(line);
    // Fields 1, 3 and 7 are destination, flags and mask; the header line fails because
    // "Destination" is not hex.
    if (fields.size() >= 8 && IsDefaultRoute(fields[0], fields[3], ParseUnsigned(fields[1], 16),
                                             ParseUnsigned(fields[7], 16))) {
      return true;
    }
  }
  return false;
}

bool HasIpv6DefaultRoute(std::string_view proc_net_ipv6_route) {
  std::string_view line;
  while (NextLine(&proc_net_ipv6_route, &line)) {
    // dest dest_len src src_len next_hop metric refcnt use flags iface
    const std::vector<std::string_view> fields = SplitFields(line);
    // The destination is checked here as 32 zero digits, so 0 is passed for it; the prefix length
    // is parsed as hex.
    if (fields.size() >= 10 && fields[0].size() == 32 && IsAllZeroHex(fields[0]) &&
        IsDefaultRoute(fields[9], fields[8], 0, ParseUnsigned(fields[1], 16))) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> ParseOsReleaseValue(std::string_view text, std::string_view name) {
  std::string_view line;
  while (NextLine(&text, &line)) {
    if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
        line[name.size()] != '=') {
      continue;
    }
    std::string_view value = line.substr(name.size() + 1);
    // A value without an opening quote is returned verbatim: "ID=" gives "".
    if (value.empty() || (value.front() != '"' && value.front() != '\''))
      return std::string(value);
    const char quote = value.front();
    // A lone or unmatched quote, as in NAME="x, gives nullopt.
    if (value.size() < 2 || value.back() != quote)
      return std::nullopt;
    value = value.substr(1, value.size() - 2);
    // Single quotes allow no escapes.
    if (quote == '\'')
      return std::string(value);
    // Double quotes allow shell escapes of $ " \ and `.
    std::string unquoted;
    for (size_t i = 0; i < value.size(); ++i) {
      // A backslash keeps the next character literally, so a\"b gives a"b; a final backslash has
      // no next character and stays.
      if (value[i] == '\\' && i + 1 < value.size())
        ++i;
      unquoted += value[i];
    }
    return unquoted;
  }
  // The first line with the name decides; without one the result is nullopt.
  return std::nullopt;
}

}  // namespace host::internal
