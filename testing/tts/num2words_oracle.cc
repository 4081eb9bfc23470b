/*
 * Drives the num2words Python script as a child process, or reads a JSON file of its answers made
 * ahead of time. Requests become "cardinal N" or "ordinal N" lines on the child's stdin. The
 * child's stdout must be one JSON object whose "words" array answers them in order and whose
 * "ns_per_call" gives the timing. ParseWords checks the words for both paths. The file path also
 * checks that the stored request lines equal those RequestLine makes.
 */
#include "testing/tts/num2words_oracle.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"

namespace tamrel::test {

namespace {

// write may take only part of the data, so the loop resumes at `written`. An error or a zero-byte
// write, such as after the child closed its stdin, gives false.
bool WriteAll(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n <= 0)
      return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// Reads until end of file; a read error also ends the loop, keeping what was read so far.
std::string ReadAll(int fd) {
  std::string data;
  char buffer[65536];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0)
    data.append(buffer, static_cast<size_t>(n));
  return data;
}

std::string RequestLine(const Num2WordsRequest& request) {
  // For example, {ordinal = true, digits = "21"} gives "ordinal 21", the line sent and the line a
  // stored file must list.
  return (request.ordinal ? "ordinal " : "cardinal ") + request.digits;
}

// The answer's words, one per request, from the oracle's `json` (its `text`).
bool ParseWords(const nlohmann::json& json, const std::string& text, size_t requests,
                Num2WordsAnswer* answer, std::string* error) {
  // With exceptions off, parse marks text that is not JSON as discarded. The error quotes only the
  // first 200 bytes of the text.
  if (json.is_discarded() || !json.contains("words") || !json["words"].is_array() ||
      json["words"].size() != requests) {
    *error = "num2words oracle answered badly: " + text.substr(0, 200);
    return false;
  }
  answer->words.clear();
  for (const nlohmann::json& words : json["words"])
    answer->words.push_back(words.get<std::string>());
  return true;
}

}  // namespace

bool RunNum2Words(const std::vector<Num2WordsRequest>& requests, Num2WordsAnswer* answer,
                  std::string* error) {
  std::string input;
  for (const Num2WordsRequest& request : requests)
    input += RequestLine(request) + "\n";
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the parent's ends out of the child. The dup2 copies onto stdin and stdout
  // survive the exec, so the child can still see end of input once the parent closes its write
  // end.
  if (pipe2(to_child, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    // The first pipe is closed before returning when the second cannot be made.
    close(to_child[0]);
    close(to_child[1]);
    *error = "pipe failed";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  const pid_t child = SpawnProgram(
      {"/usr/bin/python3", base::test::SourcePath("testing/tts/num2words_oracle.py")}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends. Otherwise the read below would never see end of file,
  // because the parent would still hold a write end of that pipe.
  close(to_child[0]);
  close(from_child[1]);
  // The script reads all of its input before it writes: no deadlock. A
  // script that dies early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // If the spawn failed, nothing is written, but every descriptor is still closed below.
  const bool sent = child > 0 && WriteAll(to_child[1], input);
  // Closing the write end is the child's end of input, which it needs before it answers.
  close(to_child[1]);
  const std::string output = ReadAll(from_child[0]);
  close(from_child[0]);
  int status = 0;
  // Only a normal exit with status 0 counts, so a script that crashes or exits with an error fails
  // even if it printed something.
  const bool exited = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                      WEXITSTATUS(status) == 0;
  if (!sent || !exited) {
    *error = "num2words oracle did not run (is python3-num2words installed?)";
    return false;
  }
  const nlohmann::json json = nlohmann::json::parse(output, nullptr, false);
  if (!ParseWords(json, output, requests.size(), answer, error))
    return false;
  // The timing is required from a live run only; a stored file sets it to 0 below.
  if (!json.contains("ns_per_call") || !json["ns_per_call"].is_number()) {
    *error = "num2words oracle answered without its time per call";
    return false;
  }
  answer->ns_per_call = json["ns_per_call"].get<double>();
  return true;
}

bool ReadNum2WordsAnswers(const std::string& path, const std::vector<Num2WordsRequest>& requests,
                          Num2WordsAnswer* answer, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream contents;
  contents << in.rdbuf();
  const std::string text = contents.str();
  // The whole file is read in binary and parsed with exceptions off, as in the live run.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!ParseWords(json, text, requests.size(), answer, error))
    return false;
  if (!json.contains("requests") || !json["requests"].is_array() ||
      json["requests"].size() != requests.size()) {
    *error = path + " does not answer these requests";
    return false;
  }
  // Each stored line must equal what RequestLine gives for the request at the same index. This
  // stops answers made for another table from being paired with these requests.
  for (size_t i = 0; i < requests.size(); ++i) {
    if (!json["requests"][i].is_string() ||
        json["requests"][i].get<std::string>() != RequestLine(requests[i])) {
      *error = path + " does not answer these requests: request " + std::to_string(i) +
               " is not \"" + RequestLine(requests[i]) + "\"";
      return false;
    }
  }
  answer->ns_per_call = 0;
  return true;
}

// Splitting with >> collapses any whitespace into single spaces. For example, "one thousand, two
// hundred and five" gives "one thousand two hundred five", and a lone "," token becomes empty and
// is dropped.
std::string WithoutAndOrCommas(const std::string& words) {
  std::istringstream in(words);
  std::string out;
  std::string word;
  while (in >> word) {
    if (!word.empty() && word.back() == ',')
      word.pop_back();
    if (word == "and" || word.empty())
      continue;
    if (!out.empty())
      out += ' ';
    out += word;
  }
  return out;
}

}  // namespace tamrel::test
