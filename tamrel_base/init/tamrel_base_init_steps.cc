#include "tamrel_base/init/tamrel_base_init_steps.h"

#include "platform/base/command_line.h"
#include "tamrel_base/cdn_config/global_cdn_config.h"
#include "tamrel_base/cipher/crypto_thread_local_hooks.h"
#include "tamrel_base/crash_report/crash_report.h"
#include "tamrel_base/file/persist_storage.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/http/http_client.h"
#include "tamrel_base/log_setting/log_setting.h"
#include "tamrel_base/pts_generator.h"
#include "tamrel_base/system/system_info.h"

namespace tamrel {

namespace {

// The download URLs and key of the current environment go in at once: no
// other caller hands them over yet, and without them nothing is downloaded.
void InitializeGlobalCdnConfig() {
  GlobalCdnConfig::Initialize();
  GlobalCdnConfig::SetUrlsFromEnvironment();
}

void InitCommandLine(const TamrelBaseConfig& config) {
  // An empty command line rather than none when the host passes nothing.
  static const char* const kNoArguments[] = {nullptr};
  base::CommandLine::Init(config.argc, config.argv ? config.argv : kNoArguments);
}

void InitStorage(const TamrelBaseConfig&) {
  RegisterSdkPathProvider();
  PersistStorage::Initialize();
}

// Before logging starts, so that the first log file is made there.
void ApplyLogPath(const TamrelBaseConfig& config) {
  if (!config.log_path.empty())
    SetLogPath(config.log_path);
}

}  // namespace

TamrelBaseInitSteps DefaultTamrelBaseInitSteps() {
  return {
      // First, so that faults in the rest of the start-up are caught.
      {"CrashReport::Start", [](const TamrelBaseConfig&) { CrashReport::Start(); }},
      {"base::CommandLine::Init", &InitCommandLine},
      {"PersistStorage", &InitStorage},
      {"SetLogPath", &ApplyLogPath},
      {"InitializeLogging", [](const TamrelBaseConfig&) { InitializeLogging(); }},
      {"PtsGenerator::Initialize",
       [](const TamrelBaseConfig&) { PtsGenerator::GetInstance().Initialize(); }},
      {"InstallCryptoThreadLocalHooks",
       [](const TamrelBaseConfig&) { InstallCryptoThreadLocalHooks(); }},
      // Before the CDN configuration, whose digests and fetch are the first
      // uses of the crypto library and the HTTP client: starts both without
      // exit-time teardown, so the process may exit while they run.
      {"InitializeHttpModule", [](const TamrelBaseConfig&) { (void)InitializeHttpModule(); }},
      {"GlobalCdnConfig::Initialize", [](const TamrelBaseConfig&) { InitializeGlobalCdnConfig(); }},
      {"SystemInfo::Init", [](const TamrelBaseConfig&) { SystemInfo::Init(); }},
  };
}

}  // namespace tamrel
