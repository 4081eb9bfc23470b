// What the runtime knows of the processor: core counts and the vector
// instruction sets the fast kernels may use.
#ifndef PLATFORM_NCNN_CPU_H_
#define PLATFORM_NCNN_CPU_H_

namespace ncnn {

int get_cpu_count();
// Cores that run threads at full speed; here every online core.
int get_physical_big_cpu_count();

// 1 where the processor and the system run the instructions (AVX2 and FMA
// together; AVX-512 Foundation), else 0; always 0 off x86-64. The fast
// kernels pick their vector form by these.
int cpu_support_x86_avx2_fma();
int cpu_support_x86_avx512();

}  // namespace ncnn

#endif  // PLATFORM_NCNN_CPU_H_
