// Figures about this process and the machine, read from /proc, /sys and
// /etc/os-release on each call. Safe from any thread. Content that cannot be
// read or parsed gives nullopt (or false), never a guess.
#ifndef PLATFORM_HOST_SYSTEM_PROBES_H_
#define PLATFORM_HOST_SYSTEM_PROBES_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace host {

// Clock ticks (see ClockTicksPerSecond) the machine's CPUs spent in each state
// since boot, summed over CPUs: the first line of /proc/stat.
struct HostCpuTicks {
  uint64_t user = 0;
  uint64_t nice = 0;
  uint64_t system = 0;
  uint64_t idle = 0;
  uint64_t iowait = 0;
  uint64_t irq = 0;
  uint64_t softirq = 0;
  uint64_t steal = 0;
};
std::optional<HostCpuTicks> ReadHostCpuTicks();

// User plus system clock ticks of the whole process, or of one of its threads
// by kernel id (see CurrentThreadId in console.h).
std::optional<uint64_t> ReadProcessCpuTicks();
std::optional<uint64_t> ReadThreadCpuTicks(pid_t thread_id);
std::optional<int64_t> ClockTicksPerSecond();

// The process's resident memory (VmRSS), in bytes: its physical footprint.
std::optional<uint64_t> ReadResidentMemoryBytes();

struct SystemMemory {
  uint64_t total_bytes = 0;      // MemTotal
  uint64_t available_bytes = 0;  // MemAvailable
};
std::optional<SystemMemory> ReadSystemMemory();

// Threads of this process, as /proc/self/status counts them.
std::optional<int> ReadThreadCount();
// Processors online.
std::optional<int> ProcessorCount();

// True when the routing table has a usable default route, IPv4
// (/proc/net/route) or IPv6 (/proc/net/ipv6_route), through an interface other
// than loopback. A link that is up but routes nowhere does not count.
bool IsNetworkReachable();

// The DMI product name, or "Linux" where there is none.
std::string DeviceModel();

struct OsVersion {
  std::string kernel_release;  // uname's release, e.g. "6.1.0-18-amd64"
  std::string pretty_name;     // PRETTY_NAME of os-release; empty when absent
};
std::optional<OsVersion> ReadOsVersion();

}  // namespace host

#endif  // PLATFORM_HOST_SYSTEM_PROBES_H_
