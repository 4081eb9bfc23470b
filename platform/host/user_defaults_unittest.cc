/*
 * Exercises the settings suites end to end: conversions on read, concurrent writes through two
 * handles, copying out every entry, a child process reading what the parent saved, skipping
 * malformed or torn lines on load, refusing to save a suite read only in part or backed by a FIFO,
 * removing stale temporary files, and keeping unsafe names in memory. Before each test the fixture
 * points the defaults folder at a not-yet-created subfolder of a fresh temporary directory, and
 * resets it afterwards. A suite object is tied to the folder current at its first look-up, so each
 * test gets fresh suites.
 */
#include "platform/host/user_defaults.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host/defaults_file.h"
#include "platform/host/host_paths.h"
#include "testing/base/child_process.h"
#include "testing/base/log_capture.h"

namespace host {
namespace {

using Value = UserDefaults::Value;
using Data = UserDefaults::Data;

// Names the folder a child process reads the parent's suites from.
constexpr char kChildDirVariable[] = "KELVORA_HOST_TEST_DEFAULTS_DIR";
// The name of the test below that the parent runs in a child process; if it drifts from that
// TEST's suite and test names, the acknowledgement check in the parent fails.
constexpr char kChildTest[] = "UserDefaultsChildProcess.ReadsWhatItsParentWrote";

// A key and the value a test stores under it.
struct Entry {
  std::string key;
  Value value;
};

// Values that a line-based format could mangle.
std::vector<Entry> AwkwardEntries() {
  // All 256 byte values, 0 through 255 in order, so the data encoding must carry every byte.
  Data all_bytes(256);
  std::iota(all_bytes.begin(), all_bytes.end(), 0);
  // The entries cover the int64 and double extremes, both bools, empty values and an empty key.
  // The odd key is built with an explicit length of 18, so its trailing NUL byte is part of the
  // key rather than ending it.
  return {
      {"integer", int64_t{-42}},
      {"int64 min", std::numeric_limits<int64_t>::min()},
      {"int64 max", std::numeric_limits<int64_t>::max()},
      {"double", 0.1},
      {"denormal", 5e-324},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"yes", true},
      {"no", false},
      {"controls", std::string("tab\tnewline\ncr\r%41%\x7f")},
      {"utf-8", std::string("gr\xc3\xbc\xc3\x9f"
                            "e \xf0\x9f\x99\x82")},
      {"empty string", std::string()},
      {std::string("key\twith\nbreaks %\0", 18), std::string("odd key")},
      {"", std::string("empty key")},
      {"all bytes", all_bytes},
      {"empty data", Data()},
  };
}

// Routes a Value to the setter for its active alternative, so tables of mixed types can drive the
// typed API. True reaches SetBool, not SetInteger, because bool is its own alternative. Returns
// whether the change was saved.
bool Store(UserDefaults& suite, const std::string& key, const Value& value) {
  struct Setter {
    UserDefaults& suite;
    const std::string& key;
    bool operator()(int64_t v) { return suite.SetInteger(key, v); }
    bool operator()(double v) { return suite.SetDouble(key, v); }
    bool operator()(bool v) { return suite.SetBool(key, v); }
    bool operator()(const std::string& v) { return suite.SetString(key, v); }
    bool operator()(const Data& v) { return suite.SetData(key, v); }
  };
  return std::visit(Setter{suite, key}, value);
}

// Reads the file's bytes unchanged, since binary mode keeps carriage returns and NULs, for parsing
// or comparison.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// Regular files anywhere under `root`, sorted.
std::vector<std::string> FilesUnder(const std::string& root) {
  std::vector<std::string> files;
  // Recursing from the root catches files left in any subfolder; sorting makes the result
  // comparable with an expected vector.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Owns a unique directory under the system temp folder for one test and deletes its whole tree on
// destruction; path() is empty when creation failed.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern is passed as writable storage
    // and becomes the final path on success.
    std::string pattern = (std::filesystem::temp_directory_path() / "host_defaults.XXXXXX");
    if (mkdtemp(pattern.data()))
      path_ = pattern;
  }
  ~ScopedTempDir() {
    // Errors during removal are ignored, so the destructor never throws.
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every test saves its suites into a fresh folder.
class UserDefaultsTest : public testing::Test {
 protected:
  // Stops the test at once if the temporary directory could not be made. The defaults subfolder is
  // not created here: saving creates it, and tests that write files before the first look-up make
  // it themselves.
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    folder_ = temp_.path() + "/defaults";
    StorageDirectories::Set({.defaults = folder_});
  }
  // Puts the storage directories back, so nothing later looks up suites in this test's folder
  // after the folder is deleted.
  void TearDown() override { StorageDirectories::Set({}); }

  ScopedTempDir temp_;
  std::string folder_;
  // Collects log lines during the test for checks of warnings, errors, or that nothing was logged.
  base::test::ScopedLogCapture log_;
};

TEST_F(UserDefaultsTest, ReadsConvertAsCallersExpect) {
  struct Case {
    const char* label;
    std::optional<Value> stored;
    int64_t integer;
    double number;
    bool boolean;
    std::optional<std::string> text;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const Case kCases[] = {
      {"numeric prefix", std::string("12abc"), 12, 12, true, "12abc"},
      {"no number", std::string("abc"), 0, 0, false, "abc"},
      {"blanks and sign", std::string(" -7x"), -7, -7, true, " -7x"},
      {"decimal text", std::string("0.5"), 0, 0.5, true, "0.5"},
      {"text beyond int64", std::string("99999999999999999999"), kMax, 1e20, true,
       "99999999999999999999"},
      {"YES", std::string("YES"), 0, 0, true, "YES"},
      {"true", std::string("true"), 0, 0, true, "true"},
      {"integer", int64_t{42}, 42, 42, true, "42"},
      {"zero", int64_t{0}, 0, 0, false, "0"},
      {"double", 3.9, 3, 3.9, true, "3.9"},
      {"negative double", -3.9, -3, -3.9, true, "-3.9"},
      {"double beyond int64", 1e300, kMax, 1e300, true, "1e+300"},
      {"bool true", true, 1, 1, true, "1"},
      {"bool false", false, 0, 0, false, "0"},
      {"data", Data{'1', '2'}, 0, 0, false, std::nullopt},
      {"missing", std::nullopt, 0, 0, false, std::nullopt},
  };
  std::shared_ptr<UserDefaults> suite = UserDefaults::Suite("conversions");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    if (c.stored)
      ASSERT_TRUE(Store(*suite, "key", *c.stored));
    else
      ASSERT_TRUE(suite->Remove("key"));
    EXPECT_EQ(suite->IntegerForKey("key"), c.integer);
    EXPECT_DOUBLE_EQ(suite->DoubleForKey("key"), c.number);
    EXPECT_EQ(suite->BoolForKey("key"), c.boolean);
    EXPECT_EQ(suite->StringForKey("key"), c.text);
  }
}

// Both look-ups resolve to one suite. Two threads write 20 distinct keys each through separate
// handles at once; every key must be visible through either handle, and the saved file must hold
// all 40.
TEST_F(UserDefaultsTest, HandlesOfOneSuiteSeeEachOthersWrites) {
  constexpr int kKeysEach = 20;
  std::shared_ptr<UserDefaults> first = UserDefaults::Suite("shared");
  std::shared_ptr<UserDefaults> second = UserDefaults::Suite("shared");
  auto key = [](const char* prefix, int i) {
    std::string name = prefix;
    name += std::to_string(i);
    return name;
  };
  // Setter results are ignored here; the file checks below show whether the final save held every
  // key.
  auto write = [&key](UserDefaults* suite, const char* prefix) {
    for (int i = 0; i < kKeysEach; ++i)
      suite->SetInteger(key(prefix, i), i);
  };
  std::thread writer_a(write, first.get(), "a");
  std::thread writer_b(write, second.get(), "b");
  writer_a.join();
  writer_b.join();

  for (int i = 0; i < kKeysEach; ++i) {
    EXPECT_EQ(second->IntegerForKey(key("a", i)), i);
    EXPECT_EQ(first->IntegerForKey(key("b", i)), i);
  }
  // The last save holds both writers' keys, and no temporary file is left.
  const std::string file = folder_ + "/shared.defaults";
  // Listing from the temp root, not only the defaults folder, makes a temporary file left anywhere
  // fail the test.
  EXPECT_EQ(FilesUnder(temp_.path()), std::vector<std::string>{file});
  EXPECT_EQ(internal::ParseDefaults(ReadWholeFile(file)).size(), 2u * kKeysEach);
}

// Compares the copy with a map built from the same insertions and one removal. This checks every
// value in its exact alternative, including those under the empty key and the key holding a NUL.
TEST_F(UserDefaultsTest, DictionaryRepresentationCopiesEveryEntryInKeyOrder) {
  std::shared_ptr<UserDefaults> suite = UserDefaults::Suite("listed");
  EXPECT_TRUE(suite->DictionaryRepresentation().empty());
  std::map<std::string, Value> expected;
  for (const Entry& entry : AwkwardEntries()) {
    ASSERT_TRUE(Store(*suite, entry.key, entry.value));
    expected.insert_or_assign(entry.key, entry.value);
  }
  ASSERT_TRUE(suite->Remove("integer"));
  expected.erase("integer");

  std::map<std::string, Value> copy = suite->DictionaryRepresentation();
  EXPECT_EQ(copy, expected);
  // A copy: later changes leave it alone.
  ASSERT_TRUE(suite->SetInteger("added later", 1));
  EXPECT_EQ(copy.count("added later"), 0u);
}

// The parent saves the awkward entries and a key it then removes, so the child must see the
// removal too. The child acknowledges in a second suite that this process first looks up only
// after the child exits, so that suite is loaded from the file the child wrote.
TEST_F(UserDefaultsTest, ChildProcessReadsWhatThisProcessWrote) {
  std::shared_ptr<UserDefaults> suite = UserDefaults::Suite("shared");
  for (const Entry& entry : AwkwardEntries())
    ASSERT_TRUE(Store(*suite, entry.key, entry.value));
  ASSERT_TRUE(suite->SetInteger("removed", 1));
  ASSERT_TRUE(suite->Remove("removed"));

  // The child learns the parent's folder through the environment variable.
  const base::test::ChildResult child =
      base::test::RunChildTest(kChildTest, {{kChildDirVariable, folder_}});
  EXPECT_TRUE(child.exited_zero) << child.output;
  // Proves the child test ran rather than being filtered out or skipped.
  EXPECT_TRUE(UserDefaults::Suite("child_ack")->BoolForKey("checked")) << child.output;
}

// Skips unless launched by the parent with the folder variable set, so a normal run of the whole
// binary passes over it. ObjectForKey must return each value in its original alternative,
// including the int64 limits, the denormal and infinity.
TEST(UserDefaultsChildProcess, ReadsWhatItsParentWrote) {
  const char* folder = getenv(kChildDirVariable);
  if (!folder)
    GTEST_SKIP() << "runs as the child of ChildProcessReadsWhatThisProcessWrote";
  StorageDirectories::Set({.defaults = folder});
  std::shared_ptr<UserDefaults> suite = UserDefaults::Suite("shared");

  for (const Entry& entry : AwkwardEntries())
    EXPECT_EQ(suite->ObjectForKey(entry.key), entry.value) << entry.key;
  EXPECT_EQ(suite->ObjectForKey("removed"), std::nullopt);

  // The acknowledgement is written only when every expectation above held, so a failing child also
  // fails the parent's check.
  if (!HasFailure())
    UserDefaults::Suite("child_ack")->SetBool("checked", true);
}

// Each bad line goes into its own file under a fresh suite name, because a suite is read only at
// its first look-up and a reused name would return the object already loaded. The good lines
// around it must still load, and the last one's %20 reads back as a space. Twenty nines are
// rejected in an integer line, though the same text stored as a string saturates on read.
TEST_F(UserDefaultsTest, MalformedLineIsSkippedAndTheRestLoads) {
  const std::string kBadLines[] = {
      "bad\tinteger\t12x",
      "bad\tinteger\t",
      "bad\tinteger\t99999999999999999999",
      "bad\tdouble\tone",
      "bad\tbool\tyes",
      "bad\tstring\t%G1",
      "bad\tstring\tcut%4",
      "bad\tstring\tcarriage return\r",
      "bad\tstring\tthree\ttabs",
      "bad\tdata\tQQ=",
      "bad\tdata\tQ===",
      "bad\tcolour\tred",
      "bad\tinteger",
      "bad",
      "\xff\xfe\x00\x01",
  };
  // The folder must exist before the files are written, since no suite has saved into it yet.
  ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  for (size_t i = 0; i < std::size(kBadLines); ++i) {
    SCOPED_TRACE(kBadLines[i]);
    const std::string name = "malformed" + std::to_string(i);
    // Every file has a good first line, the bad line and a good last line, each ending in a
    // newline.
    std::ofstream(folder_ + "/" + name + ".defaults", std::ios::binary)
        << "first\tinteger\t1\n"
        << kBadLines[i] << "\nlast\tstring\tstill%20here\n";

    std::shared_ptr<UserDefaults> suite = UserDefaults::Suite(name);

    EXPECT_EQ(suite->IntegerForKey("first"), 1);
    EXPECT_EQ(suite->StringForKey("last"), "still here");
    EXPECT_EQ(suite->ObjectForKey("bad"), std::nullopt);
  }
}

// True when any captured line has exactly this severity and contains the text anywhere.
bool LoggedLineWith(const base::test::ScopedLogCapture& log, base::logging::LogSeverity severity,
                    const std::string& text) {
  for (const auto& line : log.lines()) {
    if (line.severity == severity && line.text.find(text) != std::string::npos)
      return true;
  }
  return false;
}

// The last line would parse as a complete integer record, but it lacks its newline, so it is
// dropped as torn and counted as the one skipped line.
TEST_F(UserDefaultsTest, LastLineWithoutItsNewlineIsATornWrite) {
  ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  // 123456789 cut short by a crash of the writer.
  std::ofstream(folder_ + "/torn.defaults", std::ios::binary)
      << "whole\tinteger\t1\ncut\tinteger\t1234";

  std::shared_ptr<UserDefaults> suite = UserDefaults::Suite("torn");

  EXPECT_EQ(suite->IntegerForKey("whole"), 1);
  EXPECT_EQ(suite->ObjectForKey("cut"), std::nullopt);
  EXPECT_TRUE(LoggedLineWith(log_, base::logging::LOGGING_WARNING, "skipped 1 malformed lines"));
}

// The head is written, then the stream seeks to 64 MiB plus 100 bytes (67108964) before the
// 16-byte tail, for a file of 67108980 bytes. The suite loads the head and keeps the new value in
// memory. It refuses to save with an error naming the path and leaves the size and both ends of
// the file untouched.
TEST_F(UserDefaultsTest, SuiteReadOnlyInPartIsNeverSaved) {
  ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  const std::string path = folder_ + "/huge.defaults";
  const std::string head = "first\tinteger\t1\n";
  const std::string tail = "\nlast\tinteger\t2\n";
  {
    // A line of zero bytes (malformed, sparse on disk) carries the file past
    // 64 MiB.
    std::ofstream file(path, std::ios::binary);
    file << head;
    file.seekp((64 << 20) + 100);
    file << tail;
  }
  const uintmax_t size = std::filesystem::file_size(path);

  std::shared_ptr<UserDefaults> suite = UserDefaults::Suite("huge");

  EXPECT_EQ(suite->IntegerForKey("first"), 1);
  EXPECT_FALSE(suite->SetInteger("new", 3));
  EXPECT_EQ(suite->IntegerForKey("new"), 3);
  EXPECT_TRUE(LoggedLineWith(log_, base::logging::LOGGING_ERROR, "cannot save " + path));
  // The file is as it was, its unread end included.
  EXPECT_EQ(std::filesystem::file_size(path), size);
  std::ifstream file(path, std::ios::binary);
  std::string start(head.size(), '\0');
  std::string end(tail.size(), '\0');
  file.read(start.data(), static_cast<std::streamsize>(start.size()));
  file.seekg(-static_cast<std::streamoff>(tail.size()), std::ios::end);
  file.read(end.data(), static_cast<std::streamsize>(end.size()));
  EXPECT_EQ(start, head);
  EXPECT_EQ(end, tail);
}

// Seven files with the same content, all but one dated two minutes back. Only the first case is
// removed: a stale file named after the suite's file plus a six-character suffix. The rest stay: a
// fresh one, a seven-character or hyphenated suffix, the suite file itself, another suite's file
// and a lock-named one.
TEST_F(UserDefaultsTest, LoadingRemovesOnlyStaleTemporaryFilesOfTheSuite) {
  ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  struct Case {
    const char* name;
    bool stale;
    bool removed;
  };
  const Case kCases[] = {
      {"temp.defaults.Ab12Cd", true, true},
      {"temp.defaults.Xy34Zw", false, false},  // a save under way elsewhere
      {"temp.defaults.Ab12Cde", true, false},
      {"temp.defaults.Ab-2Cd", true, false},
      {"temp.defaults", true, false},
      {"other.defaults.Ab12Cd", true, false},
      {"temp.defaults.lock.Ab12Cd", true, false},
  };
  // A date two minutes back puts the stale files past the one-minute age; utimes takes access and
  // modification times as two timevals, here equal.
  const auto two_minutes_ago = std::chrono::system_clock::now() - std::chrono::minutes(2);
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(
                              two_minutes_ago.time_since_epoch()).count();
  const timeval old_times[2] = {{seconds, 0}, {seconds, 0}};
  for (const Case& c : kCases) {
    const std::string path = folder_ + "/" + c.name;
    std::ofstream(path) << "x\tinteger\t1\n";
    if (c.stale) {
      ASSERT_EQ(utimes(path.c_str(), old_times), 0);
    }
  }

  // The look-up alone triggers the cleanup; the handle is not needed.
  UserDefaults::Suite("temp");

  for (const Case& c : kCases) {
    EXPECT_EQ(std::filesystem::exists(folder_ + "/" + c.name), !c.removed) << c.name;
  }
}

// Opening a FIFO for reading can block until a writer appears, so the look-up runs on another
// thread with a 30-second limit. On timeout the test still finishes. Afterwards the change must
// hold in memory and the FIFO must not have been replaced by a saved file.
TEST_F(UserDefaultsTest, FifoInPlaceOfTheFileNeitherBlocksNorIsReplaced) {
  ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  const std::string path = folder_ + "/fifo.defaults";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);

