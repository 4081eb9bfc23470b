#include "platform/ncnn/cpu.h"

#include <unistd.h>

namespace ncnn {

int get_cpu_count() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? (int)n : 1;
}

int get_physical_big_cpu_count() { return get_cpu_count(); }

}  // namespace ncnn
