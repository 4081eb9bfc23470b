// CommandLine: the program's arguments, with "--name=value" and "--name"
// switches picked out. Arguments after a lone "--" are not switches. A switch
// given twice keeps its last value; names are case-sensitive.
//
// The process-wide instance is set once by Init, normally first thing in
// main, and not changed afterwards; reading it is then safe from any thread.
#ifndef PLATFORM_BASE_COMMAND_LINE_H_
#define PLATFORM_BASE_COMMAND_LINE_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/files/file_path.h"

namespace base {

class CommandLine {
 public:
  using StringVector = std::vector<std::string>;

  // argv[0] is the program.
  explicit CommandLine(StringVector argv);

  // Sets the process-wide instance from main's arguments. A second call keeps
  // the first and returns false, as do a negative argc and a null argv; a
  // null entry ends argv early.
  static bool Init(int argc, const char* const* argv);
  // Null before Init.
  static const CommandLine* ForCurrentProcess();

  FilePath GetProgram() const;
  bool HasSwitch(std::string_view name) const;
  // Empty when the switch is missing, has no value or its value is not ASCII.
  std::string GetSwitchValueASCII(std::string_view name) const;
  const StringVector& argv() const { return argv_; }

 private:
  StringVector argv_;
  std::map<std::string, std::string, std::less<>> switches_;
};

}  // namespace base

#endif  // PLATFORM_BASE_COMMAND_LINE_H_
