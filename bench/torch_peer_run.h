// Runs bench/ncnn_torch_peer.py once for a benchmark binary: the peer writes
// the graphs and inputs it times into a fresh folder and prints
// "torch CASE SECONDS" (the median CPU time of one call on one thread); its
// other lines are echoed. Our side is timed the same way (MedianCallSeconds).
#ifndef BENCH_TORCH_PEER_RUN_H_
#define BENCH_TORCH_PEER_RUN_H_

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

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

// `clock`: the calling thread's CPU time by default; CLOCK_PROCESS_CPUTIME_ID
// counts the work of helper threads too.
inline double ThreadCpuSeconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The median CPU time of a call, after a warm-up, as the peer measures it.
inline double MedianCallSeconds(const std::function<void()>& call,
                                clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  for (int i = 0; i < 5; i++)
    call();
  std::vector<double> times;
  const double start = ThreadCpuSeconds(clock);
  while (times.size() < 20 || ThreadCpuSeconds(clock) - start < 0.3) {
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
