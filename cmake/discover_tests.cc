// Lists a GoogleTest executable's cases right after its link and writes the
// ctest file that adds them: without batches (below), byte for byte the file
// CMake's GoogleTest module (3.25) writes in POST_BUILD mode, so the same test
// names, commands and properties. CMake's own step starts a cmake process and parses the listing
// in the CMake language, over a tenth of a CPU-second per executable; a
// Python interpreter alone costs most of that on this kind of machine.
//
// Listings are kept by content (ListingCache below): a clone in another
// folder, or a relink that gave the same bytes, writes its ctest file without
// starting the executable.
//
// With --batch, consecutive cases form batches of up to SIZE that run in one
// process through LAUNCHER (cmake/test_batch.cc), written one per line to
// CTEST_FILE.batches; each case stays one ctest test, with its batch's
// RESOURCE_LOCK. --alone names a case (as ctest names it) left out of them.
//
// usage: kelvora_discover_tests [--batch LAUNCHER SIZE] [--alone CASE]...
//            EXECUTABLE WORKING_DIRECTORY CTEST_FILE TEST_LIST TIMEOUT_SECONDS
//            [PROPERTY VALUE...]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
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
#include "sha256.h"

extern char** environ;

namespace {

// The listing and how the process ended; `error` is empty when it exited 0.
struct Listing {
  std::string output;
  std::string error;
};

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string Describe(int status) {
  if (WIFSIGNALED(status)) {
    const char* name = sigdescr_np(WTERMSIG(status));
    return "killed by signal " + std::to_string(WTERMSIG(status)) + (name ? std::string(" (") + name + ")" : "");
  }
  return "exit code " + std::to_string(WEXITSTATUS(status));
}

// Runs EXECUTABLE --gtest_list_tests in DIRECTORY, its standard error the
// build's; kills it once `timeout` seconds have passed.
Listing List(const char* executable, const char* directory, double timeout) {
  Listing listing;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    listing.error = std::string("pipe: ") + std::strerror(errno);
    return listing;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, directory);
  char list_tests[] = "--gtest_list_tests";
  char* argv[] = {const_cast<char*>(executable), list_tests, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, executable, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    listing.error = std::string("cannot start: ") + std::strerror(spawned);
    return listing;
  }
  // The process's end is watched beside its output, so that the limit holds
  // however the two come.
  // (glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.)
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd watched[2] = {{out[0], POLLIN, 0}, {process, POLLIN, 0}};
  const double deadline = Now() + timeout;
  bool exited = process < 0;
  while (watched[0].fd >= 0 || !exited) {
    const double left = deadline - Now();
    if (left <= 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      listing.error = "no answer within " + std::to_string(static_cast<long>(timeout)) + " s";
      break;
    }
    if (poll(watched, 2, static_cast<int>(left * 1000) + 1) < 0) {
      if (errno == EINTR) continue;
      listing.error = std::string("poll: ") + std::strerror(errno);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
    if (watched[0].fd >= 0 && watched[0].revents != 0) {
      char buffer[65536];
      const ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got > 0) {
        listing.output.append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        watched[0].fd = -1;
      }
    }
    if (watched[1].fd >= 0 && watched[1].revents != 0) {
      exited = true;
      watched[1].fd = -1;
    }
  }
  if (listing.error.empty()) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
      listing.error = std::string("waitpid: ") + std::strerror(errno);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      listing.error = Describe(status);
    }
  }
  close(out[0]);
  if (process >= 0) {
    close(process);
  }
  return listing;
}

// The non-empty lines, split as CMake splits a list: a line that ends in a
// backslash runs on into the next, the two joined by a semicolon.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c != '\n') {
      line += c;
    } else if (!line.empty() && line.back() == '\\') {
      line.back() = ';';
    } else if (!line.empty()) {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  if (!line.empty()) {
    lines.push_back(std::move(line));
  }
  return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view WithoutDisabled(std::string_view name) {
  return StartsWith(name, "DISABLED_") ? name.substr(9) : name;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where a match of "/[0-9]+[<marks>]+<word>" starts at `slash`, the
// position after it; npos otherwise.
size_t MatchMarker(std::string_view text, size_t slash, std::string_view marks, std::string_view word) {
  size_t i = slash + 1;
  const size_t digits = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  if (i == digits) return std::string_view::npos;
  const size_t spaces = i;
  while (i < text.size() && marks.find(text[i]) != std::string_view::npos) ++i;
  if (i == spaces || text.substr(i, word.size()) != word) return std::string_view::npos;
  return i + word.size();
}

// The text without its comment: regex " +#.*" removed.
std::string_view WithoutComment(std::string_view text) {
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '#' && text[i - 1] == ' ') {
      size_t start = i - 1;
      while (start > 0 && text[start - 1] == ' ') --start;
      return text.substr(0, start);
    }
  }
  return text;
}

