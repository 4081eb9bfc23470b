// Runs a sanitizer tree's test links without the clang driver: the driver
// only turns the link command into the linker's and runs it, but starting it
// maps LLVM's libraries, 0.15-0.2 CPU-seconds per link, about half of a small
// test's link. The launcher runs the linker itself, with the argument list
// the driver would give it.
//
//   kelvora_link_launcher --write-template TEMPLATE COMPILER FLAG...
//     Asks COMPILER -### how it links with FLAG... (the tree's own link
//     flags) and writes TEMPLATE. A build step before the tests' links.
//   kelvora_link_launcher [--link-cache] TEMPLATE COMPILER ARG...
//     CMake's linker launcher for the tests: COMPILER ARG... is the link;
//     with --link-cache, a link the template fits goes through the link
//     cache (cmake/link_cache.h), keyed by the linker's command.
//
// The driver hands the linker its inputs (files, -l, and the values of -Wl
// and -Xlinker) in their order, all in one place of the command it builds;
// its other options and the environment variables it reads decide the rest
// of that command. A link whose other options and environment are the
// template's gets the template's command with its own inputs and output; any
// other link, or one with an argument the launcher does not know exactly,
// runs COMPILER ARG... unchanged.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "link_cache.h"

namespace {

constexpr std::string_view kWho = "kelvora_link_launcher";

// Stand-ins for a link's inputs and output in the template's command.
constexpr std::string_view kInputsMark = "--kelvora-link-inputs";
constexpr std::string_view kOutputMark = "kelvora-link-output";

// What clang 14's driver reads from the environment while it links (its
// getenv calls, traced); mold reads its own from the same environment.
constexpr const char* kDriverEnvironment[] = {
    "AS_SECURE_LOG_FILE", "CCC_OVERRIDE_OPTIONS", "CC_LOG_DIAGNOSTICS", "CC_PRINT_HEADERS",
    "CC_PRINT_OPTIONS", "CC_PRINT_PROC_STAT", "COMPILER_PATH", "FORCE_CLANG_DIAGNOSTICS_CRASH",
    "LIBRARY_PATH", "LLVM_OVERRIDE_PRODUCER", "PATH", "ROCM_PATH",
};

// A driver link command's arguments, split.
struct LinkArguments {
  std::vector<std::string> options;  // in order: they decide the driver's command
  std::vector<std::string> inputs;   // as the driver hands them to the linker
  std::string output;
  bool has_output = false;
};

// nullopt for anything the driver might not pass on as it stands: response
// files, sources, separate option values, -lstdc++ (the driver's own choice
// of C++ library), empty -Wl pieces.
std::optional<LinkArguments> Split(const std::vector<std::string>& args) {
  LinkArguments split;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-o") {
      if (split.has_output || i + 1 == args.size()) {
        return std::nullopt;
      }
      split.output = args[++i];
      split.has_output = true;
    } else if (arg.starts_with("-Wl,")) {
      // The driver splits the value at every comma.
      std::string_view rest = std::string_view(arg).substr(4);
      while (true) {
        const size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        if (piece.empty()) {
          return std::nullopt;
        }
        split.inputs.emplace_back(piece);
        if (comma == std::string_view::npos) {
          break;
        }
        rest.remove_prefix(comma + 1);
      }
    } else if (arg == "-Xlinker") {
      if (i + 1 == args.size()) {
        return std::nullopt;
      }
      split.inputs.push_back(args[++i]);
    } else if (arg.starts_with("-l")) {
      if (arg == "-l" || arg == "-lstdc++" || arg == "-lcc_kext") {
        return std::nullopt;
      }
      split.inputs.push_back(arg);
    } else if (arg.starts_with("-") && arg != "-") {
      split.options.push_back(arg);
    } else if (kelvora_link::IsLinkerFile(arg)) {
      split.inputs.push_back(arg);
    } else {
      return std::nullopt;
    }
  }
  return split;
}

// One line of `clang -###`: every argument in double quotes, with `"`, `\`
// and `$` escaped by a backslash.
std::optional<std::vector<std::string>> ParseCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    if (line[i] != '"') {
      return std::nullopt;
    }
    std::string arg;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && ++i == line.size()) {
        return std::nullopt;
      }
      arg += line[i];
    }
    if (i == line.size()) {
      return std::nullopt;
    }
    ++i;
    args.push_back(std::move(arg));
  }
  return args;
}

// The template: a header line, then one "tag value" line each. Tags:
// compiler, env (NAME=VALUE), unset (NAME), option (the link's options,
// in order), then the linker's command: arg, with the marks standing alone;
// a last line, so that a file cut short is not taken for a shorter command.
constexpr std::string_view kHeader = "kelvora-link-template 1";
constexpr std::string_view kEnd = "end";

