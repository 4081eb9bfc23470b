// Child processes of the tests: the openssl command line and the peer server.
#ifndef TESTING_NET_CHILD_PROGRAM_H_
#define TESTING_NET_CHILD_PROGRAM_H_

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace tamrel::test {

// Starts `argv` (argv[0] a full path) with this environment and `actions`
// (may be null); the child's id, or -1.
pid_t SpawnProgram(const std::vector<std::string>& argv,
                   const posix_spawn_file_actions_t* actions);

// Runs `argv` and waits; true when it exited with 0. Its output is appended
// to `log_file`, and printed to standard error when it fails.
bool RunProgram(const std::vector<std::string>& argv, const std::string& log_file);

}  // namespace tamrel::test

#endif  // TESTING_NET_CHILD_PROGRAM_H_
