// Runs a ctest entry's Google Test case together with a few of its
// executable's neighbours in one process. A test process's start (loading,
// relocating, the sanitizers' runtime and the SDK's static set-up) costs
// 20-200 ms of CPU on its own, more than most cases; a batch pays it once.
//
// The first entry of a batch that ctest starts runs the whole batch, its
// output kept in the build tree; the batch's other entries print their own
// case's part of it. Only a batch that ended with exit code 0 counts: that
// covers every case's result and what the sanitizers check at exit (leaks,
// races). Otherwise, and whenever something is unclear, an entry runs its case
// alone, exactly as without batches: a failure is always reported by a run of
// the case alone. The entries of a batch share a RESOURCE_LOCK, so that ctest
// never waits on one while another runs the batch.
//
// Results belong to one ctest run (its process and start time): a case is
// run again by every ctest run, and an entry reported twice in one run (a
// repeat) runs alone. Outside ctest, or with KELVORA_TEST_BATCH=0, every
// entry runs alone; KELVORA_TEST_BATCH_RUN names the run instead of ctest.
//
// usage: kelvora_test_batch BATCHES INDEX LIMIT_SECONDS EXECUTABLE
//            --gtest_filter=CASE [ARGUMENT...]
// BATCHES holds one batch per line, its cases' names joined by ':'.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tool_files.h"

namespace {

constexpr std::string_view kFilter = "--gtest_filter=";

using kelvora_tools::ReadFile;

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string_view::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The process's start time in clock ticks since boot ("" when it is gone):
// with its id, a name no later process has.
std::string StartTime(pid_t pid) {
  std::string stat;
  if (!ReadFile("/proc/" + std::to_string(pid) + "/stat", stat)) return {};
  // Fields after the command's closing parenthesis; the start time is the
  // 22nd field, the 20th after it.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  const std::vector<std::string_view> fields = Split(std::string_view(stat).substr(close + 2), ' ');
  return fields.size() > 19 ? std::string(fields[19]) : std::string();
}

// The ctest run this entry belongs to, or "" outside ctest.
std::string RunName() {
  if (const char* run = std::getenv("KELVORA_TEST_BATCH_RUN"); run && *run) return run;
  const pid_t parent = getppid();
  char target[PATH_MAX];
  const ssize_t length = readlink(("/proc/" + std::to_string(parent) + "/exe").c_str(), target, sizeof target - 1);
  if (length <= 0) return {};
  const std::string_view path(target, static_cast<size_t>(length));
  if (path.substr(path.rfind('/') + 1) != "ctest") return {};
  const std::string start = StartTime(parent);
  return start.empty() ? std::string() : std::to_string(parent) + "-" + start;
}

int RemoveOne(const char* path, const struct stat*, int, FTW*) {
  remove(path);
  return 0;
}

// Removes the folders of ctest runs that have ended.
void PruneRuns(const std::string& runs, const std::string& current) {
  DIR* folder = opendir(runs.c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    const size_t dash = name.find('-');
    if (name == current || dash == std::string::npos || dash == 0 ||
        name.find_first_not_of("0123456789-") != std::string::npos) {
      continue;
    }
    if (StartTime(std::atoi(name.c_str())) == name.substr(dash + 1)) continue;
    nftw((runs + "/" + name).c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  }
  closedir(folder);
}

// What the batch's verdict depends on besides the run: the executable.
std::string Identity(const char* executable) {
  struct stat info {};
  if (stat(executable, &info) != 0) return {};
  return "executable " + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) + " " +
         std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec);
}

std::string Describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit code " + std::to_string(WEXITSTATUS(status));
}

// Runs the batch with its output in `log`; "" when it exited 0, else why not.
// It runs in its own process group, killed whole past the limit; it dies
// with this process, should ctest stop it.
std::string RunBatch(std::vector<char*> arguments, const std::string& log, double limit) {
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return "cannot write " + log + ": " + std::strerror(errno);
  const pid_t self = getpid();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != self) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execv(arguments[0], arguments.data());
    std::fprintf(stderr, "cannot start %s: %s\n", arguments[0], std::strerror(errno));
    _exit(127);
  }
  close(out);
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  setpgid(child, child);
  // (glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.)
  const int process = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  pollfd watched = {process, POLLIN, 0};
  int ready = 0;
  while (process >= 0 && (ready = poll(&watched, 1, static_cast<int>(limit * 1000))) < 0 && errno == EINTR) {
  }
  if (process >= 0) close(process);
  std::string timed_out;
  if (ready == 0) {
    kill(-child, SIGKILL);
    timed_out = "no end within " + std::to_string(static_cast<long>(limit)) + " s";
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::string("waitpid: ") + std::strerror(errno);
  }
  if (!timed_out.empty()) return timed_out;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string() : Describe(status);
}

