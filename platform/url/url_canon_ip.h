// Text forms of IP address literals: strict parsing, and the RFC 5952 output
// form. Pure functions, safe on any thread.
#ifndef PLATFORM_URL_URL_CANON_IP_H_
#define PLATFORM_URL_URL_CANON_IP_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace url {

// Dotted decimal only: four parts of 0-255 without leading zeros, so that
// "010.1.1.1" can't mean octal to one reader and decimal to another. False
// leaves `address` unspecified.
bool IPv4AddressToNumber(std::string_view text, std::span<uint8_t, 4> address);

// The RFC 4291 §2.2 forms, without brackets or zone index: eight groups of 1-4
// hex digits, one "::" for one or more zero groups, and a dotted quad in place
// of the last two groups. False leaves `address` unspecified.
bool IPv6AddressToNumber(std::string_view text, std::span<uint8_t, 16> address);

std::string IPv4AddressToString(std::span<const uint8_t, 4> address);

// RFC 5952 §4: lower-case hex without leading zeros, "::" for the longest run
// of two or more zero groups (the first of equal runs). IPv4-mapped addresses
// (::ffff:0:0/96) end in dotted decimal, as §5 recommends: "::ffff:192.0.2.1".
std::string IPv6AddressToString(std::span<const uint8_t, 16> address);

}  // namespace url

#endif  // PLATFORM_URL_URL_CANON_IP_H_
