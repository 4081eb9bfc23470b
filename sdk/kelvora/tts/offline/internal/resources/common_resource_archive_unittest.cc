// The common resource archive against archives made by make_resources.py
// (Python's zipfile and python3-cryptography's AES-GCM), and the deciphering
// step against the published AES-256 GCM test vectors.
#include "sdk/kelvora/tts/offline/internal/resources/common_resource_archive.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "platform/base/json/values.h"
#include "sdk/kelvora/tts/offline/internal/resources/resource_archive_seeds.h"
#include "testing/tts/resource_archive_fixture.h"
#include "testing/zip/zip_test_support.h"

namespace tamrel::kelvora::tts {
namespace {

// Large enough for every archive here; one case lowers the limit to 100.
constexpr uint64_t kLimit = 134217728;

std::string FromHex(const std::string& hex) {
  std::string bytes;
  // A trailing odd digit is dropped, so "0a1" gives one byte, 0x0a.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

TEST(ResourceArchiveCipherTest, DecryptsThePublishedGcmVectors) {
  struct Case {
    const char* name;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher_and_tag;
  };
  // Each cipher_and_tag is the ciphertext followed by a 16-byte tag; case 13 is a tag alone and
  // decrypts to an empty plaintext.
  const Case cases[] = {
      {"test case 13", "0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"test case 14", "0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"test case 15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e"
       "2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b"
       "1056828838c5f61e6393ba7a0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = FromHex(c.key);
    const std::string iv = FromHex(c.iv);
    const auto* key_bytes = reinterpret_cast<const uint8_t*>(key.data());
    const auto* iv_bytes = reinterpret_cast<const uint8_t*>(iv.data());
    std::string data = FromHex(c.cipher_and_tag);
    // Decrypted in place, so `data` now holds the plaintext.
    ASSERT_TRUE(DecryptAes256Gcm(key_bytes, iv_bytes, &data));
    EXPECT_EQ(data, FromHex(c.plain));
    data = FromHex(c.cipher_and_tag);
    // The last byte always lies inside the tag, so the check fails and the buffer is emptied.
    data.back() ^= 1;  // the tag
    EXPECT_FALSE(DecryptAes256Gcm(key_bytes, iv_bytes, &data));
    EXPECT_TRUE(data.empty());
  }
}

class ResourceArchiveTest : public base::test::TempDirTest {
 protected:
  void TearDown() override {
    // Seeds set through SetResourceArchiveSeeds are reset here so they cannot carry over into
    // later tests; this runs before the base TearDown.
    ResetResourceArchiveSeeds();
    TempDirTest::TearDown();
  }

  // Writes the archives make_resources.py makes from `recipes` (seeds of key
  // id 1 added unless given) in one run and returns their paths in order.
  std::vector<base::FilePath> MakeAll(std::vector<base::Value::Dict> recipes) {
    std::vector<std::pair<base::Value::Dict, base::FilePath>> batch;
    std::vector<base::FilePath> paths;
    for (base::Value::Dict& recipe : recipes) {
      // made_ keeps file names unique across several MakeAll calls in one test.
      paths.push_back(Path("archive" + std::to_string(made_++) + ".bin"));
      batch.emplace_back(std::move(recipe), paths.back());
    }
    // The whole batch is produced by one script run.
    EXPECT_TRUE(test::MakeResourceArchives(std::move(batch)));
    return paths;
  }
  base::FilePath Make(base::Value::Dict recipe) {
    std::vector<base::Value::Dict> one;
    one.push_back(std::move(recipe));
    return MakeAll(std::move(one)).front();
  }

  static base::Value::Dict Entry(const std::string& name, const std::string& data = "",
                                 bool link = false) {
    base::Value::Dict entry;
    entry.Set("name", name);
    entry.Set("data", zip::test::SpecBase64(data));
    // With link set, the recipe asks for the entry as a symbolic link.
    if (link)
      entry.Set("link", true);
    return entry;
  }

  int made_ = 0;
};

TEST_F(ResourceArchiveTest, DecryptsToThePackByteForByte) {
  base::Value::Dict recipe;
  // pack_out also has the script write the expected plaintext file, which the result is compared
  // against.
  recipe.Set("pack_out", Path("expected.pack").value());
  const base::FilePath archive = Make(std::move(recipe));
  std::string expected;
  ASSERT_TRUE(base::ReadFileToString(Path("expected.pack"), &expected));
  std::vector<uint8_t> out;
  // Key id 1 with strip, matching the head and tail these archives carry.
  ASSERT_TRUE(DecryptResourceArchive(1, archive, true, kLimit, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), expected);
  // Other key ids have other seeds.
  EXPECT_FALSE(DecryptResourceArchive(0, archive, true, kLimit, &out));
  // A failure empties `out` even though the previous call had filled it.
  EXPECT_TRUE(out.empty());
}

TEST_F(ResourceArchiveTest, TakesADeploymentsSeedsThroughTheSetter) {
  base::Value::Dict recipe;
  recipe.Set("key_seed", "0011223344556677");
  recipe.Set("iv_seed", "8899AABBCCDDEEFF");
  recipe.Set("pack_out", Path("expected.pack").value());
  const base::FilePath archive = Make(std::move(recipe));
  std::vector<uint8_t> out;
  // Before the seeds are set, key id 1's seeds differ from the ones this archive was made with, so
  // the call fails.
  EXPECT_FALSE(DecryptResourceArchive(1, archive, true, kLimit, &out));
  ASSERT_TRUE(SetResourceArchiveSeeds(
      1, {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
          {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}}));
  ASSERT_TRUE(DecryptResourceArchive(1, archive, true, kLimit, &out));
  std::string expected;
  ASSERT_TRUE(base::ReadFileToString(Path("expected.pack"), &expected));
  EXPECT_EQ(std::string(out.begin(), out.end()), expected);
  // The setter refuses key id 3.
  EXPECT_FALSE(SetResourceArchiveSeeds(3, {}));
}

TEST_F(ResourceArchiveTest, RefusesEveryBrokenOrUnsafeArchiveWithNothingOut) {
  auto entries = [](auto... list) {
    base::Value::List out;
    (out.Append(std::move(list)), ...);
    return out;
  };
  auto with = [](const char* key, auto value) {
    base::Value::Dict recipe;
    recipe.Set(key, std::move(value));
    return recipe;
  };
  auto folders = [&](int count) {
    base::Value::List list;
    for (int i = 0; i < count; ++i)
      list.Append(Entry("d" + std::to_string(i) + "/"));
    return list;
  };
  struct Case {
    const char* name;
    base::Value::Dict recipe;
    bool ok;
    uint32_t key_id = 1;
    uint64_t limit = kLimit;
  };
  std::vector<Case> cases;
  // The pack is added beside the listed folders unless no_pack is set, so this makes three entries
  // with one regular file.
  cases.push_back({"one file and folders", with("entries", entries(Entry("a/"), Entry("a/b/"))), true});
  // The encrypted file is 1 + 16 = 17 bytes and passes the size gate, but the 1-byte plaintext is
  // too short to strip.
  cases.push_back({"17-byte file", with("plaintext", zip::test::SpecBase64("P")), false});
  // 105 = 32 + 73, so stripping would leave nothing; the `<=` refuses it.
  cases.push_back({"105 bytes stripped", with("plaintext", zip::test::SpecBase64(std::string(105, 'p'))), false});
  // Stripping leaves only "P", which is shorter than the zip signature.
  cases.push_back({"106 bytes stripped", with("plaintext", zip::test::SpecBase64(std::string(32, 'h') + "P" + std::string(73, 't'))), false});
  cases.push_back({"key id 3", base::Value::Dict(), false, 3});
  // The listed file plus the pack make two regular files.
  cases.push_back({"two files", with("entries", entries(Entry("second", "tiny"))), false});
  base::Value::Dict only_folders = with("entries", entries(Entry("a/"), Entry("b/")));
  // Without the pack, only the two folders remain, so nothing is extracted.
  only_folders.Set("no_pack", true);
  cases.push_back({"only folders", std::move(only_folders), false});
  // Each name stands alone without the pack and is refused by the path checks.
  for (const char* name : {"a/../b", "./x", "/abs"}) {
    base::Value::Dict unsafe = with("entries", entries(Entry(name, "u")));
    unsafe.Set("no_pack", true);
    cases.push_back({name, std::move(unsafe), false});
  }
  cases.push_back({"symbolic link", with("entries", entries(Entry("link", "common_resources.pack", true))), false});
  cases.push_back({"encrypted entry", with("encrypted_flag", true), false});
  // The 100-byte limit is below the pack's size, so the sink refuses the write.
  cases.push_back({"larger than the limit", base::Value::Dict(), false, 1, 100});
  cases.push_back({"checksum mismatch", with("corrupt_crc", true), false});
  // 1023 folders plus the pack make 1024 entries, the most allowed; 1024 folders make 1025.
  cases.push_back({"1024 entries", with("entries", folders(1023)), true});
  cases.push_back({"1025 entries", with("entries", folders(1024)), false});
  // The table's archives and a sound one to damage below, in one run.
  std::vector<base::Value::Dict> recipes;
  for (Case& c : cases)
    recipes.push_back(std::move(c.recipe));
  // A default recipe added last gives a sound archive for the damage tests below, reached as
  // archives.back().
  recipes.emplace_back();
  const std::vector<base::FilePath> archives = MakeAll(std::move(recipes));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // `out` is prefilled so that emptying it on failure is actually tested.
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_EQ(DecryptResourceArchive(c.key_id, archives[i], true, c.limit, &out), c.ok);
    EXPECT_EQ(out.empty(), !c.ok);
  }

  // Damage after enciphering: a short file, a flipped ciphertext or tag byte.
  std::string sealed;
  ASSERT_TRUE(base::ReadFileToString(archives.back(), &sealed));
  const struct {
    const char* name;
    std::string bytes;
  } damaged[] = {{"16 bytes", sealed.substr(0, 16)},
                 {"ciphertext byte", std::string(sealed).replace(40, 1, 1, static_cast<char>(sealed[40] ^ 4))},
                 {"tag byte", std::string(sealed).replace(sealed.size() - 3, 1, 1, static_cast<char>(sealed[sealed.size() - 3] ^ 4))}};
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.name);
    // One path is reused, and each write replaces the previous damaged file.
    const base::FilePath file = Path("damaged.bin");
    ASSERT_TRUE(base::WriteFile(file, d.bytes));
    std::vector<uint8_t> out = {1};
    EXPECT_FALSE(DecryptResourceArchive(1, file, true, kLimit, &out));
    EXPECT_TRUE(out.empty());
  }
  std::vector<uint8_t> out;
  // An empty path and a missing file both fail at the size check.
  EXPECT_FALSE(DecryptResourceArchive(1, base::FilePath(), true, kLimit, &out));
  EXPECT_FALSE(DecryptResourceArchive(1, Path("missing.bin"), true, kLimit, &out));
}

}  // namespace
}  // namespace tamrel::kelvora::tts