// Why the driver's command cannot serve as a template, or empty.
std::string MakeTemplate(const std::string& compiler, const std::vector<std::string>& flags,
                         std::string& text) {
  std::optional<LinkArguments> split = Split(flags);
  if (!split || split->has_output) {
    return "the link flags hold more than driver options and linker arguments";
  }
  std::vector<std::string> argv = {compiler};
  argv.insert(argv.end(), split->options.begin(), split->options.end());
  argv.insert(argv.end(),
              {"-Wl," + std::string(kInputsMark), "-o", std::string(kOutputMark), "-###"});
  std::string output;
  const int status = kelvora_link::Spawn(argv, &output);
  if (status != 0) {
    return "the driver's -### failed:\n" + output;
  }
  // The commands the driver would run are the lines that start with ` "`.
  std::vector<std::string> command;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(" \"")) {
      continue;
    }
    std::optional<std::vector<std::string>> parsed = ParseCommandLine(line);
    if (!command.empty() || !parsed || parsed->empty()) {
      return "the driver would not run one command alone:\n" + output;
    }
    command = std::move(*parsed);
  }
  const auto count = [&](std::string_view mark) {
    return std::count(command.begin(), command.end(), mark);
  };
  const auto output_mark = std::find(command.begin(), command.end(), kOutputMark);
  if (command.empty() || !command[0].starts_with("/") || count(kInputsMark) != 1 ||
      count(kOutputMark) != 1 || output_mark == command.begin() || output_mark[-1] != "-o") {
    return "the driver's command does not show where inputs and output go:\n" + output;
  }

  std::ostringstream out;
  out << kHeader << "\ncompiler " << compiler << "\n";
  for (const char* name : kDriverEnvironment) {
    const char* value = std::getenv(name);
    out << (value ? "env " : "unset ") << name << (value ? "=" + std::string(value) : "") << "\n";
  }
  for (const std::string& option : split->options) {
    out << "option " << option << "\n";
  }
  for (const std::string& arg : command) {
    out << "arg " << arg << "\n";
  }
  out << kEnd << "\n";
  text = out.str();
  // A newline inside an argument would change the lines' meaning.
  const size_t expected_lines =
      3 + std::size(kDriverEnvironment) + split->options.size() + command.size();
  if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) != expected_lines) {
    return "an argument holds a newline";
  }
  return "";
}

int WriteTemplate(const std::string& path, const std::string& compiler,
                  const std::vector<std::string>& flags) {
  std::string text;
  const std::string problem = MakeTemplate(compiler, flags, text);
  if (!problem.empty()) {
    // Links then start the driver as before.
    std::fprintf(stderr, "%s: no link template: %s\n", kWho.data(), problem.c_str());
    text = "none\n";
  }
  return kelvora_link::WriteStepFile(path, text, kWho);
}

// The linker's command for a link, or nullopt when the template does not fit
// it (or is none).
std::optional<std::vector<std::string>> Translate(const std::string& template_path,
                                                  const std::string& compiler,
                                                  const LinkArguments& link) {
  std::ifstream file(template_path);
  std::string line;
  if (!std::getline(file, line) || line != kHeader) {
    return std::nullopt;
  }
  std::vector<std::string> options, command;
  size_t environment = 0;
  bool complete = false;
  while (!complete && std::getline(file, line)) {
    const size_t space = line.find(' ');
    const std::string_view tag = std::string_view(line).substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (tag == "compiler") {
      if (value != compiler) {
        return std::nullopt;
      }
    } else if (tag == "env" || tag == "unset") {
      const size_t equals = value.find('=');
      const std::string name = value.substr(0, equals);
      const char* now = std::getenv(name.c_str());
      if ((tag == "env") != (now != nullptr) ||
          (now && value.compare(equals + 1, std::string::npos, now) != 0)) {
        return std::nullopt;
      }
      ++environment;
    } else if (line == kEnd) {
      complete = true;
    } else if (tag == "option") {
      options.push_back(value);
    } else if (tag == "arg") {
      if (value == kInputsMark) {
        command.insert(command.end(), link.inputs.begin(), link.inputs.end());
      } else if (value == kOutputMark) {
        command.push_back(link.output);
      } else {
        command.push_back(value);
      }
    } else {
      return std::nullopt;
    }
  }
  if (!complete || environment != std::size(kDriverEnvironment) || options != link.options ||
      command.empty()) {
    return std::nullopt;
  }
  return command;
}

// The linker's command is all there is to a translated link but the
// linker's own content, its environment and its inputs.
int RunCachedLink(const std::vector<std::string>& command, const LinkArguments& link) {
  const kelvora_link::CacheSettings settings = kelvora_link::CacheSettingsFromEnvironment();
  if (!settings.folder.empty()) {
    char* linker = realpath(command[0].c_str(), nullptr);
    const std::optional<std::string> digest =
        linker ? kelvora_link::FileDigest(settings, linker) : std::nullopt;
    std::free(linker);
    if (digest && kelvora_link::KnownLinkerArguments(link.inputs)) {
      kelvora_link::CachedLink cached;
      cached.command = command;
      cached.output = link.output;
      cached.dependency_option = "--dependency-file=";
      cached.identity = "linker " + *digest;
      return kelvora_link::RunCachedLink(settings, cached, kWho);
    }
    kelvora_link::LogLink(settings, "skip", link.output, digest ? "a linker argument" : "no linker");
  }
  return kelvora_link::RunLink(command, link.output, kWho);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "--write-template") {
    return WriteTemplate(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  }
  // With --link-cache, the links the template fits go through the link cache.
  const bool cache = argc >= 2 && std::string_view(argv[1]) == "--link-cache";
  if (cache) {
    ++argv;
    --argc;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s --write-template TEMPLATE COMPILER FLAG...\n"
                 "       %s [--link-cache] TEMPLATE COMPILER ARG...\n",
                 kWho.data(), kWho.data());
    return 2;
  }
  const std::optional<LinkArguments> link = Split(std::vector<std::string>(argv + 3, argv + argc));
  if (link && link->has_output) {
    if (std::optional<std::vector<std::string>> command = Translate(argv[1], argv[2], *link)) {
      if (cache) {
        return RunCachedLink(*command, *link);
      }
      return kelvora_link::RunLink(*command, link->output, kWho);
    }
  }
  execvp(argv[2], argv + 2);
  std::fprintf(stderr, "%s: cannot run %s: %s\n", kWho.data(), argv[2], std::strerror(errno));
  return 127;
}
