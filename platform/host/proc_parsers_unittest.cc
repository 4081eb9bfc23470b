/*
 * Checks the /proc text parsers with tables that pair each input line or file with the answer
 * expected. The tables cover well-formed text, lines cut short, non-numeric, signed and
 * overflowing fields, and keys that only nearly match. Each row is run through its parser and
 * printed on failure, so a bad row names itself.
 */
#include "platform/host/proc_parsers.h"

#include "gtest/gtest.h"

namespace host::internal {
namespace {

// In the first row the fourteenth and fifteenth fields, 7 and 5, are the user and system ticks, so
// the answer is 7 + 5 = 12. The second row also gives 12 only if the command name is taken to end
// at its last closing parenthesis.
TEST(ProcParsersTest, StatLineGivesUserPlusSystemTicks) {
  struct Case {
    const char* stat;
    std::optional<uint64_t> ticks;
  };
  // The rows after the second must all fail: stime missing, a non-digit tick, a signed tick, a sum
  // past the uint64_t maximum, no parentheses, and empty text.
  const Case kCases[] = {
      {"42 (worker) S 1 42 42 0 -1 4194560 100 0 0 0 7 5 0 0 20 0 1 0 100", 12},
      // The command name may hold spaces and parentheses.
      {"42 (a) (b c) R 1 42 42 0 -1 4194560 100 0 0 0 7 5 0 0 20 0 1 0 100", 12},
      {"42 (worker) S 1 42 42 0 -1 4194560 100 0 0 0 7", std::nullopt},
      {"42 (worker) S 1 42 42 0 -1 4194560 100 0 0 0 x 5 0 0", std::nullopt},
      {"42 (worker) S 1 42 42 0 -1 4194560 100 0 0 0 -7 5 0 0", std::nullopt},
      {"42 (worker) S 1 42 42 0 -1 4194560 100 0 0 0 18446744073709551615 1 0", std::nullopt},
      {"42 worker S 1 42 42 0 -1 4194560 100 0 0 0 7 5 0 0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(ParseStatCpuTicks(c.stat), c.ticks) << c.stat;
}

// Only the aggregate "cpu" line is read, and only its first eight numbers, so the trailing 90 and
// 100 must not shift any field.
TEST(ProcParsersTest, HostCpuLineGivesEachState) {
  const std::optional<HostCpuTicks> ticks =
      ParseHostCpuTicks("cpu  10 20 30 40 50 60 70 80 90 100\ncpu0 1 2 3 4 5 6 7 8 9 10\n");
  ASSERT_TRUE(ticks);
  EXPECT_EQ(ticks->user, 10u);
  EXPECT_EQ(ticks->nice, 20u);
  EXPECT_EQ(ticks->system, 30u);
  EXPECT_EQ(ticks->idle, 40u);
  EXPECT_EQ(ticks->iowait, 50u);
  EXPECT_EQ(ticks->irq, 60u);
  EXPECT_EQ(ticks->softirq, 70u);
  EXPECT_EQ(ticks->steal, 80u);

  // Each of these must fail: empty text, a per-CPU line, seven numbers, a word among the numbers,
  // and a first line left empty by a leading newline.
  const char* const kOdd[] = {"", "cpu0 1 2 3 4 5 6 7 8", "cpu 1 2 3 4 5 6 7",
                              "cpu 1 2 3 4 five 6 7 8", "\ncpu 1 2 3 4 5 6 7 8"};
  for (const char* odd : kOdd)
    EXPECT_FALSE(ParseHostCpuTicks(odd)) << odd;
}

TEST(ProcParsersTest, KeyedNumberIsFoundOnlyUnderItsWholeKey) {
  // The decoys VmRSSX and xThreads, with values 1 and 9, catch a lookup that matches a key as a
  // prefix or suffix. VmRSS shows that padding after the tab and a " kB" unit are both accepted.
  const char kStatus[] =
      "Name:\tworker\nVmRSSX:\t1 kB\nxThreads:\t9\nVmRSS:\t    5120 kB\nThreads:\t3\n"
      "Empty:\nNegative:\t-4 kB\nHuge:\t18446744073709551616 kB\n";
  struct Case {
    const char* key;
    std::optional<uint64_t> value;
  };
  const Case kCases[] = {
      {"VmRSS", 5120},         {"Threads", 3},
      {"Empty", std::nullopt}, {"Negative", std::nullopt},
      {"Huge", std::nullopt},  {"Missing", std::nullopt},
      {"Name", std::nullopt},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(ParseKeyedNumber(kStatus, c.key), c.value) << c.key;
}

TEST(ProcParsersTest, OnlyAnUsableDefaultRouteCounts) {
  // Each route row is appended to this header, as the real table has one.
  constexpr char kIpv4Header[] =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* route;
    bool reachable;
  };
  // Only the first row has destination zero, flags up plus gateway, and a non-loopback interface.
  // Each other row breaks one of these or the row layout.
  const Case kIpv4Cases[] = {
      {"eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0", true},
      {"eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0", false},  // a subnet
      {"lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0", false},
      {"eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0", false},  // not up
      {"eth0\t00000000\t00000000\t0201\t0\t0\t100\t00000000\t0\t0\t0", false},  // reject
      {"eth0\t00000000\t0101A8C0\t0003", false},                                // cut short
      {"eth0\tzz\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0", false},
      {"", false},
  };
  for (const Case& c : kIpv4Cases)
    EXPECT_EQ(HasIpv4DefaultRoute(std::string(kIpv4Header) + c.route + "\n"), c.reachable)
        << c.route;

  constexpr char kZero[] = "00000000000000000000000000000000";
  // One literal: GCC 12 misreads the growth of a short string temporary as an
  // overflow (-Wstringop-overflow) once the headers come precompiled.
  const std::string kVia =
      " 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 ";
  // Only the first row is a usable default route. The others are loopback, not up, a link-local
  // destination rather than the default, or cut short.
  const std::string kIpv6Cases[] = {
      std::string(kZero) + kVia + "00000400 00000001 00000000 00000003 eth0",
      std::string(kZero) + kVia + "ffffffff 00000001 00000000 00200200 lo",
      std::string(kZero) + kVia + "00000400 00000001 00000000 00000002 eth0",
      "fe800000000000000000000000000000 40 " + std::string(kZero) + " 00 " + kZero +
          " 00000100 00000001 00000000 00000001 eth0",
      std::string(kZero) + kVia + "00000400",
  };
  for (size_t i = 0; i < std::size(kIpv6Cases); ++i)
    EXPECT_EQ(HasIpv6DefaultRoute(kIpv6Cases[i] + "\n"), i == 0) << kIpv6Cases[i];
}

TEST(ProcParsersTest, OsReleaseValueIsUnquoted) {
  struct Case {
    const char* text;
    std::optional<std::string> value;
  };
  // The rows cover a PRETTY_NAME on a later line than NAME, single, double and no quotes, and
  // backslash escapes of quote, backslash and dollar. They also cover an unclosed or lone quote,
  // and a longer key or a commented line that must not match.
  const Case kCases[] = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single quoted'", "Single quoted"},
      {"PRETTY_NAME=Bare", "Bare"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$HOME\"", "Say \"hi\" \\ $HOME"},
      {"PRETTY_NAME=\"unterminated", std::nullopt},
      {"PRETTY_NAME=\"", std::nullopt},
      {"PRETTY_NAME_EXTRA=\"other\"\n# PRETTY_NAME=\"comment\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(ParseOsReleaseValue(c.text, "PRETTY_NAME"), c.value) << c.text;
}

}  // namespace
}  // namespace host::internal
