#include "tamrel_base/crash_report/crash_report.h"

#include <atomic>

#include "tamrel_base/config_center/config_center.h"
#include "tamrel_base/config_center/config_keys.h"

namespace tamrel {

namespace {

std::atomic<const CrashReport*> g_reporter{nullptr};

bool ReadEnabled() {
  const ConfigValue<int64_t> enabled =
      ConfigCenter::GetInstance()->GetInt(kConfigKeyCrashReportEnabled, true, 1);
  return enabled.value.value_or(1) != 0;
}

}  // namespace

CrashReport::CrashReport() : enabled_(ReadEnabled()) {}

// static
void CrashReport::Start() {
  // Made once; never destroyed, so handlers installed later may rely on it.
  static const CrashReport* const reporter = new CrashReport();
  g_reporter.store(reporter, std::memory_order_release);
}

// static
bool CrashReport::IsEnabled() {
  const CrashReport* reporter = g_reporter.load(std::memory_order_acquire);
  return reporter && reporter->enabled_;
}

}  // namespace tamrel
