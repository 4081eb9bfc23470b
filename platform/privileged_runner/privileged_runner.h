// The stand-in for the platform's privileged command runner and its
// authorisation: a fixed set of install steps, run in order once an
// authoriser (the administrator dialog's stand-in) grants them. Paths are
// plain arguments, never a shell or a command string, and every path a step
// writes must lie inside the simulated audio hardware's system folder
// (audio_hw_sim::Hardware::SystemRoot); a run with any other step is refused
// before anything is asked or done.
//
// Threads: any thread, runs may overlap. The authoriser is called on the
// running thread, without a lock held.
#ifndef PLATFORM_PRIVILEGED_RUNNER_PRIVILEGED_RUNNER_H_
#define PLATFORM_PRIVILEGED_RUNNER_PRIVILEGED_RUNNER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace privileged_runner {

// Statuses of the platform's authorisation services.
inline constexpr int32_t kAuthorizationSuccess = 0;
inline constexpr int32_t kAuthorizationDenied = -60005;
inline constexpr int32_t kAuthorizationCanceled = -60006;
// Every authorisation failure lies in this range.
inline constexpr int32_t kAuthorizationErrorFirst = -60033;
inline constexpr int32_t kAuthorizationErrorLast = -60001;
// The run was refused for a step before the authoriser was asked; not an
// authorisation status.
inline constexpr int32_t kStepsRefused = -1;

struct PrivilegedStep {
  enum class Kind {
    kMakeFolder,           // `path` and its missing parents
    kCopyInto,             // the tree at `path` to `second`/<its last name>
    kRename,               // `path` to `second`, replacing what is there
    kRestartAudioService,  // the simulated machine's audio service
  };
  static PrivilegedStep MakeFolder(std::string path);
  // Links are copied as links; files and links already in the destination
  // tree are replaced, folders merged.
  static PrivilegedStep CopyInto(std::string source, std::string folder);
  static PrivilegedStep Rename(std::string from, std::string to);
  static PrivilegedStep RestartAudioService();

  Kind kind = Kind::kMakeFolder;
  std::string path;
  std::string second;
};

struct PrivilegedRunResult {
  // The launch status: the authoriser's answer, or kStepsRefused.
  int32_t status = kAuthorizationSuccess;
  // The step that failed or was refused (the run stopped there); -1: none.
  int failed_step = -1;
  std::string error;
  // One line per step run to its end, in order.
  std::string output;
};

// Answers the prompt with an authorisation status: 0 grants.
using PrivilegedAuthorizer = std::function<int32_t(const std::string& prompt)>;

// Set by the host application or by tests; null restores the default, which
// grants: on Linux the steps write only inside the simulated machine's folder,
// which belongs to the user, so there is no administrator right to ask for.
void SetPrivilegedAuthorizer(PrivilegedAuthorizer authorizer);

// Checks every step, asks the authoriser with `prompt` and, when it grants,
// runs the steps in order up to the first that fails.
PrivilegedRunResult RunPrivilegedSteps(const std::string& prompt,
                                       const std::vector<PrivilegedStep>& steps);

}  // namespace privileged_runner

#endif  // PLATFORM_PRIVILEGED_RUNNER_PRIVILEGED_RUNNER_H_
