// The one-time start-up of the base runtime. The service implementations
// call InitializeTamrelBase from their constructors; only the first call in
// the process does any work, under one process-wide lock, so every caller
// returns only after the runtime is fully started. Nothing undoes it, and
// later calls ignore their config. Safe from any thread, any number of times.
// The host may end the process at any moment afterwards, even while the
// runtime's threads still start or download: the crypto and HTTP libraries
// are started here without exit-time teardown (unless the host itself started
// OpenSSL earlier with its defaults, which keep its exit handler).
#ifndef TAMREL_BASE_INIT_TAMREL_BASE_INIT_H_
#define TAMREL_BASE_INIT_TAMREL_BASE_INIT_H_

#include <cstdint>
#include <string>

namespace tamrel {

struct TamrelBaseConfig {
  TamrelBaseConfig();

  // The command line of the base kit; argv may be null when argc is 0.
  int32_t argc;
  const char* const* argv;
  // Directory for log files; empty keeps the current one.
  std::string log_path;
};

void InitializeTamrelBase(const TamrelBaseConfig& config);

}  // namespace tamrel

#endif  // TAMREL_BASE_INIT_TAMREL_BASE_INIT_H_
