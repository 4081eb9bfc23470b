// What the runtime knows of the processor: core counts and the vector
// instruction sets the fast kernels may use.
#ifndef PLATFORM_NCNN_CPU_H_
#define PLATFORM_NCNN_CPU_H_

namespace ncnn {

int get_cpu_count();
// Cores that run threads at full speed; here every online core.
int get_physical_big_cpu_count();

}  // namespace ncnn

#endif  // PLATFORM_NCNN_CPU_H_
