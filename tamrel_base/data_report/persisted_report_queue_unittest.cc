#include "tamrel_base/data_report/persisted_report_queue.h"

#include <sys/resource.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/files/file_enumerator.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/base/files/temp_dir_test.h"
#include "tamrel_base/cipher/digest_hashers.h"
#include "tamrel_base/data_report/report_cache_file.h"
#include "tamrel_base/file/sdk_paths.h"
#include "testing/base/child_process.h"
#include "testing/base/command_output.h"
#include "testing/base/sanitizer_build.h"

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// What a parent hands a child: the folder that stands for
// DIR_RELIABLE_REPORT, the channel, the storage kind, the messages the child
// must load (joined by ",") and those it then stores.
constexpr char kQueueFolderVariable[] = "KELVORA_REPORT_CACHE_FOLDER";
constexpr char kChannelVariable[] = "KELVORA_REPORT_CACHE_CHANNEL";
constexpr char kOptionVariable[] = "KELVORA_REPORT_CACHE_OPTION";
constexpr char kExpectVariable[] = "KELVORA_REPORT_CACHE_EXPECT";
constexpr char kStoreVariable[] = "KELVORA_REPORT_CACHE_STORE";
constexpr char kFileVariable[] = "KELVORA_REPORT_CACHE_FILE";

