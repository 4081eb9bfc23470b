/*
 * Creates a fresh folder under the system temporary folder, sends standard error into its
 * logs/console.log, then points the SDK's log files at logs. Any failing step returns an empty
 * path.
 */
#include "examples/demo_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "sdk/kelvora/log/qk_kelvora_log.h"

namespace kelvora_demo {

std::filesystem::path MakeDemoFolder() {
  std::error_code error;
  std::string pattern =
      (std::filesystem::temp_directory_path(error) / "kelvora_demo.XXXXXX").string();
  if (error || !mkdtemp(pattern.data()))
    return {};
  const std::filesystem::path folder(pattern);
  const std::filesystem::path logs = folder / "logs";
  if (!std::filesystem::create_directory(logs, error))
    return {};
  const int fd = open((logs / "console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      0644);
  if (fd < 0)
    return {};
  // After dup2, standard error refers to the log file itself, so the original descriptor can be
  // closed whether or not the move worked.
  const bool moved = dup2(fd, STDERR_FILENO) == STDERR_FILENO;
  close(fd);
  if (!moved)
    return {};
  tamrel::QKKelvoraLog::setLogPath(logs.c_str());
  return folder;
}

}  // namespace kelvora_demo
