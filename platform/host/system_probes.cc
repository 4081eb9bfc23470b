/*
 * Reads process and machine figures from /proc, /sys, uname, sysconf and os-release on each call.
 * Every file read is bounded, and the text is handed to the internal parsers. A failed read or
 * parse becomes nullopt or false, or the fallback name in DeviceModel.
 */
#include "platform/host/system_probes.h"

#include <sys/utsname.h>
#include <unistd.h>

#include "platform/host/file_io.h"
#include "platform/host/proc_parsers.h"

namespace host {

namespace {

// Caps for status-like files and for the route tables.
constexpr size_t kMaxStatusBytes = 64 << 10;
constexpr size_t kMaxRouteBytes = 1 << 20;
constexpr uint64_t kBytesPerKilobyte = 1024;

std::optional<uint64_t> StatCpuTicks(const std::string& path) {
  const std::optional<std::string> stat = internal::ReadFirstLine(path);
  return stat ? internal::ParseStatCpuTicks(*stat) : std::nullopt;
}

// A "Key: <n> kB" figure of a /proc file, in bytes.
std::optional<uint64_t> KilobyteFigure(const std::string& text, std::string_view key) {
  const std::optional<uint64_t> kilobytes = internal::ParseKeyedNumber(text, key);
  uint64_t bytes = 0;
  // A kB figure whose product with 1024 does not fit 64 bits is refused. 5120 kB gives 5,242,880
  // bytes.
  if (!kilobytes || __builtin_mul_overflow(*kilobytes, kBytesPerKilobyte, &bytes))
    return std::nullopt;
  return bytes;
}

// sysconf gives -1 on error. Zero and values above INT32_MAX are refused too, so the cast below is
// exact.
std::optional<int> PositiveSysconf(int name) {
  const long value = sysconf(name);
  if (value <= 0 || value > INT32_MAX)
    return std::nullopt;
  return static_cast<int>(value);
}

// The end is trimmed first. For all-whitespace text find_last_not_of gives npos, so everything is
// erased and the second erase does nothing.
std::string TrimWhitespace(std::string text) {
  constexpr char kWhitespace[] = " \t\r\n";
  const size_t end = text.find_last_not_of(kWhitespace);
  text.erase(end == std::string::npos ? 0 : end + 1);
  text.erase(0, text.find_first_not_of(kWhitespace));
  return text;
}

}  // namespace

std::optional<HostCpuTicks> ReadHostCpuTicks() {
  const std::optional<std::string> stat = internal::ReadFirstLine("/proc/stat");
  return stat ? internal::ParseHostCpuTicks(*stat) : std::nullopt;
}

std::optional<uint64_t> ReadProcessCpuTicks() {
  return StatCpuTicks("/proc/self/stat");
}

std::optional<uint64_t> ReadThreadCpuTicks(pid_t thread_id) {
  // Zero and negative ids are refused before they are put into the path.
  if (thread_id <= 0)
    return std::nullopt;
  return StatCpuTicks("/proc/self/task/" + std::to_string(thread_id) + "/stat");
}

std::optional<int64_t> ClockTicksPerSecond() {
  return PositiveSysconf(_SC_CLK_TCK);
}

std::optional<uint64_t> ReadResidentMemoryBytes() {
  const std::optional<std::string> status =
      internal::ReadFileBounded("/proc/self/status", kMaxStatusBytes);
  return status ? KilobyteFigure(*status, "VmRSS") : std::nullopt;
}

std::optional<SystemMemory> ReadSystemMemory() {
  const std::optional<std::string> meminfo =
      internal::ReadFileBounded("/proc/meminfo", kMaxStatusBytes);
  if (!meminfo)
    return std::nullopt;
  const std::optional<uint64_t> total = KilobyteFigure(*meminfo, "MemTotal");
  const std::optional<uint64_t> available = KilobyteFigure(*meminfo, "MemAvailable");
  if (!total || !available)
    return std::nullopt;
  return SystemMemory{*total, *available};
}

std::optional<int> ReadThreadCount() {
  const std::optional<std::string> status =
      internal::ReadFileBounded("/proc/self/status", kMaxStatusBytes);
  const std::optional<uint64_t> threads =
      status ? internal::ParseKeyedNumber(*status, "Threads") : std::nullopt;
  // A count of zero, or one too large for an int, is refused.
  if (!threads || *threads == 0 || *threads > INT32_MAX)
    return std::nullopt;
  return static_cast<int>(*threads);
}

std::optional<int> ProcessorCount() {
  return PositiveSysconf(_SC_NPROCESSORS_ONLN);
}

// The IPv6 table is read only when the IPv4 one has no usable default, and an unreadable table
// counts as none.
bool IsNetworkReachable() {
  const std::optional<std::string> ipv4 =
      internal::ReadFileBounded("/proc/net/route", kMaxRouteBytes);
  if (ipv4 && internal::HasIpv4DefaultRoute(*ipv4))
    return true;
  const std::optional<std::string> ipv6 =
      internal::ReadFileBounded("/proc/net/ipv6_route", kMaxRouteBytes);
  return ipv6 && internal::HasIpv6DefaultRoute(*ipv6);
}

std::string DeviceModel() {
  // A missing or blank product_name falls back to "Linux".
  std::string model =
      TrimWhitespace(internal::ReadFirstLine("/sys/class/dmi/id/product_name").value_or(""));
  return model.empty() ? "Linux" : model;
}

std::optional<OsVersion> ReadOsVersion() {
  utsname names;
  if (uname(&names) != 0)
    return std::nullopt;
  OsVersion version;
  version.kernel_release = names.release;
  // os-release lives in /etc, or in /usr/lib on systems without it.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    const std::optional<std::string> text = internal::ReadFileBounded(path, kMaxStatusBytes);
    if (!text)
      continue;
    // The first readable file wins even without PRETTY_NAME. The name is then empty, and the
    // second path is not tried.
    version.pretty_name = internal::ParseOsReleaseValue(*text, "PRETTY_NAME").value_or("");
    break;
  }
  return version;
}

}  // namespace host
