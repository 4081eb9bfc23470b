/*
 * Runs a list of file-system steps and an audio-service restart after checking where they write
 * and asking an authorizer. RunPrivilegedSteps first maps every step to the paths it writes.
 * Before authorizing or running anything, it refuses the whole list if a step is malformed or any
 * written path does not resolve below the system root that audio_hw_sim::Hardware reports. Only
 * then does it call the authorizer from a lock-guarded, process-wide slot filled by
 * SetPrivilegedAuthorizer. It then runs the steps in order, adds one output line per success and
 * stops at the first failure with that step's index and message.
 */
#include "platform/privileged_runner/privileged_runner.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/audio_hw_sim/hardware.h"
#include "platform/base/synchronization/lock.h"

namespace privileged_runner {

namespace {

namespace fs = std::filesystem;

struct AuthorizerSlot {
  base::Lock lock;
  PrivilegedAuthorizer authorizer;
};

AuthorizerSlot& Slot() {
  // The slot is heap-allocated and never deleted, so it stays usable even during static
  // destruction.
  static auto* slot = new AuthorizerSlot;
  return *slot;
}

int32_t Authorize(const std::string& prompt) {
  PrivilegedAuthorizer authorizer;
  {
    AuthorizerSlot& slot = Slot();
    base::AutoLock hold(slot.lock);
    // The authorizer is copied under the lock and called outside it. A slow prompt therefore never
    // holds the lock, and the authorizer may itself call SetPrivilegedAuthorizer without
    // deadlocking.
    authorizer = slot.authorizer;
  }
  // When no authorizer is installed, the result is success.
  return authorizer ? authorizer(prompt) : kAuthorizationSuccess;
}

std::string Describe(const fs::path& path, const std::error_code& error) {
  return path.string() + ": " + error.message();
}

// The last name of a path, a trailing separator ignored; empty for the root.
fs::path LastName(const std::string& path) {
  // For example, "/a/b/" has an empty filename, so its parent "/a/b" gives "b". "/" stays "/",
  // whose filename is empty.
  fs::path normal = fs::path(path).lexically_normal();
  if (!normal.has_filename())
    normal = normal.parent_path();
  return normal.filename();
}

// Whether `path`, its links resolved as far as it exists, lies below `root`.
bool InsideRoot(const fs::path& root, const std::string& path) {
  // An empty root, as when the system root is unset, refuses every path. So do paths with an
  // embedded NUL and relative paths.
  if (root.empty() || path.empty() || path.find('\0') != std::string::npos ||
      !fs::path(path).is_absolute())
    return false;
  std::error_code error;
  // weakly_canonical resolves links along the existing prefix, so a link that points outside the
  // root is judged by its target.
  const fs::path resolved = fs::weakly_canonical(path, error);
  if (error)
    return false;
  const fs::path relative = resolved.lexically_relative(root);
  // For example, with root /sys the path /sys/x gives "x" and passes. /sys itself gives "." and
  // /other gives "../other"; both are refused, so the root itself is never writable.
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// The paths a step writes, and the one it reads; empty when it is malformed.
std::optional<std::vector<std::string>> WrittenPaths(const PrivilegedStep& step) {
  switch (step.kind) {
    case PrivilegedStep::Kind::kMakeFolder:
      return std::vector<std::string>{step.path};
    case PrivilegedStep::Kind::kCopyInto: {
      // A copy needs an absolute source with a last name and a non-empty folder. Copying
      // "/src/lib/" into "/sys/d" writes "/sys/d/lib".
      if (!fs::path(step.path).is_absolute() || LastName(step.path).empty() ||
          step.second.empty())
        return std::nullopt;
      return std::vector<std::string>{(fs::path(step.second) / LastName(step.path)).string()};
    }
    case PrivilegedStep::Kind::kRename:
      // The source goes away, so it is written too.
      return std::vector<std::string>{step.path, step.second};
    case PrivilegedStep::Kind::kRestartAudioService:
      // A restart writes no paths, so the root check never refuses a well-formed restart.
      return std::vector<std::string>{};
  }
  // A kind outside the switch counts as malformed.
  return std::nullopt;
}

// Makes `to` what `from` is, without following links on either side.
bool CopyEntry(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code code;
  // symlink_status describes a link itself, so a source link is copied as a link and never
  // followed.
  const fs::file_status source = fs::symlink_status(from, code);
  if (code) {
    *error = Describe(from, code);
    return false;
  }
  // The target may be missing; its status only decides which branch runs.
  const fs::file_status target = fs::symlink_status(to, code);
  const bool target_is_folder = fs::is_directory(target);
  if (fs::is_directory(source)) {
    if (!target_is_folder) {
      if (fs::exists(target) && !fs::remove(to, code)) {
        *error = Describe(to, code);
        return false;
      }
      // Any non-folder target has been removed by now. The new folder takes its attributes from
      // `from`.
      fs::create_directory(to, from, code);
      if (code) {
        *error = Describe(to, code);
        return false;
      }
    }
    fs::directory_iterator entries(from, code);
    if (code) {
      *error = Describe(from, code);
      return false;
    }
    // The copy recurses entry by entry. The first failure stops it with `error` already set, and
    // entries copied so far stay in place.
    for (const fs::directory_entry& entry : entries) {
      if (!CopyEntry(entry.path(), to / entry.path().filename(), error))
        return false;
    }
    return true;
  }
  // Sockets, devices, pipes and other special files are refused.
  if (!fs::is_symlink(source) && !fs::is_regular_file(source)) {
    *error = from.string() + ": not a file, folder or link";
    return false;
  }
  // A file or link is never copied over a folder; the folder is not removed.
  if (target_is_folder) {
    *error = to.string() + ": is a folder";
    return false;
  }
  // A link in the destination is replaced, never written through.
  if (fs::exists(target) && !fs::remove(to, code)) {
    *error = Describe(to, code);
    return false;
  }
  if (fs::is_symlink(source))
    fs::copy_symlink(from, to, code);
  else
    fs::copy_file(from, to, code);
  if (code) {
    *error = Describe(fs::is_symlink(source) ? to : from, code);
    return false;
  }
  return true;
}

// Runs one step; its output line, or nothing with `error` set.
std::optional<std::string> RunStep(const PrivilegedStep& step, std::string* error) {
  std::error_code code;
  switch (step.kind) {
    case PrivilegedStep::Kind::kMakeFolder:
      fs::create_directories(step.path, code);
      // create_directories also succeeds when the path already exists, so this check catches an
      // existing non-folder.
      if (!code && !fs::is_directory(step.path, code))
        code = std::make_error_code(std::errc::not_a_directory);
      if (code) {
        *error = Describe(step.path, code);
        return std::nullopt;
      }
      return "made folder " + step.path;
    case PrivilegedStep::Kind::kCopyInto: {
      // The destination folder must already exist; it is never created.
      if (!fs::is_directory(step.second, code)) {
        *error = step.second + ": not a folder";
        return std::nullopt;
      }
      if (!CopyEntry(step.path, fs::path(step.second) / LastName(step.path), error))
        return std::nullopt;
      return "copied " + step.path + " into " + step.second;
    }
    case PrivilegedStep::Kind::kRename: {
      // Existence is checked without following links, so a dangling link can still be renamed.
      if (!fs::exists(fs::symlink_status(step.path, code))) {
        *error = Describe(step.path, std::make_error_code(std::errc::no_such_file_or_directory));
        return std::nullopt;
      }
      // What the destination held goes first, as an install replaces it.
      if (fs::path(step.path).lexically_normal() != fs::path(step.second).lexically_normal())
        fs::remove_all(step.second, code);
      if (!code)
        fs::rename(step.path, step.second, code);
      if (code) {
        *error = Describe(step.second, code);
        return std::nullopt;
      }
      return "renamed " + step.path + " to " + step.second;
    }
    case PrivilegedStep::Kind::kRestartAudioService:
      audio_hw_sim::Hardware::Get().RestartAudioService();
      return std::string("restarted the audio service");
  }
  *error = "unknown step";
  return std::nullopt;
}

}  // namespace

PrivilegedStep PrivilegedStep::MakeFolder(std::string path) {
  return {Kind::kMakeFolder, std::move(path), {}};
}

PrivilegedStep PrivilegedStep::CopyInto(std::string source, std::string folder) {
  return {Kind::kCopyInto, std::move(source), std::move(folder)};
}

PrivilegedStep PrivilegedStep::Rename(std::string from, std::string to) {
  return {Kind::kRename, std::move(from), std::move(to)};
}

PrivilegedStep PrivilegedStep::RestartAudioService() {
  return {Kind::kRestartAudioService, {}, {}};
}

// This replaces any earlier authorizer. An empty one makes every run authorized.
void SetPrivilegedAuthorizer(PrivilegedAuthorizer authorizer) {
  AuthorizerSlot& slot = Slot();
  base::AutoLock hold(slot.lock);
  slot.authorizer = std::move(authorizer);
}

PrivilegedRunResult RunPrivilegedSteps(const std::string& prompt,
                                       const std::vector<PrivilegedStep>& steps) {
  PrivilegedRunResult result;
  const std::string root_text = audio_hw_sim::Hardware::Get().SystemRoot();
  std::error_code code;
  // An empty root stays empty, so InsideRoot refuses every written path. A failed canonicalization
  // leaves `code` set, which refuses any step that writes a path.
  const fs::path root = root_text.empty() ? fs::path() : fs::weakly_canonical(root_text, code);
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::optional<std::vector<std::string>> written = WrittenPaths(steps[i]);
    bool inside = written.has_value();
    // A well-formed step with no written paths passes. One refused path makes the whole step fail.
    for (const std::string& path : written.value_or(std::vector<std::string>()))
      inside = inside && !code && InsideRoot(root, path);
    if (!inside) {
      result.status = kStepsRefused;
      // The index reported is that of the first refused step; nothing has run yet.
      result.failed_step = static_cast<int>(i);
      result.error = "refused: writes outside the system folder \"" + root_text + "\"";
      return result;
    }
  }
  // The status is whatever the authorizer returned, and any value other than success stops the run
  // before any step.
  result.status = Authorize(prompt);
  if (result.status != kAuthorizationSuccess)
    return result;
  for (size_t i = 0; i < steps.size(); ++i) {
    // The step's error goes straight into result.error. Output lines from earlier steps are kept.
    std::optional<std::string> line = RunStep(steps[i], &result.error);
    if (!line) {
      result.failed_step = static_cast<int>(i);
      return result;
    }
    result.output += *line + "\n";
  }
  return result;
}

}  // namespace privileged_runner