std::string CacheVariable(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

std::vector<std::string> SplitMessages(const std::string& joined) {
  std::vector<std::string> parts;
  std::istringstream in(joined);
  for (std::string part; std::getline(in, part, ',');)
    parts.push_back(part);
  return parts;
}

std::vector<std::string> Texts(const std::list<ReportMessage>& messages) {
  std::vector<std::string> texts;
  for (const ReportMessage& message : messages)
    texts.emplace_back(reinterpret_cast<const char*>(message.data.data()), message.data.size());
  return texts;
}

ReportMessage MakeReport(const std::string& text, bool persist = true) {
  ReportMessage message;
  message.data = SharedBuffer(text);
  message.persist = persist;
  return message;
}

std::list<ReportMessage> MakeReports(const std::vector<std::string>& texts) {
  std::list<ReportMessage> messages;
  for (const std::string& text : texts)
    messages.push_back(MakeReport(text));
  return messages;
}

std::vector<std::string> FileNames(const base::FilePath& directory, int types) {
  std::vector<std::string> names;
  base::FileEnumerator entries(directory, true, types);
  for (base::FilePath path = entries.Next(); !path.empty(); path = entries.Next())
    names.push_back(path.BaseName().value());
  std::sort(names.begin(), names.end());
  return names;
}

// A message that carries its sequence number and filler made from it, so
// that a torn message shows.
std::string SequencedMessage(uint32_t sequence) {
  std::string text = "seq=" + std::to_string(sequence) + ";";
  text.resize(200, static_cast<char>('a' + sequence % 26));
  return text;
}

// The sequence number of a whole SequencedMessage.
std::optional<uint32_t> SequenceOf(const std::string& text) {
  const size_t end = text.find(';');
  if (text.rfind("seq=", 0) != 0 || end == std::string::npos || end == 4 ||
      text.find_first_not_of("0123456789", 4) != end) {
    return std::nullopt;
  }
  const uint32_t sequence = static_cast<uint32_t>(std::stoul(text.substr(4, end - 4)));
  if (SequencedMessage(sequence) != text)
    return std::nullopt;
  return sequence;
}

// In a child: the queue of the channel and kind its parent named, in the
// parent's folder.
std::unique_ptr<PersistedReportQueue> MakeChildQueue() {
  RegisterSdkPathProvider();
  EXPECT_TRUE(base::PathService::Override(base::DIR_RELIABLE_REPORT,
                                          base::FilePath(CacheVariable(kQueueFolderVariable))));
  return std::make_unique<PersistedReportQueue>(
      CacheVariable(kChannelVariable),
      static_cast<ReportCacheOption>(std::stoi(CacheVariable(kOptionVariable))));
}

// The messages a rewriter keeps, and one more while it adds.
constexpr uint32_t kKeptMessages = 60;

// Runs in a child process started by KilledRewriteLeavesAWholeQueue; skipped
// otherwise. Loads the queue, then adds the next message and rewrites, drops
// the oldest and rewrites, until it is killed.
TEST(ReportCacheChild, RewritesUntilKilled) {
  if (CacheVariable(kQueueFolderVariable).empty())
    GTEST_SKIP() << "run by KilledRewriteLeavesAWholeQueue";
  std::unique_ptr<PersistedReportQueue> child_queue = MakeChildQueue();
  PersistedReportQueue& queue = *child_queue;
  std::list<ReportMessage> pending;
  ASSERT_GE(queue.Load(pending), kKeptMessages);
  // Killed while it held one more.
  while (pending.size() > kKeptMessages)
    pending.pop_front();
  const std::optional<uint32_t> last = SequenceOf(Texts(pending).back());
  ASSERT_TRUE(last);
  uint32_t next = *last + 1;
  ASSERT_TRUE(base::test::ReportToParent("+"));
  // Bounded, in case the parent is gone.
  for (int i = 0; i < 100000; ++i) {
    pending.push_back(MakeReport(SequencedMessage(next++)));
    queue.Rewrite({}, pending);
    pending.pop_front();
    queue.Rewrite({}, pending);
  }
}

// Runs in a child process started by a test below; skipped otherwise. Loads
// the channel, checks what came back and the file it took, then stores more.
TEST(ReportCacheChild, LoadsThenStores) {
  if (CacheVariable(kQueueFolderVariable).empty()) GTEST_SKIP() << "run by the tests below";
  std::unique_ptr<PersistedReportQueue> child_queue = MakeChildQueue();
  PersistedReportQueue& queue = *child_queue;
  std::list<ReportMessage> pending;
  const std::vector<std::string> expected = SplitMessages(CacheVariable(kExpectVariable));
  EXPECT_EQ(queue.Load(pending), expected.size());
  EXPECT_EQ(Texts(pending), expected);
  EXPECT_EQ(queue.GetPath().BaseName().value(), CacheVariable(kFileVariable));
  const std::vector<std::string> store = SplitMessages(CacheVariable(kStoreVariable));
  if (!store.empty()) {
    pending.splice(pending.end(), MakeReports(store));
    queue.Rewrite({}, pending);
  }
}

class PersistedReportQueueTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    RegisterSdkPathProvider();
    ASSERT_TRUE(base::PathService::Override(base::DIR_RELIABLE_REPORT, dir_));
  }

  base::FilePath CacheDir() const { return Path(PersistedReportQueue::kDefaultSubdirectory); }

  // Runs LoadsThenStores in a new process; true when all its checks held.
  bool RunChild(const std::string& channel, ReportCacheOption option, const std::string& expect,
                const std::string& file, const std::string& store = "") {
    const base::test::ChildResult result =
        base::test::RunChildTest("ReportCacheChild.LoadsThenStores",
                                 {{kQueueFolderVariable, dir_.value()},
                                  {kChannelVariable, channel},
                                  {kOptionVariable, std::to_string(static_cast<int>(option))},
                                  {kExpectVariable, expect},
                                  {kStoreVariable, store},
                                  {kFileVariable, file}});
    EXPECT_TRUE(result.exited_zero) << result.output;
    return result.exited_zero;
  }

  // The records of a plain cache file as Python's struct reads them, each as
  // hex on its own line.
  std::vector<std::string> ReadWithPython(const base::FilePath& file) {
    const std::string script =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read();i=0\n"
        "while i+8<=len(d):\n"
        " (n,)=struct.unpack_from('<Q',d,i);i+=8;print(d[i:i+n].hex());i+=n\n";
    const std::string output = base::test::CommandOutput("/usr/bin/python3 -c \"" + script +
                                                         "\" '" + file.value() + "'");
    std::vector<std::string> records;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
      records.push_back(line);
    return records;
  }
};

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// One process holds completion_report.cache, a second takes
// completion_report_1.cache and leaves the first alone; once both are gone a
// third takes the first name, merges the second file into it and deletes it.
TEST_F(PersistedReportQueueTest, ProcessesKeepTheirOwnFilesAndALaterOneMergesThem) {
  constexpr ReportCacheOption kPlain = ReportCacheOption::kPlainFile;
  {
    PersistedReportQueue first("completion_report", kPlain);
    std::list<ReportMessage> pending;
    EXPECT_EQ(first.Load(pending), 0u);
    EXPECT_EQ(first.GetPath(), CacheDir().Append("completion_report.cache"));
    pending = MakeReports({"m1", "m2"});
    first.Rewrite({}, pending);

    ASSERT_TRUE(RunChild("completion_report", kPlain, "", "completion_report_1.cache", "m3,m4"));
    EXPECT_THAT(ReadWithPython(CacheDir().Append("completion_report.cache")),
                ElementsAre(Hex("m1"), Hex("m2")));
    EXPECT_THAT(ReadWithPython(CacheDir().Append("completion_report_1.cache")),
                ElementsAre(Hex("m3"), Hex("m4")));
    first.Close();
  }
  ASSERT_TRUE(RunChild("completion_report", kPlain, "m1,m2,m3,m4", "completion_report.cache"));
  EXPECT_THAT(FileNames(CacheDir(), base::FileEnumerator::FILES),
              ElementsAre("completion_report.cache"));
}

