/*
 * Drives CdnConfigState end to end over the global store, a temporary CDN folder, a virtual-time
 * queue on the test thread, and scripted fetch replies built from enciphered test archives.
 * Restart stands for a new process: it builds a fresh state over the same store and folder.
 * GetAndRun reads an id and then drains the queue, so any download it started finishes. The cases
 * cover the first download read by the next process, 304 and the 24 hour schedule, URL fallback,
 * failure kinds, spoiled stored copies, stored names that are not MD5 text, rejected archives, and
 * missing URLs or key.
 */
#include "tamrel_base/cdn_config/cdn_config_state.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/cdn_config/test/cdn_config_test_support.h"
#include "tamrel_base/file/persist_storage.h"
#include "testing/base/virtual_time_task_runner.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tamrel/virtual_time_dispatch_queue.h"

namespace tamrel {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Fetches = test::ScriptedFetches;

// Restart hands only this URL by default.
constexpr char kUrl[] = "https://cdn.kelvora.test/first/serverconfig_enc.zip";
// Used only by the fallback case, as the second URL.
constexpr char kSecondUrl[] = "https://cdn-backup.kelvora.test/serverconfig_enc.zip";
// Returned as Last-Modified and expected back later as If-Modified-Since.
constexpr char kLastModified[] = "Wed, 21 Oct 2026 07:28:00 GMT";
// Id 28 has two strings among non-strings and id 29 has one string. Id 24's infolist is not an
// array and id 9's member has no infolist, so both read empty.
constexpr char kDocument[] = R"({
  "windows.audio.external.soundcard.device.vidpid.whitelist":
      {"infolist": ["0x1234:0x5678", 7, "0xabcd:0x0001", null, {"a": "b"}]},
  "windows.audio.external.soundcard.device.name.whitelist": {"infolist": ["USB Audio"]},
  "windows.audio.device.mic.blacklist": {"infolist": "not an array"},
  "android.camera.exposure": {"other": ["x"]}
})";
// Differs from kDocument, so its MD5 file name differs too; only id 29 has values in it.
constexpr char kSecondDocument[] =
    R"({"windows.audio.external.soundcard.device.name.whitelist": {"infolist": ["Dock"]}})";

// One process's state over the real global store (in a fresh defaults
// folder) and a CDN folder two levels below the test's folder. Its queue runs
// on the test thread under virtual time.
class CdnConfigStateTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    cdn_ = Path("a").Append("cdn");
    ASSERT_TRUE(base::CreateDirectory(cdn_));
    // The defaults folder is set before the reset and Get, so the store used here lives under the
    // test folder.
    host::StorageDirectories::Set({.defaults = Path("defaults").value()});
    PersistStorage::ResetForTesting();
    store_ = PersistStorage::Get(PersistStorage::kGlobalDomain);
    Restart();
  }
  void TearDown() override {
    // Drains posted closures before the state is destroyed, since they refer to it unretained.
    runner_.RunUntilIdle();
    state_.reset();
    store_ = nullptr;
    PersistStorage::ResetForTesting();
    host::StorageDirectories::Set({});
    TempDirTest::TearDown();
  }

  // A new process: a fresh state, handed the URLs at start-up.
  void Restart(std::vector<std::string> urls = {kUrl}) {
    // Lets the old state's pending closures finish before it is replaced.
    runner_.RunUntilIdle();
    state_ = std::make_unique<CdnConfigState>(CdnConfigState::Dependencies{
        .store = base::BindRepeating([](base::scoped_refptr<KeyValueStore> store) { return store; },
                                     store_),
        .work_queue =
            base::BindRepeating([](std::shared_ptr<DispatchQueue> queue) { return queue; }, queue_),
        .directory = base::BindRepeating(
            [](base::FilePath folder, base::FilePath* path) {
              *path = folder;
              return true;
            },
            cdn_),
        .fetcher_factory = fetches_.Factory(),
    });
    state_->SetUrls(std::move(urls), maker_.key_text());
  }

  // Reads id 28 and lets any download it started run to its end.
  std::vector<std::string> GetAndRun(uint32_t id = 28) {
    // The values are read before the drain, so they come from the document already loaded.
    std::vector<std::string> values = state_->Get(id);
    runner_.RunUntilIdle();
    return values;
  }

  std::optional<std::string> StoredString(const char* key) { return store_->GetString(key); }
  std::optional<uint64_t> StoredNextCheck() {
    uint64_t value = 0;
    if (!store_->GetUInt64(CdnConfigState::kNextUpdateTimeKey, &value))
      return std::nullopt;
    return value;
  }
  // Equals what SetNextCheck stored only while the virtual clock has not moved since that
  // download.
  uint64_t ADayFromNow() {
    return static_cast<uint64_t>(
        (runner_.clock().Now() + base::TimeDelta::FromHours(24)).ToInternalValue());
  }
  std::string FileText(const std::string& name) {
    std::string text;
    EXPECT_TRUE(base::ReadFileToString(cdn_.Append(name), &text));
    return text;
  }

  // Stores kDocument through a first download; returns its file name.
  std::string StoreFirstDocument() {
    fetches_.Add(Fetches::Ok(maker_.Enciphered({{"config.json", kDocument}}), kLastModified));
    // The read is empty because the document loads before the download runs.
    EXPECT_THAT(GetAndRun(), IsEmpty());
    const std::string name = test::OpensslMd5(kDocument);
    EXPECT_THAT(test::EntryNames(cdn_), ElementsAre(name));
    return name;
  }

  test::CdnArchiveMaker maker_;
  base::test::VirtualTimeTaskRunner runner_;
  std::shared_ptr<DispatchQueue> queue_ = std::make_shared<test::VirtualTimeDispatchQueue>(runner_);
  Fetches fetches_;
  base::FilePath cdn_;
  base::scoped_refptr<KeyValueStore> store_;
  std::unique_ptr<CdnConfigState> state_;
};

