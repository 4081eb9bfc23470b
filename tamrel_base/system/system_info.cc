/*
 * Answers host queries through host:: probes, keeping each answer's shared state in a
 * function-local static that is allocated once and never freed. CPU usage and network reachability
 * are recomputed at most every 1.5 s, and memory figures when their interval limiter allows;
 * meanwhile callers get the last result. Identity strings are computed once per process.
 * Microphone calls pass through to the host, and the app state is an atomic that callers set and
 * read.
 */
#include "tamrel_base/system/system_info.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <mutex>

#include "platform/base/bind.h"
#include "platform/base/rand_util.h"
#include "platform/base/time/time.h"
#include "platform/host/app_identity.h"
#include "platform/host/microphone_authorization.h"
#include "platform/host/system_probes.h"
#include "platform/host/user_defaults.h"
#include "tamrel_base/logger/interval_limiter.h"
#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/task_runner_holder.h"

namespace tamrel {

namespace {

constexpr int64_t kCpuSampleIntervalUs = 1500000;
constexpr int64_t kNetworkCacheUs = 1500000;
constexpr int kMemoryRefreshMs = 2000;

int64_t NowUs() {
  return base::TimeTicks::Now().ToInternalValue();
}

bool ElapsedAtLeast(int64_t now, int64_t last, int64_t interval) {
  // last + interval saturates, so a sample in the far future stays cached.
  const int64_t due = last > std::numeric_limits<int64_t>::max() - interval
                          ? std::numeric_limits<int64_t>::max()
                          : last + interval;
  return now >= due;
}

// Keeps the previous tick counters so that each sample measures the interval since the last one.
struct CpuSampler {
  std::mutex mutex;
  host::HostCpuTicks previous_host;
  uint64_t previous_process_ticks = 0;
  int64_t last_sample_us = 0;  // 0: never sampled
  CpuUsage cached;
};

CpuSampler& Sampler() {
  // Allocated with new and never deleted, so it is never destroyed at exit.
  static CpuSampler* sampler = new CpuSampler;
  return *sampler;
}

struct MemoryCache {
  std::mutex mutex;
  IntervalLimiter app_limiter{kMemoryRefreshMs};
  IntervalLimiter system_limiter{kMemoryRefreshMs};
  // Kept in KiB; GetAppMemoryUsageMb shifts it down to MiB.
  uint32_t app_kib = 0;
  uint32_t total_mb = 0;
  uint32_t used_mb = 0;
};

MemoryCache& Memory() {
  static MemoryCache* memory = new MemoryCache;
  return *memory;
}

void RefreshSystemMemoryLocked(MemoryCache& memory) {
  // Both system getters share this limiter, so a call to either refreshes both figures.
  if (!memory.system_limiter.Check())
    return;
  const std::optional<host::SystemMemory> figures = host::ReadSystemMemory();
  if (!figures) {
    // A failed read leaves total_mb at its last value and reports used as 0.
    memory.used_mb = 0;
    return;
  }
  memory.total_mb = static_cast<uint32_t>(figures->total_bytes >> 20);
  const uint64_t available_mb = figures->available_bytes >> 20;
  // Used is total minus available in MiB, so 16384 total and 6144 available give 10240. More
  // available than total gives 0.
  memory.used_mb =
      available_mb > memory.total_mb ? 0 : static_cast<uint32_t>(memory.total_mb - available_mb);
}

// Only SetAppState and GetAppState touch it; its values carry no meaning here.
std::atomic<uint32_t> g_app_state{0};

// Computes a string once; later calls return copies.
template <typename Compute>
std::string Once(std::once_flag& flag, std::string& value, Compute compute) {
  // Threads arriving during the first computation wait for it, and each caller gets its own copy.
  std::call_once(flag, [&] { value = compute(); });
  return value;
}

std::string NewUuid() {
  uint8_t bytes[16];
  base::RandBytes(bytes, sizeof(bytes));
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // 36 characters of uppercase hex in 8-4-4-4-12 groups, plus the terminator.
  char text[37];
  std::snprintf(text, sizeof(text),
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace

CpuUsage SystemInfo::GetCpuUsage() {
  CpuSampler& sampler = Sampler();
  const int64_t now = NowUs();
  host::HostCpuTicks previous_host;
  uint64_t previous_process = 0;
  int64_t previous_sample_us = 0;
  {
    std::lock_guard<std::mutex> lock(sampler.mutex);
    // A call less than 1.5 s after the last sample returns the cache.
    if (sampler.last_sample_us != 0 &&
        !ElapsedAtLeast(now, sampler.last_sample_us, kCpuSampleIntervalUs)) {
      return sampler.cached;
    }
    previous_sample_us = sampler.last_sample_us;
    // Claiming the slot before sampling makes concurrent callers within the next 1.5 s take the
    // cache instead of sampling too.
    sampler.last_sample_us = now;
    previous_host = sampler.previous_host;
    previous_process = sampler.previous_process_ticks;
  }

  // The sample is taken outside the lock; callers meanwhile get the cache.
  CpuUsage usage;
  const std::optional<host::HostCpuTicks> host_ticks = host::ReadHostCpuTicks();
  if (host_ticks) {
    // Busy is the growth of user, system and nice ticks since the last sample, and total adds the
    // idle growth: 30 busy and 70 idle ticks give 0.3.
    const uint64_t busy = (host_ticks->user - previous_host.user) +
                          (host_ticks->system - previous_host.system) +
                          (host_ticks->nice - previous_host.nice);
    const uint64_t total = busy + (host_ticks->idle - previous_host.idle);
    // If no ticks elapsed, the result is 0 rather than a division by zero.
    usage.system = total == 0 ? 0.0f : static_cast<float>(busy) / static_cast<float>(total);
  }
  const std::optional<uint64_t> process_ticks = host::ReadProcessCpuTicks();
  const std::optional<int64_t> ticks_per_second = host::ClockTicksPerSecond();
  const int cpus = host::ProcessorCount().value_or(1);
  // The first sample has no previous time, so process usage is computed only from the second
  // sample on.
  if (process_ticks && ticks_per_second && previous_sample_us != 0 && now > previous_sample_us) {
    const double busy_seconds =
        static_cast<double>(*process_ticks - previous_process) / static_cast<double>(*ticks_per_second);
    const double wall_seconds = static_cast<double>(now - previous_sample_us) / 1e6;
    // Process CPU seconds per wall second, spread over the processors. For example, 150 ticks at
    // 100 per second over 1.5 s on 4 processors gives 1.5 / 1.5 / 4 = 0.25. A missing processor
    // count is taken as 1.
    usage.process = static_cast<float>(busy_seconds / wall_seconds / (cpus > 0 ? cpus : 1));
  }

  std::lock_guard<std::mutex> lock(sampler.mutex);
  // A failed read leaves the previous counters in place.
  if (host_ticks)
    sampler.previous_host = *host_ticks;
  if (process_ticks)
    sampler.previous_process_ticks = *process_ticks;
  sampler.cached = usage;
  return usage;
}

uint32_t SystemInfo::GetAppMemoryUsageMb() {
  MemoryCache& memory = Memory();
  std::lock_guard<std::mutex> lock(memory.mutex);
  if (memory.app_limiter.Check()) {
    const std::optional<uint64_t> footprint = host::ReadResidentMemoryBytes();
    // Resident bytes are stored in KiB, and a failed read stores 0. For example, 314572800 bytes
    // becomes 307200 KiB and is returned as 300 MiB.
    memory.app_kib = footprint ? static_cast<uint32_t>(*footprint >> 10) : 0;
  }
  return memory.app_kib >> 10;
}

uint32_t SystemInfo::GetSystemMemoryTotalMb() {
  MemoryCache& memory = Memory();
  std::lock_guard<std::mutex> lock(memory.mutex);
  RefreshSystemMemoryLocked(memory);
  return memory.total_mb;
}

uint32_t SystemInfo::GetSystemMemoryUsedMb() {
  MemoryCache& memory = Memory();
  std::lock_guard<std::mutex> lock(memory.mutex);
  RefreshSystemMemoryLocked(memory);
  return memory.used_mb;
}

uint32_t SystemInfo::GetThreadCount() {
  const std::optional<int> count = host::ReadThreadCount();
  // A missing or negative count logs a warning and returns kThreadCountUnknown.
  if (!count || *count < 0) {
    LogPrintOnChange(LOG_WARNING, __FILE__, __LINE__, "Error getting thread count: %s",
                     "/proc/self/status unreadable");
    return kThreadCountUnknown;
  }
  return static_cast<uint32_t>(*count);
}

uint32_t SystemInfo::GetNetworkType() {
  static std::mutex* mutex = new std::mutex;
  static uint32_t cached = 0;
  static int64_t evaluated_us = 0;  // 0: never
  const int64_t now = NowUs();
  {
    std::lock_guard<std::mutex> lock(*mutex);
    // Uses the same 1.5 s cache as CPU usage; 0 in evaluated_us means reachability was never
    // checked.
    if (evaluated_us != 0 && !ElapsedAtLeast(now, evaluated_us, kNetworkCacheUs))
      return cached;
  }
  // Probed outside the lock, so two callers after expiry may both probe, and the last to finish
  // sets the cache. The result is 1 for reachable, 0 otherwise.
  const uint32_t reachable = host::IsNetworkReachable() ? 1 : 0;
  std::lock_guard<std::mutex> lock(*mutex);
  cached = reachable;
  evaluated_us = now;
  return reachable;
}

uint32_t SystemInfo::GetMicrophonePermission() {
  // A system without the request grants access without asking.
  if (!host::HasMicrophoneAuthorizationRequest())
    return host::kMicrophoneAuthorized;
  return host::MicrophoneAuthorizationStatus();
}

void SystemInfo::SetMicrophonePermission(uint32_t permission) {
  host::SetMicrophoneAuthorizationStatus(permission);
}

void SystemInfo::RequestMicrophonePermission(base::OnceCallback<void(bool)> callback) {
  // Captured now, so the answer is always posted back to the asking thread and never runs inline.
  base::scoped_refptr<base::SingleThreadTaskRunner> runner = CurrentThreadTaskRunner();
  if (!host::HasMicrophoneAuthorizationRequest()) {
    runner->PostTask(FROM_HERE, base::BindOnce(std::move(callback), true));
    return;
  }
  // The system answers on a thread of its own; the answer goes back to the
  // asking thread.
  host::RequestMicrophoneAuthorization(base::BindOnce(
      [](base::scoped_refptr<base::SingleThreadTaskRunner> runner,
         base::OnceCallback<void(bool)> callback, bool granted) {
        runner->PostTask(FROM_HERE, base::BindOnce(std::move(callback), granted));
      },
      std::move(runner), std::move(callback)));
}

std::string SystemInfo::GetDeviceModel() {
  static std::once_flag flag;
  static std::string* value = new std::string;
  return Once(flag, *value, [] { return host::DeviceModel(); });
}

std::string SystemInfo::GetDeviceUuid() {
  static std::once_flag flag;
  static std::string* value = new std::string;
  return Once(flag, *value, [] {
    std::shared_ptr<host::UserDefaults> suite = host::UserDefaults::Suite(kDeviceInfoSuite);
    // A missing key reads as empty. The UUID is then created and stored once, and later calls read
    // the stored value.
    std::string uuid = suite->StringForKey(kDeviceUuidKey).value_or("");
    if (uuid.empty()) {
      uuid = NewUuid();
      suite->SetString(kDeviceUuidKey, uuid);
    }
    return uuid;
  });
}

std::string SystemInfo::GetOsVersion() {
  static std::once_flag flag;
  static std::string* value = new std::string;
  return Once(flag, *value, [] {
    unsigned major = 0, minor = 0, patch = 0;
    if (const std::optional<host::OsVersion> version = host::ReadOsVersion())
      std::sscanf(version->kernel_release.c_str(), "%u.%u.%u", &major, &minor, &patch);
    char text[48];
    std::snprintf(text, sizeof(text), "%u.%u.%u", major, minor, patch);
    return std::string(text);
  });
}

std::string SystemInfo::GetAppName() {
  static std::once_flag flag;
  static std::string* value = new std::string;
  return Once(flag, *value, [] {
    const host::AppIdentity identity = host::AppIdentity::Get();
    // Takes the first non-empty value among the display name, the name and the bundle identifier.
    if (!identity.display_name.empty())
      return identity.display_name;
    if (!identity.name.empty())
      return identity.name;
    return identity.bundle_identifier;
  });
}

std::string SystemInfo::GetBundleId() {
  static std::once_flag flag;
  static std::string* value = new std::string;
  return Once(flag, *value, [] { return host::AppIdentity::Get().bundle_identifier; });
}

std::string SystemInfo::GetAppVersion() {
  static std::once_flag flag;
  static std::string* value = new std::string;
  return Once(flag, *value, [] { return host::AppIdentity::Get().short_version; });
}

std::string SystemInfo::GetPlatformName() {
  return "mac";
}

int32_t SystemInfo::GetPlatformCode() {
  return 12;
}

uint32_t SystemInfo::GetAppState() {
  return g_app_state.load();
}

void SystemInfo::SetAppState(uint32_t state) {
  g_app_state.store(state);
}

}  // namespace tamrel
