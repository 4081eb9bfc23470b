// Helpers of the log-setting tests: an independent raw inflater (Python's
// zlib), log-file fixtures with set sizes and times, and running work on a
// logging thread.
#ifndef TAMREL_BASE_LOG_SETTING_LOG_TEST_SUPPORT_H_
#define TAMREL_BASE_LOG_SETTING_LOG_TEST_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/files/file_path.h"
#include "platform/base/task/single_thread_task_runner.h"
#include "platform/base/time/time.h"

namespace tamrel::test {

// Inflates `file` as one raw deflate stream with Python's zlib
// (decompressobj(-15)); nullopt when Python reports an error or the stream
// holds a final block (the SDK never finishes one).
std::optional<std::string> InflateWithPython(const base::FilePath& file);

// A sparse file of `size` bytes whose modification time is `modified`.
bool MakeFixture(const base::FilePath& path, int64_t size, base::Time modified);
bool SetModificationTime(const base::FilePath& path, base::Time modified);

// Runs `task` on `runner` and waits for it.
void RunAndWait(const base::scoped_refptr<base::SingleThreadTaskRunner>& runner,
                std::function<void()> task);

}  // namespace tamrel::test

#endif  // TAMREL_BASE_LOG_SETTING_LOG_TEST_SUPPORT_H_
