/*
 * Checks switch parsing on one mixed argv and the once-only process-wide Init; the Init test reads
 * global state, so it holds only if nothing earlier in the process called Init.
 */
#include "platform/base/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(CommandLineTest, PicksOutSwitchesBeforeTheEndMarker) {
  const CommandLine command_line({"/usr/bin/demo", "--log-dir=/var/log/x", "--verbose",
                                  "plain", "-short=1", "--empty=", "--eq=a=b", "--=nameless",
                                  "--twice=1", "--twice=2", "--utf8=\xC3\xA9", "--",
                                  "--after=1"});
  EXPECT_EQ(command_line.GetProgram().value(), "/usr/bin/demo");
  // argv keeps all 13 arguments, including the program and those after the "--" marker.
  EXPECT_EQ(command_line.argv().size(), 13u);

  struct Case {
    const char* name;
    bool present;
    const char* value;
  };
  // "-short=1" has a single dash and "--=nameless" an empty name, so neither is a switch;
  // "--after=1" follows the end marker, and "Verbose" differs only in case.
  const Case kCases[] = {
      {"log-dir", true, "/var/log/x"},
      {"verbose", true, ""},
      {"empty", true, ""},
      {"eq", true, "a=b"},
      {"twice", true, "2"},
      {"utf8", true, ""},  // Not ASCII.
      {"short", false, ""},
      {"-short", false, ""},
      {"plain", false, ""},
      {"after", false, ""},
      {"", false, ""},
      {"Verbose", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command_line.HasSwitch(c.name), c.present);
    EXPECT_EQ(command_line.GetSwitchValueASCII(c.name), c.value);
  }
}

TEST(CommandLineTest, SecondInitKeepsTheFirst) {
  EXPECT_EQ(CommandLine::ForCurrentProcess(), nullptr);
  EXPECT_FALSE(CommandLine::Init(-1, nullptr));
  EXPECT_EQ(CommandLine::ForCurrentProcess(), nullptr);

  const char* first[] = {"first", "--mode=one", nullptr};
  const char* second[] = {"second", "--mode=two"};
  // argc is 3, but the null entry stops the copy after two arguments, which the size check below
  // confirms.
  EXPECT_TRUE(CommandLine::Init(3, first));  // The null entry ends it.
  // The second call fails without replacing the first, so mode stays "one".
  EXPECT_FALSE(CommandLine::Init(2, second));

  const CommandLine* current = CommandLine::ForCurrentProcess();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->argv().size(), 2u);
  EXPECT_EQ(current->GetProgram().value(), "first");
  EXPECT_EQ(current->GetSwitchValueASCII("mode"), "one");
}

TEST(CommandLineTest, EmptyArgvHasNoProgram) {
  const CommandLine command_line(CommandLine::StringVector{});
  EXPECT_TRUE(command_line.GetProgram().empty());
  EXPECT_FALSE(command_line.HasSwitch("x"));
}

}  // namespace
}  // namespace base
