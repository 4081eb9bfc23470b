// Runs work on a thread with a small stack, to show that a text pass keeps
// its stack flat whatever the input.
#ifndef TESTING_TTS_SMALL_STACK_H_
#define TESTING_TTS_SMALL_STACK_H_

#include <cstddef>
#include <functional>

namespace tamrel::test {

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it.
// False when the thread cannot be started.
bool RunOnSmallStack(const std::function<void()>& work, size_t stack_bytes = 1 << 20);

}  // namespace tamrel::test

#endif  // TESTING_TTS_SMALL_STACK_H_
