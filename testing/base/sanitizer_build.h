// Which sanitizer this test file is built with. GCC announces a sanitizer by
// a macro, clang (every sanitizer tree's compiler) only through
// __has_feature, so a test that checks the macro alone misses clang's trees.
#ifndef TESTING_BASE_SANITIZER_BUILD_H_
#define TESTING_BASE_SANITIZER_BUILD_H_

#if defined(__SANITIZE_ADDRESS__)
#define KELVORA_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVORA_TEST_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KELVORA_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVORA_TEST_THREAD_SANITIZER 1
#endif
#endif

namespace base::test {

#ifdef KELVORA_TEST_ADDRESS_SANITIZER
inline constexpr bool kAddressSanitizerBuild = true;
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif

#ifdef KELVORA_TEST_THREAD_SANITIZER
inline constexpr bool kThreadSanitizerBuild = true;
#else
inline constexpr bool kThreadSanitizerBuild = false;
#endif

inline constexpr bool kSanitizerBuild = kAddressSanitizerBuild || kThreadSanitizerBuild;

}  // namespace base::test

#endif  // TESTING_BASE_SANITIZER_BUILD_H_
