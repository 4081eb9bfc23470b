// Runs bench/ncnn_torch_peer.py once for a benchmark binary: the peer writes
// the graphs and inputs it times into a fresh folder and prints
// "torch CASE SECONDS" (the median CPU time of one call on one thread); its
// other lines are echoed. Our side is timed the same way (MedianCallSeconds).
#ifndef BENCH_TORCH_PEER_RUN_H_
#define BENCH_TORCH_PEER_RUN_H_

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace tamrel::bench {

class TorchPeerRun {
 public:
  TorchPeerRun() = default;
  TorchPeerRun(const TorchPeerRun&) = delete;
  TorchPeerRun& operator=(const TorchPeerRun&) = delete;

  // `script` is the peer's path; `groups` its case groups, space-separated
  // (empty: its default set). False when the peer could not run or failed.
  bool Run(const std::string& script, const std::string& groups) {
    char pattern[] = "/tmp/ncnn_bench_XXXXXX";
    if (!mkdtemp(pattern))
      return false;
    dir_ = pattern;
    const std::string command = "OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/python3 " + script +
                                " " + dir_ + (groups.empty() ? "" : " " + groups);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
      return false;
    char line[4096];
    while (fgets(line, sizeof(line), pipe)) {
      char name[256];
      double seconds = 0;
      if (sscanf(line, "torch %255s %lf", name, &seconds) == 2)
        seconds_[name] = seconds;
      else
        printf("%s", line);
    }
    return pclose(pipe) == 0;
  }

  // The peer's graphs and inputs are only needed for this run.
  void RemoveFiles() {
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  const std::string& dir() const { return dir_; }
  const std::map<std::string, double>& seconds() const { return seconds_; }

 private:
  std::string dir_;
  std::map<std::string, double> seconds_;
};

// The peer serving one call per request line (a case group that reads
// stdin), so that our calls and torch's alternate in time and a busy machine
// weighs on both alike. Its first line "ready" says the modules are built.
class TorchPeerSession {
 public:
  TorchPeerSession() = default;
  TorchPeerSession(const TorchPeerSession&) = delete;
  TorchPeerSession& operator=(const TorchPeerSession&) = delete;
  ~TorchPeerSession() { Stop(); }

  bool Start(const std::string& script, const std::string& group, const std::string& out_dir) {
    int to_peer[2];
    int from_peer[2];
    if (pipe(to_peer) != 0)
      return false;
    if (pipe(from_peer) != 0) {
      close(to_peer[0]);
      close(to_peer[1]);
      return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_peer[0], 0);
      dup2(from_peer[1], 1);
      close(to_peer[1]);
      close(from_peer[0]);
      setenv("OPENBLAS_NUM_THREADS", "1", 1);
      setenv("OMP_NUM_THREADS", "1", 1);
      execl("/usr/bin/python3", "python3", script.c_str(), out_dir.c_str(), group.c_str(), nullptr);
      _exit(127);
    }
    close(to_peer[0]);
    close(from_peer[1]);
    if (pid_ < 0) {
      close(to_peer[1]);
      close(from_peer[0]);
      return false;
    }
    to_ = fdopen(to_peer[1], "w");
    from_ = fdopen(from_peer[0], "r");
    char line[4096];
    while (to_ && from_ && fgets(line, sizeof(line), from_)) {
      if (std::string(line) == "ready\n")
        return true;
      printf("%s", line);
    }
    return false;
  }

  // Sends one request line; the CPU seconds of the call it answers, or a
  // negative value when the peer is gone.
  double Call(const std::string& request) {
    if (!to_ || fprintf(to_, "%s\n", request.c_str()) < 0 || fflush(to_) != 0)
      return -1;
    char line[4096];
    char name[256];
    double seconds = 0;
    while (fgets(line, sizeof(line), from_)) {
      if (sscanf(line, "torch %255s %lf", name, &seconds) == 2)
        return seconds;
    }
    return -1;
  }

  void Stop() {
    if (to_)
      fclose(to_);
    if (from_)
      fclose(from_);
    to_ = from_ = nullptr;
    if (pid_ > 0)
      waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// `clock`: the calling thread's CPU time by default; CLOCK_PROCESS_CPUTIME_ID
// counts the work of helper threads too.
inline double ThreadCpuSeconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The median CPU time of a call, after a warm-up, as the peer measures it
// (long calls take fewer warm-ups and calls).
inline double MedianCallSeconds(const std::function<void()>& call,
                                clockid_t clock = CLOCK_THREAD_CPUTIME_ID, int warm_ups = 5,
                                size_t min_calls = 20) {
  for (int i = 0; i < warm_ups; i++)
    call();
  std::vector<double> times;
  const double start = ThreadCpuSeconds(clock);
  while (times.size() < min_calls || ThreadCpuSeconds(clock) - start < 0.3) {
    const double t0 = ThreadCpuSeconds(clock);
    call();
    times.push_back(ThreadCpuSeconds(clock) - t0);
  }
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2),
                   times.end());
  return times[times.size() / 2];
}

}  // namespace tamrel::bench

#endif  // BENCH_TORCH_PEER_RUN_H_
