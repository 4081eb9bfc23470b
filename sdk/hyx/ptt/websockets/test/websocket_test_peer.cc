/*
 * Runs a Python WebSocket server as a child process connected by two pipes, one carrying JSON
 * commands to its stdin and one carrying JSON report lines back from its stdout. StartScript
 * spawns the child and blocks until the "listening" report gives the port. ReadReports splits
 * incoming bytes into lines, parses each into a queued report and keeps an unfinished tail for the
 * next read; WaitFor and Pending search that queue by event name. Stop closes both pipes and kills
 * and reaps the child, and starting again or destroying the peer calls it first.
 */
#include "sdk/hyx/ptt/websockets/test/websocket_test_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/base/json/json_reader.h"
#include "platform/base/json/json_writer.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"

namespace tamrel::test {
namespace {

constexpr char kPython[] = "/usr/bin/python3";
// Generous start-up allowance for the interpreter and server to report their port.
constexpr int kStartTimeoutMs = 30000;

// A monotonic clock, so deadlines are unaffected by changes to the wall clock.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

WebsocketTestPeer::~WebsocketTestPeer() {
  Stop();
}

bool WebsocketTestPeer::Start(const std::string& cert_file, const std::string& key_file,
                              std::string* error) {
  std::vector<std::string> arguments;
  // TLS arguments are passed only when a certificate path is given; the key path goes with it.
  if (!cert_file.empty())
    arguments = {"--cert", cert_file, "--key", key_file};
  return StartScript(base::test::SourcePath(KELVORA_WEBSOCKET_TEST_SERVER), arguments, error);
}

bool WebsocketTestPeer::StartScript(const std::string& script,
                                    const std::vector<std::string>& arguments,
                                    std::string* error) {
  // Any earlier child is ended first, and reports or partial lines from it are discarded.
  Stop();
  partial_line_.clear();
  reports_.clear();
  port_ = 0;
  // A child that died must not take the test with it on the next command.
  signal(SIGPIPE, SIG_IGN);
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; only the duplicated stdin and
  // stdout reach it.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    *error = "no pipes";
    return false;
  }
  // Python's -u makes stdout unbuffered, so each report line arrives as soon as it is printed.
  std::vector<std::string> argv = {kPython, "-u", script};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  pid_ = SpawnProgram(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends, so a read returns end-of-file once the child exits.
  close(to_child[0]);
  close(from_child[1]);
  to_child_ = to_child[1];
  from_child_ = from_child[0];
  if (pid_ <= 0) {
    *error = "cannot run /usr/bin/python3";
    return false;
  }
  // Reports that arrive before "listening" stay queued for later WaitFor calls.
  std::optional<base::Value::Dict> listening = WaitFor("listening", kStartTimeoutMs);
  std::optional<int32_t> port = listening ? listening->FindInt("port") : std::nullopt;
  if (!port) {
    *error = "the server never reported its port";
    return false;
  }
  port_ = static_cast<uint16_t>(*port);
  return true;
}

bool WebsocketTestPeer::Command(const base::Value::Dict& command) {
  std::string line;
  if (!base::JSONWriter::Write(base::Value(command.Clone()), &line))
    return false;
  line += '\n';
  // A partial write counts as failure; with SIGPIPE ignored, writing to a dead child fails instead
  // of ending the process.
  return write(to_child_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

bool WebsocketTestPeer::SendText(const std::string& text) {
  base::Value::Dict command;
  command.Set("cmd", "send");
  command.Set("kind", "text");
  command.Set("data", text);
  return Command(command);
}

bool WebsocketTestPeer::Freeze() {
  base::Value::Dict command;
  command.Set("cmd", "freeze");
  return Command(command);
}

bool WebsocketTestPeer::CloseConnections() {
  base::Value::Dict command;
  command.Set("cmd", "close");
  return Command(command);
}

std::optional<base::Value::Dict> WebsocketTestPeer::WaitFor(const std::string& event,
                                                            int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  while (true) {
    // Queued reports are searched first, oldest first, before anything more is read.
    for (auto it = reports_.begin(); it != reports_.end(); ++it) {
      const std::string* name = it->FindString("event");
      if (name && *name == event) {
        base::Value::Dict report = std::move(*it);
        reports_.erase(it);
        return report;
      }
    }
    const int64_t remaining = deadline - NowMs();
    // The remaining time is recomputed on each pass, so repeated short reads never extend the
    // deadline.
    if (remaining <= 0 || !ReadReports(static_cast<int>(remaining)))
      return std::nullopt;
  }
}

size_t WebsocketTestPeer::Pending(const std::string& event) {
  // Reads with zero timeout until nothing more is waiting.
  while (ReadReports(0)) {
  }
  size_t count = 0;
  for (const base::Value::Dict& report : reports_) {
    const std::string* name = report.FindString("event");
    count += name && *name == event;
  }
  return count;
}

bool WebsocketTestPeer::ReadReports(int timeout_ms) {
  if (from_child_ < 0)
    return false;
  pollfd readable{from_child_, POLLIN, 0};
  const int ready = poll(&readable, 1, timeout_ms);
  // An interrupted poll reports success so callers loop and poll again.
  if (ready < 0 && errno == EINTR)
    return true;
  if (ready <= 0)
    return false;
  char buffer[65536];
  const ssize_t got = read(from_child_, buffer, sizeof(buffer));
  if (got <= 0)
    return false;  // the child is gone
  partial_line_.append(buffer, static_cast<size_t>(got));
  size_t end;
  // Each complete line becomes one report; bytes after the last newline wait for the next read.
  while ((end = partial_line_.find('\n')) != std::string::npos) {
    std::optional<base::Value> report = base::JSONReader::Read(partial_line_.substr(0, end));
    partial_line_.erase(0, end + 1);
    // Lines that fail to parse or are not objects are dropped.
    if (report && report->is_dict())
      reports_.push_back(std::move(report->GetDict()));
  }
  return true;
}

void WebsocketTestPeer::Stop() {
  if (to_child_ >= 0)
    close(to_child_);
  // The child is killed and reaped so it leaves no zombie.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (from_child_ >= 0)
    close(from_child_);
  // Resetting the handles makes a second Stop, as in the destructor, do nothing.
  pid_ = -1;
  to_child_ = -1;
  from_child_ = -1;
}

}  // namespace tamrel::test
