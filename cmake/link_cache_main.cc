// Runs a tree's executable links through the compiler driver and the link
// cache (cmake/link_cache.h).
//
//   kelvora_link_cache --write-identity IDENTITY COMPILER FLAG...
//     Writes what decides the driver's linker command beyond a link's own
//     arguments: the driver's -### output for the tree's link flags and the
//     content hashes of the driver, of every file that output names and of
//     the linker the driver finds. A build step before the links.
//   kelvora_link_cache IDENTITY COMPILER ARG...
//     CMake's linker launcher: COMPILER ARG... is the link. A link with an
//     argument the cache does not account for runs unchanged.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "link_cache.h"

namespace {

constexpr std::string_view kHeader = "kelvora-link-identity 1";
constexpr std::string_view kEnd = "end\n";
constexpr std::string_view kWho = "kelvora_link_cache";

// The executable `name` would run: itself when it holds a slash, else the
// first match on PATH.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "";
  while (!folders.empty()) {
    const size_t colon = folders.find(':');
    const std::string candidate = std::string(folders.substr(0, colon)) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
  }
  return "";
}

// Why no identity can be made, or empty.
std::string MakeIdentity(const std::string& compiler, const std::vector<std::string>& flags,
                         std::string& text) {
  bool mold = false;
  for (const std::string& flag : flags) {
    mold = mold || flag == "-fuse-ld=mold";
  }
  if (!mold) {
    return "the tree does not link with mold, whose dependency file the cache reads";
  }
  const kelvora_link::CacheSettings settings = kelvora_link::CacheSettingsFromEnvironment();
  std::vector<std::string> argv = {compiler};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.insert(argv.end(), {"-###", "kelvora-link-input.o", "-o", "kelvora-link-output"});
  std::string driver;
  if (kelvora_link::Spawn(argv, &driver) != 0) {
    return "the driver's -### failed:\n" + driver;
  }
  // GCC's command names a temporary file of a new name every time.
  driver = std::regex_replace(driver, std::regex("/cc[A-Za-z0-9]{6}\\."), "/ccXXXXXX.");

  std::string linker;
  if (kelvora_link::Spawn({compiler, "-print-prog-name=ld.mold"}, &linker) != 0) {
    return "the driver cannot name its linker";
  }
  while (!linker.empty() && linker.back() == '\n') {
    linker.pop_back();
  }
  std::set<std::string> files = {FindProgram(compiler), FindProgram(linker)};
  // Every file the driver's output names: its programs, plugins and start files.
  const std::regex absolute_path("/[^ \t\n\"'=:,]+");
  for (std::sregex_iterator it(driver.begin(), driver.end(), absolute_path), end; it != end; ++it) {
    struct stat info;
    if (stat(it->str().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      files.insert(it->str());
    }
  }
  text = std::string(kHeader) + "\ncompiler " + compiler + "\n";
  for (const std::string& file : files) {
    char* real = file.empty() ? nullptr : realpath(file.c_str(), nullptr);
    const std::optional<std::string> digest =
        real ? kelvora_link::FileDigest(settings, real) : std::nullopt;
    std::free(real);
    if (!digest) {
      return "cannot read " + (file.empty() ? std::string("the driver or linker") : file);
    }
    text += "file " + file + " " + *digest + "\n";
  }
  text += "driver\n" + driver + "\n" + std::string(kEnd);
  return "";
}

int WriteIdentity(const std::string& path, const std::string& compiler,
                  const std::vector<std::string>& flags) {
  std::string text;
  if (const std::string problem = MakeIdentity(compiler, flags, text); !problem.empty()) {
    // Links then run uncached.
    std::fprintf(stderr, "%s: links not cached: %s\n", kWho.data(), problem.c_str());
    text = "none\n";
  }
  return kelvora_link::WriteStepFile(path, text, kWho);
}

// Takes the link's output; empty when every argument is one the cache
// accounts for (the trees' driver options, linker arguments it knows, input
// files), else the first that is not.
std::string Unaccounted(const std::vector<std::string>& args, std::string& output) {
  std::vector<std::string> pieces;
  bool mold = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-o") {
      if (i + 1 == args.size() || !output.empty()) {
        return "argument -o";
      }
      output = args[++i];
    } else if (arg == "-Xlinker") {
      if (i + 1 == args.size()) {
        return "argument -Xlinker";
      }
      pieces.push_back(args[++i]);
    } else if (arg.starts_with("-Wl,")) {
      // The driver splits the value at every comma.
      std::string_view rest = std::string_view(arg).substr(4);
      while (true) {
        const size_t comma = rest.find(',');
        pieces.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) {
          break;
        }
        rest.remove_prefix(comma + 1);
      }
    } else if (arg == "-fuse-ld=mold") {
      mold = true;
    } else if (!(kelvora_link::IsLinkerFile(arg) || (arg.starts_with("-l") && arg.size() > 2) ||
                 arg.starts_with("-L") || arg.starts_with("-O") || arg.starts_with("-g") ||
                 arg.starts_with("-D") || arg.starts_with("-fsanitize=") ||
                 arg.starts_with("-resource-dir=") || arg == "-fexceptions" ||
                 arg == "-pthread" || arg == "-rdynamic" || arg == "-shared-libgcc")) {
      return "argument " + arg;
    }
  }
  if (!mold) {
    return "not linked by mold";
  }
  if (output.empty()) {
    return "no output";
  }
  if (!kelvora_link::KnownLinkerArguments(pieces)) {
    return "a linker argument";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "--write-identity") {
    return WriteIdentity(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s --write-identity IDENTITY COMPILER FLAG...\n"
                 "       %s IDENTITY COMPILER ARG...\n",
                 kWho.data(), kWho.data());
    return 2;
  }
  const kelvora_link::CacheSettings settings = kelvora_link::CacheSettingsFromEnvironment();
  if (!settings.folder.empty()) {
    std::ifstream file(argv[1]);
    const std::string identity((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    kelvora_link::CachedLink link;
    link.command.assign(argv + 2, argv + argc);
    const std::string why =
        !identity.starts_with(std::string(kHeader) + "\ncompiler " + argv[2] + "\n") ||
                !identity.ends_with(kEnd)
            ? "no identity of the driver"
            : Unaccounted(std::vector<std::string>(argv + 3, argv + argc), link.output);
    if (why.empty()) {
      link.dependency_option = "-Wl,--dependency-file=";
      link.identity = identity;
      return kelvora_link::RunCachedLink(settings, link, kWho);
    }
    kelvora_link::LogLink(settings, "skip", link.output, why);
  }
  execvp(argv[2], argv + 2);
  std::fprintf(stderr, "%s: cannot run %s: %s\n", kWho.data(), argv[2], std::strerror(errno));
  return 127;
}
