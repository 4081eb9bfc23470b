// Reads a whole file for the build's own tools.
#ifndef CMAKE_READ_FILE_H_
#define CMAKE_READ_FILE_H_

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kelvora_tools {

// Appends the file's bytes to `text`; false if it cannot be opened or read.
inline bool ReadFile(const char* path, std::string& text) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1 << 16];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return got == 0;
}

}  // namespace kelvora_tools

#endif  // CMAKE_READ_FILE_H_