// A suite's name: regex "\.( *#.*)?$" removed.
std::string_view SuiteName(std::string_view line) {
  for (size_t dot = line.find('.'); dot != std::string_view::npos; dot = line.find('.', dot + 1)) {
    size_t i = dot + 1;
    while (i < line.size() && line[i] == ' ') ++i;
    if (dot + 1 == line.size() || (i < line.size() && line[i] == '#')) return line.substr(0, dot);
  }
  return line;
}

// A typed suite's type: what follows the last "/N  # TypeParam = ".
std::string_view TypeParameter(std::string_view line) {
  for (size_t slash = line.rfind('/'); slash != std::string_view::npos;
       slash = slash == 0 ? std::string_view::npos : line.rfind('/', slash - 1)) {
    const size_t end = MatchMarker(line, slash, " .#", "TypeParam = ");
    if (end != std::string_view::npos) return line.substr(end);
  }
  return line;
}

// A value-parameterised case's name: each "/N  # GetParam() = " made "/".
std::string PrettyValues(std::string_view test) {
  std::string pretty;
  size_t done = 0;
  for (size_t slash = test.find('/'); slash != std::string_view::npos; slash = test.find('/', slash + 1)) {
    if (slash < done) continue;
    const size_t end = MatchMarker(test, slash, " #", "GetParam() = ");
    if (end == std::string_view::npos) continue;
    pretty.append(test.substr(done, slash - done)).append("/");
    done = end;
  }
  return pretty.append(test.substr(done));
}