// The case's own lines of the batch's output: from its "[ RUN      ]" line
// to the line that ends it as passed or skipped; "" when there is none.
std::string Section(std::string_view output, std::string_view name) {
  const std::string run = "[ RUN      ] " + std::string(name) + "\n";
  size_t start = output.substr(0, run.size()) == run ? 0 : output.find("\n" + run);
  if (start == std::string_view::npos) return {};
  if (start != 0) ++start;
  for (std::string_view end : {"\n[       OK ] ", "\n[  SKIPPED ] "}) {
    const std::string marker = std::string(end) + std::string(name);
    for (size_t at = output.find(marker, start); at != std::string_view::npos;
         at = output.find(marker, at + 1)) {
      const size_t after = at + marker.size();
      if (after < output.size() && output[after] != ' ' && output[after] != '\n') continue;
      const size_t line_end = std::min(output.find('\n', after), output.size() - 1);
      return std::string(output.substr(start, line_end + 1 - start));
    }
  }
  return {};
}

[[noreturn]] void RunAlone(char** arguments, const std::string& why) {
  if (!why.empty()) std::printf("kelvora: this case runs alone: %s\n", why.c_str());
  std::fflush(stdout);
  execv(arguments[0], arguments);
  std::fprintf(stderr, "cannot start %s: %s\n", arguments[0], std::strerror(errno));
  std::exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::string_view(argv[5]).substr(0, kFilter.size()) != kFilter) {
    std::fprintf(stderr,
                 "usage: %s BATCHES INDEX LIMIT_SECONDS EXECUTABLE --gtest_filter=CASE [ARGUMENT...]\n",
                 argv[0]);
    return 2;
  }
  const std::string batches = argv[1];
  const std::string index = argv[2];
  const double limit = std::atof(argv[3]);
  char** alone = argv + 4;
  const std::string_view name = std::string_view(argv[5]).substr(kFilter.size());

  if (const char* batch = std::getenv("KELVORA_TEST_BATCH"); batch && std::string_view(batch) == "0") {
    RunAlone(alone, {});
  }
  const std::string run = RunName();
  if (run.empty()) RunAlone(alone, {});

  std::string lines;
  if (!ReadFile(batches, lines)) RunAlone(alone, "cannot read " + batches);
  const std::vector<std::string_view> all = Split(lines, '\n');
  const size_t number = static_cast<size_t>(std::atol(index.c_str()));
  if (index.find_first_not_of("0123456789") != std::string::npos || number >= all.size()) {
    RunAlone(alone, "no batch " + index + " in " + batches);
  }
  const std::string members(all[number]);
  size_t position = 0;
  const std::vector<std::string_view> cases = Split(members, ':');
  while (position < cases.size() && cases[position] != name) ++position;
  if (position == cases.size()) RunAlone(alone, "not in batch " + index + " of " + batches);

  const std::string runs = batches + ".runs";
  const std::string folder = runs + "/" + run;
  mkdir(runs.c_str(), 0755);
  if (mkdir(folder.c_str(), 0755) == 0) PruneRuns(runs, run);
  const std::string stem = folder + "/" + index;
  const std::string log = stem + ".log";

  // One entry of the batch runs it; the others wait for its verdict.
  const int lock = open((stem + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) RunAlone(alone, "cannot lock " + stem + ".lock");
  const std::string identity = Identity(alone[0]);
  if (identity.empty()) RunAlone(alone, std::string("cannot read ") + alone[0]);
  std::string verdict;
  const bool known = ReadFile(stem + ".result", verdict) && verdict.substr(0, verdict.find('\n')) == identity;
  if (!known) {
    std::vector<char*> arguments(alone, argv + argc);
    std::string filter = std::string(kFilter) + members;
    arguments[1] = filter.data();
    arguments.push_back(nullptr);
    const std::string failure = RunBatch(arguments, log, limit);
    verdict = identity + "\n" + (failure.empty() ? "passed" : failure) + "\n";
    kelvora_tools::WriteFileAtomically(stem + ".result", verdict);
  }
  close(lock);

  const std::string ended = verdict.substr(verdict.find('\n') + 1);
  if (ended != "passed\n") {
    RunAlone(alone, "its batch (" + log + ") ended with " + ended.substr(0, ended.size() - 1));
  }
  // A case is reported from its batch once per run; a repeat runs it again.
  const std::string reported = stem + "." + std::to_string(position) + ".reported";
  const int mark = open(reported.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (mark < 0) RunAlone(alone, errno == EEXIST ? "already reported from its batch in this run" : std::strerror(errno));
  close(mark);
  std::string output;
  std::string section;
  if (ReadFile(log, output)) section = Section(output, name);
  if (section.empty()) RunAlone(alone, "its batch's output (" + log + ") has no end of it");
  std::printf("kelvora: ran in one process with %zu other cases (%s)\n%s", cases.size() - 1, log.c_str(),
              section.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
