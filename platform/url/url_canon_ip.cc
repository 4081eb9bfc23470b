#include "platform/url/url_canon_ip.h"

#include <array>
#include <cstddef>

namespace url {

namespace {

constexpr size_t kGroups = 8;

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// One h16: 1 to 4 hex digits.
bool ParseHexGroup(std::string_view text, uint16_t* group) {
  if (text.empty() || text.size() > 4)
    return false;
  unsigned value = 0;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0)
      return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  *group = static_cast<uint16_t>(value);
  return true;
}

// Groups of one side of "::" (or of the whole text without one). Only the last
// piece of the address may be a dotted quad, worth two groups.
bool ParseGroups(std::string_view text, bool ends_address, std::array<uint16_t, kGroups>* groups,
                 size_t* count) {
  *count = 0;
  if (text.empty())
    return true;
  while (true) {
    const size_t colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    const bool last = colon == std::string_view::npos;
    if (last && ends_address && piece.find('.') != std::string_view::npos) {
      std::array<uint8_t, 4> v4;
      if (*count + 2 > kGroups || !IPv4AddressToNumber(piece, v4))
        return false;
      (*groups)[(*count)++] = static_cast<uint16_t>(v4[0] << 8 | v4[1]);
      (*groups)[(*count)++] = static_cast<uint16_t>(v4[2] << 8 | v4[3]);
      return true;
    }
    if (*count == kGroups || !ParseHexGroup(piece, &(*groups)[*count]))
      return false;
    ++*count;
    if (last)
      return true;
    text.remove_prefix(colon + 1);
  }
}

void AppendHexGroup(uint16_t group, std::string* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const int digit = (group >> shift) & 0xf;
    if (digit != 0 || started || shift == 0) {
      out->push_back(kDigits[digit]);
      started = true;
    }
  }
}

}  // namespace

bool IPv4AddressToNumber(std::string_view text, std::span<uint8_t, 4> address) {
  for (size_t part = 0; part < 4; ++part) {
    const size_t dot = text.find('.');
    if ((part < 3) == (dot == std::string_view::npos))
      return false;  // too few or too many parts
    const std::string_view digits = text.substr(0, dot);
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
      return false;
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9')
        return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255)
      return false;
    address[part] = static_cast<uint8_t>(value);
    if (part < 3)
      text.remove_prefix(dot + 1);
  }
  return true;
}

bool IPv6AddressToNumber(std::string_view text, std::span<uint8_t, 16> address) {
  std::array<uint16_t, kGroups> head{};
  std::array<uint16_t, kGroups> tail{};
  size_t head_count = 0;
  size_t tail_count = 0;
  const size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!ParseGroups(text, true, &head, &head_count) || head_count != kGroups)
      return false;
  } else {
    if (text.find("::", gap + 2) != std::string_view::npos)
      return false;
    if (!ParseGroups(text.substr(0, gap), false, &head, &head_count) ||
        !ParseGroups(text.substr(gap + 2), true, &tail, &tail_count) ||
        head_count + tail_count >= kGroups)  // "::" stands for at least one group
      return false;
  }
  std::array<uint16_t, kGroups> groups{};
  for (size_t i = 0; i < head_count; ++i)
    groups[i] = head[i];
  for (size_t i = 0; i < tail_count; ++i)
    groups[kGroups - tail_count + i] = tail[i];
  for (size_t i = 0; i < kGroups; ++i) {
    address[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    address[2 * i + 1] = static_cast<uint8_t>(groups[i]);
  }
  return true;
}

std::string IPv4AddressToString(std::span<const uint8_t, 4> address) {
  std::string out;
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0)
      out.push_back('.');
    out += std::to_string(address[i]);
  }
  return out;
}

std::string IPv6AddressToString(std::span<const uint8_t, 16> address) {
  std::array<uint16_t, kGroups> groups;
  for (size_t i = 0; i < kGroups; ++i)
    groups[i] = static_cast<uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);

  const bool ipv4_mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                           groups[4] == 0 && groups[5] == 0xffff;
  if (ipv4_mapped)
    return "::ffff:" + IPv4AddressToString(address.subspan<12, 4>());

  size_t best_start = kGroups;
  size_t best_len = 1;  // a single zero group is never shortened
  for (size_t i = 0; i < kGroups;) {
    size_t run = 0;
    while (i + run < kGroups && groups[i + run] == 0)
      ++run;
    if (run > best_len) {
      best_start = i;
      best_len = run;
    }
    i += run > 0 ? run : 1;
  }

  std::string out;
  for (size_t i = 0; i < kGroups; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':')
      out.push_back(':');
    AppendHexGroup(groups[i], &out);
  }
  return out;
}

}  // namespace url