std::string_view Strip(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

// One command of the ctest file, each argument bare or in brackets as CMake
// writes it; empty arguments vanish, as in a CMake list.
void AppendCommand(std::string& script, std::string_view name, std::string_view first,
                   const std::vector<std::string_view>& arguments) {
  script.append(name).append("(").append(first).append(" ");
  for (std::string_view argument : arguments) {
    if (argument.empty()) continue;
    const bool bare = argument.find_first_not_of(
                          "-./:abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
                      std::string_view::npos;
    if (bare) {
      script.append(" ").append(argument);
    } else {
      script.append(" [==[").append(argument).append("]==]");
    }
  }
  script.append(")\n");
}

// How cases are batched (see the file's comment); `size` below 2 means not.
struct Batching {
  std::string_view launcher;
  size_t size = 0;
  std::vector<std::string_view> alone;
  std::string file;
  std::string limit;
};

// One case of the listing: ctest's name for it and Google Test's.
struct Case {
  std::string name;
  std::string full;
  bool disabled;
};

std::vector<Case> Cases(std::string_view listing) {
  std::vector<Case> cases;
  std::string suite;
  std::string pretty_suite;
  std::string type_parameter;
  bool typed = false;
  for (const std::string& line : Lines(listing)) {
    if (line.find("gtest_main.cc") != std::string::npos) continue;
    if (!StartsWith(line, "  ")) {
      // A suite: "Suite.", "Prefix/Suite.", "Typed/0.  # TypeParam = T".
      suite = SuiteName(line);
      typed = line.find('#') != std::string::npos;
      if (typed) {
        pretty_suite = std::string_view(line).substr(0, line.find('/'));
        type_parameter = TypeParameter(line);
      } else {
        pretty_suite = suite;
      }
      pretty_suite = std::string(WithoutDisabled(pretty_suite));
      continue;
    }
    // A case: "  Test", "  Test/0  # GetParam() = 4".
    const std::string_view entry = Strip(line);
    const std::string pretty_test(WithoutDisabled(
        entry.find('#') != std::string_view::npos ? PrettyValues(entry) : std::string(WithoutComment(entry))));
    const std::string_view test = WithoutComment(entry);
    std::string name = pretty_suite + "." + pretty_test;
    if (typed) name += "<" + type_parameter + ">";
    cases.push_back({std::move(name), suite + "." + std::string(test),
                     StartsWith(suite, "DISABLED_") || StartsWith(test, "DISABLED_")});
  }
  return cases;
}

// The batch of each case (-1: none), consecutive enabled cases not run alone
// in groups of up to `size`; `lines` gets each batch's cases.
std::vector<long> Batches(const std::vector<Case>& cases, const Batching& batching, std::string& lines) {
  std::vector<long> batch_of(cases.size(), -1);
  if (batching.size < 2) return batch_of;
  std::vector<size_t> members;
  long batches = 0;
  auto close = [&] {
    if (members.size() > 1) {
      for (size_t member : members) {
        batch_of[member] = batches;
        lines.append(cases[member].full).append(member == members.back() ? "\n" : ":");
      }
      ++batches;
    }
    members.clear();
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const bool alone = cases[i].disabled ||
                       std::find(batching.alone.begin(), batching.alone.end(), cases[i].name) != batching.alone.end();
    if (!alone) members.push_back(i);
    if (members.size() == batching.size) close();
  }
  close();
  return batch_of;
}

std::string CtestScript(std::string_view listing, std::string_view executable, std::string_view directory,
                        std::string_view test_list, const std::vector<std::string_view>& properties,
                        const Batching& batching, std::string& batch_lines) {
  // Brackets around each name that nothing in the listing closes early.
  std::string equals = "=";
  while (listing.find("]" + equals + "]") != std::string_view::npos) equals += "=";
  const std::string open = "[" + equals + "[";
  const std::string close = "]" + equals + "]";

  const std::vector<Case> cases = Cases(listing);
  const std::vector<long> batch_of = Batches(cases, batching, batch_lines);
  std::string script;
  std::vector<std::string> tests;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& name = cases[i].name;
    const std::string guarded = open + name + close;
    const std::string filter = "--gtest_filter=" + cases[i].full;
    const std::string index = std::to_string(batch_of[i]);
    const std::string lock = "kelvora_batch " + std::string(executable) + " " + index;
    std::vector<std::string_view> command;
    if (batch_of[i] >= 0) command = {batching.launcher, batching.file, index, batching.limit};
    command.insert(command.end(), {executable, filter, "--gtest_also_run_disabled_tests"});
    AppendCommand(script, "add_test", guarded, command);
    if (cases[i].disabled) {
      AppendCommand(script, "set_tests_properties", guarded, {"PROPERTIES", "DISABLED", "TRUE"});
    }
    std::vector<std::string_view> arguments = {"PROPERTIES", "WORKING_DIRECTORY", directory,
                                               "SKIP_REGULAR_EXPRESSION", "\\[  SKIPPED \\]"};
    arguments.insert(arguments.end(), properties.begin(), properties.end());
    if (batch_of[i] >= 0) arguments.insert(arguments.end(), {"RESOURCE_LOCK", lock});
    AppendCommand(script, "set_tests_properties", guarded, arguments);
    // CMake's list of the names leaves out those with square brackets, which
    // would unbalance the list; a semicolon is escaped.
    if (name.find_first_of("[]") == std::string::npos) {
      std::string listed;
      for (char c : name) {
        if (c == ';') listed += '\\';
        listed += c;
      }
      tests.push_back(std::move(listed));
    }
  }
  std::vector<std::string_view> list = {test_list};
  list.insert(list.end(), tests.begin(), tests.end());
  AppendCommand(script, "set", "", list);
  return script;
}

// The raw listings of test executables, one file each, under a key of what
// the listing depends on: the executable's bytes, the GTEST_* variables
// (Google Test reads its flags from them) and this tool's entry format. The
// cases are registered by the executable's own code, not from data files.
// KELVORA_TEST_LISTING_CACHE names the folder; by default
// $XDG_CACHE_HOME/kelvora/test_listings or ~/.cache/kelvora/test_listings.
// An entry holds its listing's length and digest, so that a damaged one reads
// as a miss; entries are written under a temporary name and renamed, so that
// parallel builds never read half an entry. Any failure of the cache only
// means the executable runs, as without it.
class ListingCache {
 public:
  static constexpr std::string_view kFormat = "kelvora test listing 1";

  explicit ListingCache(const char* executable) : folder_(Folder()) {
    if (!folder_.empty()) key_ = Key(executable);
  }

  bool Find(std::string& listing) const {
    if (key_.empty()) return false;
    std::string entry;
    if (!kelvora_tools::ReadFile(Path(), entry)) return false;
    const size_t end = entry.find('\n');
    if (end == std::string::npos) return false;
    const std::string_view body = std::string_view(entry).substr(end + 1);
    if (std::string_view(entry).substr(0, end) != Header(body)) return false;
    listing.assign(body);
    return true;
  }

  void Keep(std::string_view listing) const {
    if (key_.empty()) return;
    std::string entry = Header(listing);
    entry.append("\n").append(listing);
    MakeFolders(folder_);
    kelvora_tools::WriteFileAtomically(Path(), entry);
  }

 private:
  static std::string Folder() {
    if (const char* folder = std::getenv("KELVORA_TEST_LISTING_CACHE"); folder && *folder) return folder;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
      return std::string(cache) + "/kelvora/test_listings";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
      return std::string(home) + "/.cache/kelvora/test_listings";
    }
    return {};
  }

  static void MakeFolders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
      mkdir(folder.substr(0, slash).c_str(), 0755);
      if (slash == std::string::npos) break;
    }
  }

  // SHA-256 of `texts`, each after its length so that no two sets of texts
  // run together; a file part is read from its path. Empty on failure.
  static std::string Digest(const std::vector<std::string_view>& texts, const char* file) {
    kelvora_tools::Sha256 digest;
    for (std::string_view text : texts) {
      const std::string length = std::to_string(text.size()) + ":";
      digest.Add(length.data(), length.size());
      digest.Add(text.data(), text.size());
    }
    if (file != nullptr) {
      const int fd = open(file, O_RDONLY | O_CLOEXEC);
      const bool read = fd >= 0 && digest.AddFile(fd, 0, -1);
      if (fd >= 0) close(fd);
      if (!read) return {};
    }
    return digest.Hex();
  }

  static std::string Key(const char* executable) {
    std::vector<std::string_view> parts = {kFormat};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (StartsWith(*variable, "GTEST_")) parts.emplace_back(*variable);
    }
    std::sort(parts.begin() + 1, parts.end());
    return Digest(parts, executable);
  }

  static std::string Header(std::string_view listing) {
    return std::string(kFormat) + " " + std::to_string(listing.size()) + " " + Digest({listing}, nullptr);
  }

  std::string Path() const { return folder_ + "/" + key_; }

  std::string folder_;
  std::string key_;
};