TEST_F(CdnConfigStateTest, FirstReadIsEmptyAndADownloadIsReadByTheNextProcess) {
  fetches_.Add(Fetches::Ok(
      maker_.Enciphered({{"notes.txt", "n"}, {"config.json", kDocument}, {"more/x.json", "{}"}}),
      kLastModified));
  test::ScopedLogSinkCapture capture;
  // This Get loads nothing and posts the download; only the drain runs it.
  EXPECT_THAT(state_->Get(28), IsEmpty());
  EXPECT_TRUE(test::Logged(capture, "Not found persist config file. Fall back to default."));
  runner_.RunUntilIdle();

  ASSERT_EQ(fetches_.requests().size(), 1u);
  EXPECT_EQ(fetches_.requests()[0].url, kUrl);
  // The first download has no stored Last-Modified, so no If-Modified-Since is sent.
  EXPECT_THAT(fetches_.requests()[0].headers, IsEmpty());
  // Only the document, under its MD5, is left in the folder.
  const std::string name = test::OpensslMd5(kDocument);
  EXPECT_THAT(test::EntryNames(cdn_), ElementsAre(name));
  EXPECT_EQ(FileText(name), kDocument);
  EXPECT_EQ(StoredString(CdnConfigState::kFileNameKey), name);
  EXPECT_EQ(StoredString(CdnConfigState::kLastModifyKey), kLastModified);
  EXPECT_EQ(StoredNextCheck(), ADayFromNow());
  EXPECT_TRUE(test::Logged(capture, "Update persist config file success. file:[" + name + "]"));
  // This process keeps the document it loaded.
  EXPECT_THAT(GetAndRun(), IsEmpty());

  // The new state loads the stored file, and with the check a day off it starts no download.
  Restart();
  EXPECT_THAT(GetAndRun(28), ElementsAre("0x1234:0x5678", "0xabcd:0x0001"));
  EXPECT_TRUE(test::Logged(capture, "Loaded persist config file:[" + name + "]"));
  EXPECT_THAT(GetAndRun(29), ElementsAre("USB Audio"));
  // Ids 0, 30 to 32, 36 and the maximum name no key; ids 3, 9 and 24 have no string array in the
  // document.
  for (uint32_t id : {0u, 3u, 9u, 24u, 30u, 31u, 32u, 36u, 0xFFFFFFFFu})
    EXPECT_THAT(GetAndRun(id), IsEmpty()) << id;
  EXPECT_EQ(fetches_.fetchers_made(), 1u);
}

