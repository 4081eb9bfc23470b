// The vector units the processor offers the library's kernels. A kernel with
// an AVX2 form keeps its baseline form, which is the reference: both run the
// same operations in the same order (no fused multiply-add), so they give
// the same values (a NaN may come out with another sign), and tests hold
// every kernel to its baseline form to compare the two.
#ifndef SRC_COMMON_RUVO_CPU_H_
#define SRC_COMMON_RUVO_CPU_H_

// Whether kernels take their AVX2 form: the processor has AVX2 and tests
// have not asked for the baseline forms. Any thread.
bool RuvoCpu_UseAvx2(void);

// For tests: 1 holds every kernel to its baseline form until set back to 0.
void RuvoCpu_SetBaselineOnly(int on);

// Whether kernels with an AVX-512 form (which keep their AVX2 form, with the
// same bits) take it: the processor has AVX-512F and tests have asked for
// neither the baseline nor the AVX2 forms. Any thread.
bool RuvoCpu_UseAvx512(void);

// For tests: 1 holds every kernel to at most its AVX2 form until set back
// to 0.
void RuvoCpu_SetAvx2Only(int on);

// The attributes of a kernel's AVX2 form: compiled for AVX2 (without FMA),
// every call in it inlined so that its callees are compiled so too. Only on
// x86-64, where RUVO_CPU_AVX2_FORMS is defined.
#if defined(__x86_64__) && defined(__GNUC__)
#define RUVO_CPU_AVX2_FORMS 1
#define RUVO_CPU_AVX2_FORM __attribute__((target("avx2"), flatten))
#endif

// Calls nameAvx2(...) when RuvoCpu_UseAvx2, else name(...), the baseline
// form (inlined into the caller).
#if defined(RUVO_CPU_AVX2_FORMS)
#define RUVO_CPU_CALL_FORM(name, ...) \
  (RuvoCpu_UseAvx2() ? name##Avx2(__VA_ARGS__) : name(__VA_ARGS__))
#else
#define RUVO_CPU_CALL_FORM(name, ...) name(__VA_ARGS__)
#endif

#endif  // SRC_COMMON_RUVO_CPU_H_
