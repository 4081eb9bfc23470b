/*
 * Reads this process's threads from /proc/self/task, which holds one folder per thread named by
 * its id. Each folder's comm file holds that thread's name.
 */
#include "testing/base/thread_names.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace base::test {

std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    // A thread that ends between listing and reading leaves the ifstream unopened, so its name
    // reads as empty.
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(name);
  }
  return names;
}

std::set<pid_t> ThreadIdsNamed(const std::string& name) {
  std::set<pid_t> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name)
      ids.insert(static_cast<pid_t>(std::stol(task.path().filename().string())));
  }
  return ids;
}

bool WaitForThreadGone(pid_t id) {
  const std::filesystem::path task = "/proc/self/task/" + std::to_string(id);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every millisecond until the task folder disappears or the 10 s deadline passes.
  while (std::filesystem::exists(task)) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace base::test