// The bytes on disk are exactly the records Python's struct module reads.
TEST_F(PersistedReportQueueTest, PlainFileHoldsLittleEndianLengthsAndBytes) {
  std::mt19937 random(7);
  std::vector<std::string> texts = {"x", std::string("\0\xff\n,", 4), std::string(70000, 'a')};
  std::string noise(300, '\0');
  for (char& byte : noise)
    byte = static_cast<char>(random());
  texts.push_back(noise);
  PersistedReportQueue queue("plain", ReportCacheOption::kPlainFile);
  std::list<ReportMessage> pending;
  queue.Load(pending);
  pending = MakeReports(texts);
  queue.Rewrite({}, pending);
  std::vector<std::string> hex;
  for (const std::string& text : texts)
    hex.push_back(Hex(text));
  EXPECT_THAT(ReadWithPython(queue.GetPath()), ElementsAreArray(hex));
  int64_t size = 0;
  ASSERT_TRUE(base::GetFileSize(queue.GetPath(), &size));
  EXPECT_EQ(size, 8 * 4 + 1 + 4 + 70000 + 300);
}

// A broken tail loads the records before it and is cut off.
TEST_F(PersistedReportQueueTest, BrokenTailIsCutAtLoad) {
  const std::string good = std::string("\x02\0\0\0\0\0\0\0", 8) + "ok";
  struct Case {
    const char* name;
    std::string tail;
  };
  const Case kCases[] = {
      {"length beyond the end", std::string("\x05\0\0\0\0\0\0\0", 8) + "abcd"},
      {"huge length", std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8) + "abcd"},
      {"zero length", std::string(8, '\0') + "abcd"},
      {"half a length", std::string("\x01\0\0", 3)},
      {"length without bytes", std::string("\x01\0\0\0\0\0\0\0", 8)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const base::FilePath path = CacheDir().Append("broken.cache");
    ASSERT_TRUE(base::CreateDirectory(CacheDir()));
    ASSERT_TRUE(base::WriteFile(path, good + good + c.tail));
    PersistedReportQueue queue("broken", ReportCacheOption::kPlainFile);
    std::list<ReportMessage> pending;
    EXPECT_EQ(queue.Load(pending), 2u);
    EXPECT_THAT(Texts(pending), ElementsAre("ok", "ok"));
    int64_t size = 0;
    ASSERT_TRUE(base::GetFileSize(path, &size));
    EXPECT_EQ(size, static_cast<int64_t>(2 * good.size()));
    queue.Close();
  }
}

