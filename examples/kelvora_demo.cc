// A tour of the SDK runtime: the library start-up, named threads with task
// loops, a posted task and a delayed one. Later releases grow this into the
// services' showcase.
#include <cstdio>
#include <string>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/base/threading/thread.h"
#include "tamrel_base/init/sdk_version.h"
#include "tamrel_base/init/tamrel_base_init.h"
#include "tamrel_base/log_setting/log_setting.h"

namespace {

void Report(const char* what, base::TimeTicks start) {
  std::printf("  %-28s on thread \"%s\" (tid %d) after %.1f ms\n", what,
              base::PlatformThread::GetName().c_str(), base::PlatformThread::CurrentId(),
              (base::TimeTicks::Now() - start).InMillisecondsF());
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("Kelvora SDK runtime demo, version %s\n", tamrel::SdkVersionString().c_str());

  tamrel::TamrelBaseConfig config;
  config.argc = argc;
  config.argv = argv;
  tamrel::InitializeTamrelBase(config);
  const std::string log_dir = tamrel::LogSetting::GetInstance()->GetLogPath();
  if (!log_dir.empty())
    std::printf("library initialised; log files go to %s\n", log_dir.c_str());
  else
    std::printf("library initialised; no log folder is available\n");

  const base::TimeTicks start = base::TimeTicks::Now();

  base::Thread worker("tamrel_main");
  base::Thread io("tamrel_common");
  base::Thread::Options io_options;
  io_options.message_pump_type = base::MessagePumpType::IO;
  if (!worker.Start() || !io.StartWithOptions(std::move(io_options))) {
    std::fprintf(stderr, "could not start the runtime threads\n");
    return 1;
  }
  std::printf("started threads \"%s\" and \"%s\" (IO pump)\n", worker.thread_name().c_str(),
              io.thread_name().c_str());

  base::WaitableEvent delayed_done;
  worker.task_runner()->PostTask(FROM_HERE, base::BindOnce(&Report, "posted task ran", start));
  worker.task_runner()->PostDelayedTask(
      FROM_HERE,
      base::BindOnce(
          [](base::TimeTicks start, base::WaitableEvent* done) {
            Report("delayed task (100 ms) ran", start);
            done->Signal();
          },
          start, &delayed_done),
      base::TimeDelta::FromMilliseconds(100));
  io.task_runner()->PostTask(FROM_HERE, base::BindOnce(&Report, "IO thread task ran", start));

  delayed_done.Wait();
  worker.Stop();
  io.Stop();
  std::printf("stopped both threads after %.1f ms\n",
              (base::TimeTicks::Now() - start).InMillisecondsF());
  return 0;
}