TEST_F(CdnConfigStateTest, NotModifiedStoresNothingAndMovesTheCheckADayAhead) {
  const std::string name = StoreFirstDocument();
  Restart();
  // 23 hours after the check was set, nothing is due.
  runner_.AdvanceClock(base::TimeDelta::FromHours(23));
  EXPECT_THAT(GetAndRun(), ElementsAre("0x1234:0x5678", "0xabcd:0x0001"));
  EXPECT_EQ(fetches_.fetchers_made(), 1u);  // not due yet

  // A full 24 hours would still wait; one microsecond past is due.
  runner_.AdvanceClock(base::TimeDelta::FromHours(1) + base::TimeDelta::FromMicroseconds(1));
  fetches_.Add(Fetches::Status(304));
  test::ScopedLogSinkCapture capture;
  // The 304 keeps the loaded values and the stored file.
  EXPECT_THAT(GetAndRun(), ElementsAre("0x1234:0x5678", "0xabcd:0x0001"));
  ASSERT_EQ(fetches_.requests().size(), 2u);
  EXPECT_THAT(fetches_.requests()[1].headers, ElementsAre(std::pair<const std::string, std::string>(
                                                  "If-Modified-Since", kLastModified)));
  EXPECT_TRUE(
      test::Logged(capture, "Last WRB config file modified: " + std::string(kLastModified)));
  EXPECT_TRUE(test::Logged(capture, "Config file does not modified."));
  EXPECT_THAT(test::EntryNames(cdn_), ElementsAre(name));
  EXPECT_EQ(StoredString(CdnConfigState::kFileNameKey), name);
  EXPECT_EQ(StoredNextCheck(), ADayFromNow());

  // Due again only once the new check time has passed.
  state_->SetUrls({kUrl}, maker_.key_text());
  // Exactly 24 hours after the new check: equal is not past, so no fetcher is made.
  runner_.AdvanceClock(base::TimeDelta::FromHours(24));
  GetAndRun();
  EXPECT_EQ(fetches_.fetchers_made(), 2u);
  runner_.AdvanceClock(base::TimeDelta::FromMicroseconds(1));
  // This reply carries no Last-Modified.
  fetches_.Add(Fetches::Ok(maker_.Enciphered({{"config.json", kSecondDocument}})));
  GetAndRun();
  EXPECT_EQ(fetches_.fetchers_made(), 3u);

  // A changed document replaces the old file; the old Last-Modified stays
  // when the answer has none.
  const std::string second = test::OpensslMd5(kSecondDocument);
  EXPECT_THAT(test::EntryNames(cdn_), ElementsAre(second));
  EXPECT_EQ(StoredString(CdnConfigState::kFileNameKey), second);
  EXPECT_EQ(StoredString(CdnConfigState::kLastModifyKey), kLastModified);
  Restart();
  EXPECT_THAT(GetAndRun(29), ElementsAre("Dock"));
}

TEST_F(CdnConfigStateTest, NetworkFailureLeavesTheNextUrlForTheNextRead) {
  // Two URLs, so the failure on the first leaves one for the next read.
  Restart({kUrl, kSecondUrl});
  fetches_.Add(Fetches::Failure());
  test::ScopedLogSinkCapture capture;
  GetAndRun();
  EXPECT_TRUE(test::Logged(capture, "Request config failed with network state: 1"));
  // With a URL left, no check is set, so the next read downloads at once.
  EXPECT_EQ(StoredNextCheck(), std::nullopt);

  fetches_.Add(Fetches::Ok(maker_.Enciphered({{"config.json", kDocument}})));
  GetAndRun();
  ASSERT_EQ(fetches_.requests().size(), 2u);
  EXPECT_EQ(fetches_.requests()[0].url, kUrl);
  EXPECT_EQ(fetches_.requests()[1].url, kSecondUrl);
  EXPECT_THAT(test::EntryNames(cdn_), ElementsAre(test::OpensslMd5(kDocument)));
  EXPECT_EQ(StoredNextCheck(), ADayFromNow());
}