// A write the file system cuts short removes the partial record again: the
// process may grow files only up to a limit here.
TEST_F(PersistedReportQueueTest, ShortWriteLeavesNoPartialRecord) {
  ReportCacheFile file;
  ASSERT_TRUE(file.Open(Path("short.cache")));
  file.Append("first", 5);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit old_limit = {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const rlimit limit = {100, old_limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string big(200, 'b');
  file.Append(big.data(), big.size());   // the bytes are cut at 100
  file.Append("second", 4);              // within the limit
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  sigaction(SIGXFSZ, &previous, nullptr);
  file.Append("third", 5);

  std::vector<std::string> read;
  while (std::optional<ReportCacheFile::Record> record = file.ReadNext())
    read.emplace_back(reinterpret_cast<const char*>(record->data), record->size);
  EXPECT_THAT(read, ElementsAre("first", "seco", "third"));
  int64_t size = 0;
  ASSERT_TRUE(base::GetFileSize(Path("short.cache"), &size));
  EXPECT_EQ(size, 3 * 8 + 5 + 4 + 5);
}

TEST_F(PersistedReportQueueTest, NoPersistenceMakesNoFile) {
  for (ReportCacheOption option : {ReportCacheOption::kNone, static_cast<ReportCacheOption>(7)}) {
    PersistedReportQueue queue("completion_report", option);
    std::list<ReportMessage> pending;
    EXPECT_EQ(queue.Load(pending), 0u);
    pending = MakeReports({"m1"});
    queue.Rewrite({}, pending);
    EXPECT_FALSE(queue.loaded());
    EXPECT_TRUE(FileNames(dir_, base::FileEnumerator::FILES | base::FileEnumerator::DIRECTORIES)
                    .empty());
  }
}

// Only a's own numbered siblings are a's orphans.
TEST_F(PersistedReportQueueTest, OtherChannelsFilesAreLeftAlone) {
  ASSERT_TRUE(base::CreateDirectory(CacheDir()));
  const std::string record = std::string("\x01\0\0\0\0\0\0\0", 8);
  const std::vector<std::string> kOthers = {"ab.cache",  "a_x.cache",    "a_01.cache",
                                            "a_4096.cache", "a_1.cache.old", "a_1.mmap"};
  for (const std::string& name : kOthers)
    ASSERT_TRUE(base::WriteFile(CacheDir().Append(name), record + name[0]));
  ASSERT_TRUE(base::WriteFile(CacheDir().Append("a_2.cache"), record + "2"));
  PersistedReportQueue queue("a", ReportCacheOption::kPlainFile);
  std::list<ReportMessage> pending;
  EXPECT_EQ(queue.Load(pending), 1u);
  EXPECT_THAT(Texts(pending), ElementsAre("2"));
  for (const std::string& name : kOthers) {
    std::string text;
    EXPECT_TRUE(base::ReadFileToString(CacheDir().Append(name), &text)) << name;
    EXPECT_EQ(text, record + name[0]) << name;
  }
  EXPECT_FALSE(base::PathExists(CacheDir().Append("a_2.cache")));
}

// Channels named by the base64 of a URL: "/" stays out of the path, a long
// name becomes its MD5, and the messages come back in a new process.
TEST_F(PersistedReportQueueTest, Base64NamesGiveOnePlainFile) {
  const std::string kShort = "aHR0cHM6Ly9leGFtcGxlLmNvbS9h/2V2ZW50";
  const std::string kLong = "aHR0cHM6Ly9yZXBvcnQuZXhhbXBsZS5jb20v" + std::string(180, 'Q') +
                            "/L2V2ZW50cz9rZXk9dmFsdWU=";
  ASSERT_GT(kLong.size(), 200u);
  struct Case {
    const std::string& channel;
    ReportCacheOption option;
    std::string file;
  };
  const Case kCases[] = {
      {kShort, ReportCacheOption::kPlainFile, "aHR0cHM6Ly9leGFtcGxlLmNvbS9h_2V2ZW50.cache"},
      {kLong, ReportCacheOption::kPlainFile, Md5LowerHex(kLong) + ".cache"},
      {kLong, ReportCacheOption::kMappedFile, Md5LowerHex(kLong) + ".mmap"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    {
      PersistedReportQueue queue(c.channel, c.option);
      std::list<ReportMessage> pending;
      queue.Load(pending);
      EXPECT_EQ(queue.GetPath(), CacheDir().Append(c.file));
      pending = MakeReports({"e1", "e2"});
      queue.Rewrite({}, pending);
    }
    std::vector<std::string> entries = FileNames(
        dir_, base::FileEnumerator::FILES | base::FileEnumerator::DIRECTORIES);
    std::erase_if(entries, [](const std::string& name) {
      return name.ends_with(".lock") || name == PersistedReportQueue::kDefaultSubdirectory;
    });
    EXPECT_THAT(entries, ElementsAre(c.file));
    RunChild(c.channel, c.option, "e1,e2", c.file);
    ASSERT_TRUE(base::DeletePathRecursively(CacheDir()));
  }
}

// Stored: the persisted in-flight messages by request id, then the persisted
// pending ones in order.
TEST_F(PersistedReportQueueTest, RewriteStoresInFlightByIdThenPending) {
  for (ReportCacheOption option : {ReportCacheOption::kPlainFile, ReportCacheOption::kMappedFile}) {
    SCOPED_TRACE(static_cast<int>(option));
    std::map<int64_t, ReportMessage> in_flight;
    in_flight[9] = MakeReport("f9");
    in_flight[2] = MakeReport("f2");
    in_flight[5] = MakeReport("f5", /*persist=*/false);
    in_flight[4] = MakeReport("f4");
    std::list<ReportMessage> pending = MakeReports({"p1", "p2"});
    pending.insert(std::next(pending.begin()), MakeReport("transient", false));
    {
      PersistedReportQueue queue("order", option);
      std::list<ReportMessage> loaded;
      queue.Load(loaded);
      queue.Rewrite(in_flight, pending);
      // A second rewrite replaces the first.
      in_flight.erase(9);
      queue.Rewrite(in_flight, pending);
      queue.Close();
      // Closed: nothing more is written.
      queue.Rewrite({}, {});
    }
    PersistedReportQueue reopened("order", option);
    std::list<ReportMessage> loaded;
    EXPECT_EQ(reopened.Load(loaded), 4u);
    EXPECT_THAT(Texts(loaded), ElementsAre("f2", "f4", "p1", "p2"));
    for (const ReportMessage& message : loaded) {
      EXPECT_TRUE(message.persist);
      EXPECT_EQ(message.send_count, 0u);
    }
    // Loaded once per run.
    EXPECT_EQ(reopened.Load(loaded), 0u);
  }
}

// Reports are kept on disk to survive a crash: a writer killed at a random
// point of its rewrites leaves the queue it had stored or the one it was
// storing, whole, for both storage kinds.
TEST_F(PersistedReportQueueTest, KilledRewriteLeavesAWholeQueue) {
  // A sanitized child takes about a second to start.
  constexpr int kTrials = base::test::kAddressSanitizerBuild ? 3 : 12;
  std::mt19937 random(20240701);
  for (ReportCacheOption option : {ReportCacheOption::kPlainFile, ReportCacheOption::kMappedFile}) {
    SCOPED_TRACE(static_cast<int>(option));
    const std::string channel = "killed";
    {
      PersistedReportQueue queue(channel, option);
      std::list<ReportMessage> pending;
      queue.Load(pending);
      for (uint32_t sequence = 0; sequence < kKeptMessages; ++sequence)
        pending.push_back(MakeReport(SequencedMessage(sequence)));
      queue.Rewrite({}, pending);
    }
    uint32_t first = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(trial);
      {
        base::test::StartedChildTest child(
            "ReportCacheChild.RewritesUntilKilled",
            {{kQueueFolderVariable, dir_.value()},
             {kChannelVariable, channel},
             {kOptionVariable, std::to_string(static_cast<int>(option))}});
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.ReadReport(1), "+");
        // Not a wait for a result: where in its rewrites the kill lands.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        child.Kill();
      }
      PersistedReportQueue queue(channel, option);
      std::list<ReportMessage> loaded;
      queue.Load(loaded);
      const std::vector<std::string> texts = Texts(loaded);
      ASSERT_TRUE(texts.size() == kKeptMessages || texts.size() == kKeptMessages + 1)
          << texts.size() << " messages";
      const std::optional<uint32_t> start = SequenceOf(texts.front());
      ASSERT_TRUE(start);
      EXPECT_GE(*start, first);
      for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(SequenceOf(texts[i]), *start + i) << "message " << i;
      first = *start;
    }
    ASSERT_TRUE(base::DeletePathRecursively(CacheDir()));
  }
}

// Random and damaged files load without a crash or a read past the data
// (run under AddressSanitizer), and what loads is whole records.
TEST_F(PersistedReportQueueTest, RandomFilesLoadSafely) {
  std::mt19937 random(2024);
  const base::FilePath path = CacheDir().Append("fuzz.cache");
  ASSERT_TRUE(base::CreateDirectory(CacheDir()));
  std::string valid;
  for (int i = 1; i <= 20; ++i) {
    const uint64_t length = static_cast<uint64_t>(i * 7);
    for (int b = 0; b < 8; ++b)
      valid += static_cast<char>(length >> (8 * b));
    valid += std::string(length, static_cast<char>('a' + i));
  }
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    if (round % 2 == 0) {
      bytes.resize(random() % 300);
      for (char& byte : bytes)
        byte = static_cast<char>(random() % 4 == 0 ? random() : random() % 3);
    } else {
      bytes = valid.substr(0, random() % (valid.size() + 1));
      for (int flips = random() % 4; flips > 0 && !bytes.empty(); --flips)
        bytes[random() % bytes.size()] = static_cast<char>(random());
    }
    ASSERT_TRUE(base::WriteFile(path, bytes));
    ReportCacheFile file;
    ASSERT_TRUE(file.Open(path));
    size_t consumed = 0;
    while (std::optional<ReportCacheFile::Record> record = file.ReadNext()) {
      ASSERT_GE(record->size, 1u);
      consumed += 8 + record->size;
      ASSERT_LE(consumed, bytes.size());
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(record->data), record->size),
                bytes.substr(consumed - record->size, record->size));
    }
    file.Close();
    int64_t size = 0;
    ASSERT_TRUE(base::GetFileSize(path, &size));
    ASSERT_EQ(size, static_cast<int64_t>(consumed));
  }
}

}  // namespace
}  // namespace tamrel
