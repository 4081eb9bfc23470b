// Process-wide facts about the machine, the process and the host application.
//
// Every getter is safe from any thread. Values that change are cached briefly
// (CPU 1.5 s, memory 2 s, network 1.5 s) so frequent callers stay cheap;
// values that can't change are computed once.
#ifndef TAMREL_BASE_SYSTEM_SYSTEM_INFO_H_
#define TAMREL_BASE_SYSTEM_SYSTEM_INFO_H_

#include <cstdint>
#include <string>

#include "platform/base/callback.h"

namespace tamrel {

// Fractions in 0..1: the whole machine, and this process over all CPUs.
struct CpuUsage {
  float system = 0.0f;
  float process = 0.0f;
};

class SystemInfo {
 public:
  static constexpr uint32_t kThreadCountUnknown = 0xFFFFFFFF;
  static constexpr char kDeviceInfoSuite[] = "qk.tableName.DeviceInfo";
  static constexpr char kDeviceUuidKey[] = "DEVICE_INFO_UUID_KEY";

  static CpuUsage GetCpuUsage();
  static uint32_t GetAppMemoryUsageMb();
  static uint32_t GetSystemMemoryTotalMb();
  static uint32_t GetSystemMemoryUsedMb();
  // kThreadCountUnknown when it can't be read.
  static uint32_t GetThreadCount();
  // 1 when the network is reachable, else 0.
  static uint32_t GetNetworkType();
  // 0 not determined, 1 restricted or denied, 2 authorised: the system's
  // authorisation (platform/host/microphone_authorization.h); always 2 where
  // the system has no authorisation request.
  static uint32_t GetMicrophonePermission();
  // Linux asks nobody: the host (or a test) states the permission here.
  static void SetMicrophonePermission(uint32_t permission);
  // Asks the system (granted at once where it has no such request) and runs
  // `callback` with the answer on the calling thread's task runner, never
  // inline. The caller must run on a thread with a task runner.
  static void RequestMicrophonePermission(base::OnceCallback<void(bool)> callback);
  static std::string GetDeviceModel();
  // Upper-case 8-4-4-4-12 text, kept in the device-info defaults suite so
  // later processes find the same one.
  static std::string GetDeviceUuid();
  // "major.minor.patch" of the kernel.
  static std::string GetOsVersion();
  static std::string GetAppName();
  static std::string GetBundleId();
  static std::string GetAppVersion();
  static std::string GetPlatformName();
  static int32_t GetPlatformCode();
  // 0 foreground, 1 background. Linux has no application life cycle: the
  // host (or a test) states it here; foreground until then.
  static uint32_t GetAppState();
  static void SetAppState(uint32_t state);
  static void Init() {}
  static void Initialize() {}
};

}  // namespace tamrel

#endif  // TAMREL_BASE_SYSTEM_SYSTEM_INFO_H_