TEST_F(CdnConfigStateTest, FailuresOnTheLastUrlScheduleByKind) {
  struct Case {
    const char* name;
    Fetches::Reply reply;
    const char* log;
    bool schedules;
  };
  // On the last URL, only a network failure schedules a check; a status other than 200 or 304
  // leaves none.
  const Case kCases[] = {
      {"network failure", Fetches::Failure(), "Request config failed with network state: 1", true},
      {"not found", Fetches::Status(404), "Request config file failed with status_code: 404",
       false},
      {"server error", Fetches::Status(500), "Request config file failed with status_code: 500",
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removed so that each case starts due.
    store_->Remove(CdnConfigState::kNextUpdateTimeKey);
    Restart();
    fetches_.Add(c.reply);
    test::ScopedLogSinkCapture capture;
    GetAndRun();
    EXPECT_TRUE(test::Logged(capture, c.log));
    EXPECT_EQ(StoredNextCheck(),
              c.schedules ? std::optional<uint64_t>(ADayFromNow()) : std::nullopt);
    // The list is used up: later reads request nothing.
    const size_t made = fetches_.fetchers_made();
    // With the list used up, DoDownload makes no fetcher and clears the in-flight flag.
    GetAndRun();
    EXPECT_EQ(fetches_.fetchers_made(), made);
  }
}

TEST_F(CdnConfigStateTest, BadStoredCopyIsDroppedAndFetchedAfreshWithoutIfModifiedSince) {
  struct Case {
    const char* name;
    // Spoils the copy named `name` in `cdn`; returns the expected log text.
    std::function<
        std::string(const base::FilePath& cdn, KeyValueStore* store, const std::string& name)>
        spoil;
  };
  const Case kCases[] = {
      {"edited",
       [](const base::FilePath& cdn, KeyValueStore*, const std::string& name) {
         // One trailing space changes the MD5 but keeps valid JSON.
         const std::string edited = std::string(kDocument) + " ";
         EXPECT_TRUE(base::WriteFile(cdn.Append(name), edited));
         return "Persist MD5 not match(expected: " + name +
                " current: " + test::OpensslMd5(edited) +
                "), or file parse failed. Fall back to default.";
       }},
      {"missing",
       [](const base::FilePath& cdn, KeyValueStore*, const std::string& name) {
         EXPECT_TRUE(base::DeleteFile(cdn.Append(name)));
         return "Expected persist file: " + name + " not exist. Fall back to default.";
       }},
      {"not JSON",
       [](const base::FilePath& cdn, KeyValueStore* store, const std::string& name) {
         EXPECT_TRUE(base::DeleteFile(cdn.Append(name)));
         // The hash matches, so the failure is the parse, and the log shows the same hash twice.
         const std::string text = "{\"a\": [1,}";
         const std::string md5 = test::OpensslMd5(text);
         EXPECT_TRUE(base::WriteFile(cdn.Append(md5), text));
         store->SetString(CdnConfigState::kFileNameKey, md5);
         return "Persist MD5 not match(expected: " + md5 + " current: " + md5 + ")";
       }},
      {"larger than 10 MiB",
       [](const base::FilePath& cdn, KeyValueStore* store, const std::string& name) {
         EXPECT_TRUE(base::DeleteFile(cdn.Append(name)));
         // Four bytes over the limit, so only the head is read and its hash differs from the name.
         const std::string text = "[\"" + std::string(CdnConfigState::kMaxFileSize, 'x') + "\"]";
         const std::string md5 = test::OpensslMd5(text);
         EXPECT_TRUE(base::WriteFile(cdn.Append(md5), text));
         store->SetString(CdnConfigState::kFileNameKey, md5);
         return "Persist MD5 not match(expected: " + md5;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Moving two days ahead makes each round's first download due despite the previous round's
    // check.
    runner_.AdvanceClock(base::TimeDelta::FromDays(2));
    Restart();
    const std::string name = StoreFirstDocument();
    const std::string log = c.spoil(cdn_, store_.get(), name);
    Restart();
    fetches_.Add(Fetches::Ok(maker_.Enciphered({{"config.json", kSecondDocument}})));
    test::ScopedLogSinkCapture capture;
    // The load fails and clears the stored keys before the download runs.
    EXPECT_THAT(state_->Get(29), IsEmpty());
    EXPECT_TRUE(test::Logged(capture, log)) << log;
    // The spoiled file is gone: deleted on mismatch, or never there.
    EXPECT_THAT(test::EntryNames(cdn_), IsEmpty());
    for (const char* key : {CdnConfigState::kFileNameKey, CdnConfigState::kLastModifyKey,
                            CdnConfigState::kNextUpdateTimeKey}) {
      EXPECT_FALSE(store_->GetString(key)) << key;
    }
    runner_.RunUntilIdle();
    // Last-Modified was cleared, so the fresh download sends no If-Modified-Since.
    EXPECT_THAT(fetches_.requests().back().headers, IsEmpty());
    EXPECT_THAT(test::EntryNames(cdn_), ElementsAre(test::OpensslMd5(kSecondDocument)));
    // Empties the folder and the stored name so the next round starts from nothing.
    EXPECT_TRUE(base::DeleteFile(cdn_.Append(test::OpensslMd5(kSecondDocument))));
    store_->Remove(CdnConfigState::kFileNameKey);
  }
}

TEST_F(CdnConfigStateTest, StoredNameThatIsNotAnMd5IsNeverUsedAsAPath) {
  const std::string name = StoreFirstDocument();
  ASSERT_TRUE(base::WriteFile(Path("victim"), "keep"));
  // A path out of the folder, a relative path back into it, a trailing slash, an upper-case hex
  // digit and the empty string.
  const std::string kNames[] = {"../../victim", "../cdn/" + name, name + "/", name.substr(1) + "A",
                                ""};
  for (const std::string& bad : kNames) {
    SCOPED_TRACE(bad);
    store_->SetString(CdnConfigState::kFileNameKey, bad);
    // No URLs, so no download can overwrite what the case checks.
    Restart({});
    test::ScopedLogSinkCapture capture;
    EXPECT_THAT(GetAndRun(), IsEmpty());
    EXPECT_TRUE(
        test::Logged(capture, "Persist file name is not an MD5 text. Fall back to default."));
    EXPECT_FALSE(StoredString(CdnConfigState::kFileNameKey));
    // A rejected name deletes neither the outside file nor the real stored copy.
    EXPECT_TRUE(base::PathExists(Path("victim")));
    EXPECT_THAT(test::EntryNames(cdn_), ElementsAre(name));
  }
}

TEST_F(CdnConfigStateTest, ArchivesThatFailStoreNothingAndWriteNothingOutside) {
  struct Case {
    const char* name;
    std::function<std::string(test::CdnArchiveMaker& maker)> body;
    const char* log;
  };
  const Case kCases[] = {
      {"entry climbing out",
       [](test::CdnArchiveMaker& maker) {
         return maker.Enciphered(
             {{"config.json", kDocument}, {"../x", "out"}, {"../../x", "further out"}});
       },
       "Unsafe entry ../x"},
      {"link entry",
       [](test::CdnArchiveMaker& maker) {
         return maker.Enciphered({{"config.json", kDocument}, {"l", "../../x", true}});
       },
       "Unsafe entry l"},
      {"other key",
       [](test::CdnArchiveMaker& maker) {
         return maker.EncipheredWithOtherKey({{"config.json", kDocument}});
       },
       "rsa decrypt: block 1 of"},
      {"not enciphered",
       [](test::CdnArchiveMaker& maker) {
         return maker.Zip({{"config.json", kDocument}});
       },
       "rsa decrypt"},
      {"config not JSON",
       [](test::CdnArchiveMaker& maker) {
         return maker.Enciphered({{"config.json", "{\"a\": }"}});
       },
       "Invalid file format. Update Failed."},
      {"no config",
       [](test::CdnArchiveMaker& maker) {
         return maker.Enciphered({{"conf.json", kDocument}});
       },
       "No config.json in zip file."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    runner_.AdvanceClock(base::TimeDelta::FromDays(2));
    Restart();
    // Each reply is a 200 with Last-Modified, so only a failed store keeps that header from being
    // saved.
    fetches_.Add(Fetches::Ok(c.body(maker_), kLastModified));
    test::ScopedLogSinkCapture capture;
    GetAndRun();
    EXPECT_TRUE(test::Logged(capture, c.log));
    // The CDN folder is empty, and its parent and the test folder hold only their expected
    // entries.
    EXPECT_THAT(test::EntryNames(cdn_), IsEmpty());
    EXPECT_THAT(test::EntryNames(Path("a")), ElementsAre("cdn"));
    EXPECT_THAT(test::EntryNames(dir_), ElementsAre("a", "defaults"));
    EXPECT_FALSE(StoredString(CdnConfigState::kFileNameKey));
    EXPECT_FALSE(StoredString(CdnConfigState::kLastModifyKey));
    // A 200 schedules the next check even when storing failed.
    EXPECT_EQ(StoredNextCheck(), ADayFromNow());
  }
}

TEST_F(CdnConfigStateTest, NothingIsDownloadedWithoutUrlsOrKey) {
  // An empty URL list makes DoDownload skip the factory.
  state_->SetUrls({}, maker_.key_text());
  EXPECT_THAT(GetAndRun(), IsEmpty());
  // An empty key has the same effect.
  state_->SetUrls({kUrl}, "");
  EXPECT_THAT(GetAndRun(), IsEmpty());
  EXPECT_EQ(fetches_.fetchers_made(), 0u);
  // No check is set, so each of these reads stays due.
  EXPECT_EQ(StoredNextCheck(), std::nullopt);
}

}  // namespace
}  // namespace tamrel
