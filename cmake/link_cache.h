// A content-addressed cache of linked executables, shared by the build's link
// launchers (cmake/link_cache_main.cc for links through the compiler driver,
// cmake/link_launcher.cc for the sanitizer trees' direct mold links).
//
// A link's key covers its command as given (it runs in the tree's root), the
// tools' identity, the environment variables the driver and the linker read,
// and the content of every file the linker read. That list comes from mold's
// dependency file on the first link and is kept per command (a manifest); a
// later link hashes the listed files again. An entry holds the executable and
// its checksum; a hit copies it out (never a hard link), a corrupt entry is a
// miss. Entries and manifests are written to a temporary name and renamed, so
// parallel links never see half an entry.
//
// Settings (environment): KELVORA_LINK_CACHE=0 turns the cache off,
// KELVORA_LINK_CACHE_DIR names its folder (default
// ${XDG_CACHE_HOME:-~/.cache}/kelvora/links), KELVORA_LINK_CACHE_SIZE bounds it
// (bytes, or with a K, M or G suffix; default 8G; least recently used entries
// go first), KELVORA_LINK_CACHE_LOG names a file that gets one line per link.
#ifndef KELVORA_CMAKE_LINK_CACHE_H_
#define KELVORA_CMAKE_LINK_CACHE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora_link {

struct CacheSettings {
  std::string folder;  // empty: no cache
  uint64_t max_bytes = 0;
  std::string log;     // empty: no log
};

CacheSettings CacheSettingsFromEnvironment();

// Runs argv (argv[0] a path or a name on PATH) with the process's
// environment and waits; with `output`, its standard output and error go
// there. The wait status, or -1.
int Spawn(const std::vector<std::string>& argv, std::string* output);

// Runs a link command: a failed link leaves no output. The exit code for the
// build; messages start with `who`.
int RunLink(const std::vector<std::string>& command, const std::string& output,
            std::string_view who);

// The hex SHA-256 of a file's content, memoised in the cache folder by the
// file's device, inode, size and times; nullopt when it cannot be read.
std::optional<std::string> FileDigest(const CacheSettings& settings, const std::string& path);

// Objects, archives and shared libraries, which a driver passes on as named.
bool IsLinkerFile(std::string_view arg);

// Whether linker arguments (-Wl pieces, -Xlinker values, in order) are all
// ones the cache accounts for: options that change no file the linker reads
// or writes beyond its inputs and output, and input files.
bool KnownLinkerArguments(const std::vector<std::string>& pieces);

// Writes a build step's file through a temporary one; an exit code for the
// build, with a message that starts with `who` on failure.
int WriteStepFile(const std::string& path, const std::string& text, std::string_view who);

// Appends "WHAT OUTPUT: DETAIL" to the settings' log, if any.
void LogLink(const CacheSettings& settings, std::string_view what, const std::string& output,
             std::string_view detail);

struct CachedLink {
  std::vector<std::string> command;  // run as given, plus the dependency file option
  std::string dependency_option;     // "--dependency-file=" or "-Wl,--dependency-file="
  std::string output;
  std::string identity;              // the driver's and linker's identity
};

// Takes the link's output from the cache or runs the link and stores it; a
// link the cache cannot account for just runs. The exit code for the build.
int RunCachedLink(const CacheSettings& settings, const CachedLink& link, std::string_view who);

}  // namespace kelvora_link

#endif  // KELVORA_CMAKE_LINK_CACHE_H_