  std::future<std::shared_ptr<UserDefaults>> looked_up =
      std::async(std::launch::async, [] { return UserDefaults::Suite("fifo"); });
  if (looked_up.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "Suite() blocks on a FIFO";
    // A writer lets the blocked open go on.
    close(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  std::shared_ptr<UserDefaults> suite = looked_up.get();

  EXPECT_FALSE(suite->SetInteger("key", 1));
  EXPECT_EQ(suite->IntegerForKey("key"), 1);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Names with a slash, a leading dot, or empty are kept in memory. The setter reports success
// because nothing is saved, and a second look-up of the same name reads the stored value. No file
// is created and nothing is logged.
TEST_F(UserDefaultsTest, NameThatCouldLeaveTheFolderIsKeptInMemory) {
  const std::string kNames[] = {"a/b", "../escape", "/absolute", ".hidden", ".", ""};
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(UserDefaults::Suite(name)->SetString("key", "value"));
    EXPECT_EQ(UserDefaults::Suite(name)->StringForKey("key"), "value");
  }
  EXPECT_EQ(FilesUnder(temp_.path()), std::vector<std::string>());
  EXPECT_TRUE(log_.lines().empty());
}

// Pointing the defaults folder beneath a regular file makes every save fail. The setter returns
// false, the value still reads back, and exactly one log line, containing cannot save, is written.
TEST_F(UserDefaultsTest, UnsavableChangeStillHoldsInMemory) {
  // A folder below a regular file can never be made.
  const std::string blocker = temp_.path() + "/blocker";
  std::ofstream(blocker) << "x";
  StorageDirectories::Set({.defaults = blocker + "/defaults"});

  std::shared_ptr<UserDefaults> suite = UserDefaults::Suite("unsavable");

  EXPECT_FALSE(suite->SetInteger("key", 7));
  EXPECT_EQ(suite->IntegerForKey("key"), 7);
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_NE(log_.lines()[0].text.find("cannot save"), std::string::npos);
}

}  // namespace
}  // namespace host
