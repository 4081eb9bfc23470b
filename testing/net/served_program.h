// A script of the tests kept running across jobs (its --serve mode), where
// starting the interpreter and its modules costs more than a job: the peers'
// Python clients, the numerical oracles.
#ifndef TESTING_NET_SERVED_PROGRAM_H_
#define TESTING_NET_SERVED_PROGRAM_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tamrel::test {

class ServedProgram {
 public:
  // `argv`: the program (a full path) and its arguments, --serve among them.
  // It reads jobs from its input, one a line, and ends the output of each
  // with kServedJobEnd on a line of its own.
  explicit ServedProgram(std::vector<std::string> argv) : argv_(std::move(argv)) {}
  ~ServedProgram();
  ServedProgram(const ServedProgram&) = delete;
  ServedProgram& operator=(const ServedProgram&) = delete;

  const std::vector<std::string>& argv() const { return argv_; }

  // Runs the job `line` (no line break). `output` gets what the program
  // printed for it, its errors included; false when the program ended (a
  // job that raised) or never started: it is started again for the next job.
  bool Run(const std::string& line, std::string* output);

 private:
  bool Start();
  void Stop();

  std::vector<std::string> argv_;
  pid_t pid_ = -1;
  int socket_ = -1;
};

// The line after each job's output.
inline constexpr char kServedJobEnd[] = "== job end ==";

}  // namespace tamrel::test

#endif  // TESTING_NET_SERVED_PROGRAM_H_
