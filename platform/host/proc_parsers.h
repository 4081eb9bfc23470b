// Parsers for the text of /proc files and os-release, kept apart from the
// reads so odd content can be tested. Pure functions: any input, including
// truncated or hostile text, gives a value or nullopt.
#ifndef PLATFORM_HOST_PROC_PARSERS_H_
#define PLATFORM_HOST_PROC_PARSERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/system_probes.h"

namespace host::internal {

// The "cpu" line of /proc/stat.
std::optional<HostCpuTicks> ParseHostCpuTicks(std::string_view proc_stat);

// utime + stime of a /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat line.
std::optional<uint64_t> ParseStatCpuTicks(std::string_view stat);

// The number after "<key>:" on its own line, as in /proc/<pid>/status and
// /proc/meminfo, unit not applied.
std::optional<uint64_t> ParseKeyedNumber(std::string_view text, std::string_view key);

// Whether a route table has an up, non-rejecting default route through an
// interface other than "lo".
bool HasIpv4DefaultRoute(std::string_view proc_net_route);
bool HasIpv6DefaultRoute(std::string_view proc_net_ipv6_route);

// A variable of an os-release file, unquoted.
std::optional<std::string> ParseOsReleaseValue(std::string_view text, std::string_view name);

}  // namespace host::internal

#endif  // PLATFORM_HOST_PROC_PARSERS_H_