bool Write(const std::string& path, std::string_view text, const char* tool) {
  if (kelvora_tools::WriteFileAtomically(path, text)) return true;
  std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, path.c_str(), std::strerror(errno));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tool = argv[0];
  Batching batching;
  for (; argc > 1 && StartsWith(argv[1], "--"); argc -= 2, argv += 2) {
    if (std::string_view(argv[1]) == "--batch" && argc > 3) {
      batching.launcher = argv[2];
      batching.size = static_cast<size_t>(std::atol(argv[3]));
      --argc;
      ++argv;
    } else if (std::string_view(argv[1]) == "--alone" && argc > 2) {
      batching.alone.emplace_back(argv[2]);
    } else {
      argc = 0;
      break;
    }
  }
  if (argc < 6 || argc % 2 != 0) {
    std::fprintf(stderr,
                 "usage: %s [--batch LAUNCHER SIZE] [--alone CASE]... EXECUTABLE WORKING_DIRECTORY "
                 "CTEST_FILE TEST_LIST TIMEOUT_SECONDS [PROPERTY VALUE...]\n",
                 tool);
    return 2;
  }
  const char* executable = argv[1];
  const char* directory = argv[2];
  const char* ctest_file = argv[3];
  const std::vector<std::string_view> properties(argv + 6, argv + argc);
  // A batch may take half of a case's time limit before its cases run alone.
  double timeout = 120;
  for (size_t i = 0; i + 1 < properties.size(); i += 2) {
    if (properties[i] == "TIMEOUT") timeout = std::atof(std::string(properties[i + 1]).c_str());
  }
  batching.file = std::string(ctest_file) + ".batches";
  batching.limit = std::to_string(static_cast<long>(timeout / 2));

  const ListingCache cache(executable);
  Listing listing;
  if (!cache.Find(listing.output)) {
    listing = List(executable, directory, std::atof(argv[5]));
    if (listing.error.empty()) cache.Keep(listing.output);
  }
  if (!listing.error.empty()) {
    std::string output;
    for (char c : listing.output) {
      output += c;
      if (c == '\n') output += "    ";
    }
    std::fprintf(stderr, "Error running test executable.\n  Path: '%s'\n  Result: %s\n  Output:\n    %s\n",
                 executable, listing.error.c_str(), output.c_str());
    return 1;
  }

  std::string batch_lines;
  const std::string script =
      CtestScript(listing.output, executable, directory, argv[4], properties, batching, batch_lines);
  return Write(batching.file, batch_lines, tool) && Write(ctest_file, script, tool) ? 0 : 1;
}
