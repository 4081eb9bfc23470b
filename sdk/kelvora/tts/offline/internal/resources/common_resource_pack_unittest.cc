// The pack loader against packs made by make_resources.py: the framing
// rules row by row, each failure with its one line.
#include "sdk/kelvora/tts/offline/internal/resources/common_resource_pack.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "platform/base/json/values.h"
#include "sdk/kelvora/tts/offline/internal/resources/binary_reader.h"
#include "testing/tamrel/log_sink_capture.h"
#include "testing/tts/resource_archive_fixture.h"
#include "testing/zip/zip_test_support.h"

namespace tamrel::kelvora::tts {
namespace {

using ::testing::EndsWith;

// The sections make_resources.py writes by default, in its order.
const uint32_t kDefaultIds[] = {0x1,     0x10001, 0x10002, 0x10003, 0x10004, 0x10005,
                                0x10006, 0x10007, 0x20001, 0x20002, 0x20003, 0x20004,
                                0x20005, 0x20006, 0x20007, 0x2000A};

// Header fields and directory entry fields, by offset in the pack.
constexpr int kFileSizeField = 16;
// Header layout: magic 0, version 8, header size 12, file size 16, section count 24, directory
// offset 28.
constexpr int kSectionCountField = 24;
// Entry i starts after the 32-byte header at 32 + 32 * i; for example, entry 3's reserved_a word
// sits at 32 + 96 + 24 = 152.
int EntryField(int entry, int field) { return 32 + 32 * entry + field; }
// Offsets within an entry: id 0, format 4, offset 8, size 16, then the two reserved words.
constexpr int kSizeInEntry = 16;
constexpr int kReservedAInEntry = 24;
constexpr int kReservedBInEntry = 28;

// A 4-byte length followed by the text, the framing that ReadString takes apart when the manifest
// is read back.
std::string LengthPrefixed(const std::string& text) {
  const uint32_t size = static_cast<uint32_t>(text.size());
  std::string out(reinterpret_cast<const char*>(&size), 4);  // little-endian host
  return out + text;
}

// The manifest Load accepts: the pack name, then the format version.
const std::string kManifest =
    LengthPrefixed("kelvora-common-resources") + LengthPrefixed("common_resources.pack/v1");

// The "sections" recipe value: `ids` in order, each with a few bytes of its
// own, the manifest (id 1) as given.
base::Value::List Sections(const std::vector<uint32_t>& ids,
                           const std::string& manifest = kManifest) {
  base::Value::List list;
  for (uint32_t id : ids) {
    base::Value::List section;
    section.Append(static_cast<int>(id));
    // Only id 1 gets the manifest bytes; every other id gets its own short text, so no default
    // section is empty.
    section.Append(zip::test::SpecBase64(id == 1 ? manifest : "section " + std::to_string(id)));
    list.Append(std::move(section));
  }
  return list;
}

std::vector<uint32_t> DefaultIds() { return {std::begin(kDefaultIds), std::end(kDefaultIds)}; }

// One [offset, width, delta] triple; the table cases use it to shift a single header or entry
// field of the written pack by delta.
base::Value::List Patch(int offset, int width, int delta) {
  base::Value::List patch;
  patch.Append(offset);
  patch.Append(width);
  patch.Append(delta);
  base::Value::List patches;
  patches.Append(std::move(patch));
  return patches;
}

class CommonResourcePackTest : public base::test::TempDirTest {
 protected:
  // Archives made from `recipes` in one run of make_resources.py, in order;
  // archive i's pack goes to pack_path(i).
  std::vector<std::string> MakeAll(std::vector<base::Value::Dict> recipes) {
    std::vector<std::pair<base::Value::Dict, base::FilePath>> batch;
    std::vector<std::string> paths;
    // Each recipe also names where its plain pack goes, so a case can read the exact bytes that
    // Load deciphers.
    for (base::Value::Dict& recipe : recipes) {
      recipe.Set("pack_out", pack_path(made_).value());
      const base::FilePath out = Path("common_resources" + std::to_string(made_++) + ".bin");
      paths.push_back(out.value());
      batch.emplace_back(std::move(recipe), out);
    }
    // All archives are built in one batch instead of one tool run per case.
    EXPECT_TRUE(test::MakeResourceArchives(std::move(batch)));
    return paths;
  }
  // An archive made from `recipe`; its pack goes to pack_path().
  std::string Make(base::Value::Dict recipe) {
    std::vector<base::Value::Dict> one;
    one.push_back(std::move(recipe));
    return MakeAll(std::move(one)).front();
  }
  base::FilePath pack_path(int index = 0) const {
    return Path("common_resources" + std::to_string(index) + ".pack");
  }

  // Counts archives made so far, so file names stay unique within a test and pack_path(i) matches
  // the i-th archive made.
  int made_ = 0;
};

TEST_F(CommonResourcePackTest, LoadsOnlyWellFramedPacks) {
  auto with = [](const char* key, auto value) {
    base::Value::Dict recipe;
    recipe.Set(key, std::move(value));
    return recipe;
  };
  auto sections = [&](std::vector<uint32_t> ids, const std::string& manifest = kManifest) {
    return with("sections", Sections(ids, manifest));
  };
  auto patched = [&](int offset, int width, int delta) {
    return with("pack_patches", Patch(offset, width, delta));
  };
  std::vector<uint32_t> swapped = DefaultIds();
  // Index 7 holds 0x10007; putting 0x10008 there keeps 16 entries, so the header passes, but only
  // 15 required ids remain.
  swapped[7] = 0x10008;  // a required section gone, an optional one in its place
  std::vector<uint32_t> all = DefaultIds();
  // 16 required plus all 3 optional ids makes 19, the header maximum.
  all.insert(all.end(), {0x10008, 0x20008, 0x20009});
  std::vector<uint32_t> twice = DefaultIds();
  // 17 entries with 0x10002 twice; the count is in range, so only the duplicate check catches it.
  twice.push_back(0x10002);
  base::Value::Dict empty_section = sections(DefaultIds());
  (*empty_section.FindList("sections"))[3].GetList()[1] = base::Value("");
  // An archive whose pack entry has empty data, so the deciphered buffer is empty.
  base::Value::Dict empty_pack = with("no_pack", true);
  empty_pack.Set("entries", [] {
    base::Value::List entries;
    base::Value::Dict entry;
    entry.Set("name", "common_resources.pack");
    entry.Set("data", "");
    entries.Append(std::move(entry));
    return entries;
  }());
  // The same archive, but its pack holds only the 8 magic bytes, short of the 32-byte header.
  base::Value::Dict short_pack = empty_pack.Clone();
  (*short_pack.FindList("entries"))[0].GetDict().Set("data",
                                                      zip::test::SpecBase64("COMNRES1"));
  base::Value::Dict no_directory = sections({});
  // No sections at all, then the count is raised by 16: the header now claims 16 entries (512
  // bytes) that the file has no room for.
  no_directory.Set("pack_patches", Patch(kSectionCountField, 4, 16));

  struct Case {
    const char* name;
    base::Value::Dict recipe;
    const char* message;  // the error line, or null when the load succeeds
  };
  std::vector<Case> cases;
  // An empty recipe gives the default 16 sections.
  cases.push_back({"the 16 required sections", base::Value::Dict(), nullptr});
  cases.push_back({"all 19 sections", sections(all), nullptr});
  // Load does not check reserved_a, so a nonzero value still loads.
  cases.push_back({"reserved_a set", patched(EntryField(3, kReservedAInEntry), 4, 7), nullptr});
  cases.push_back({"a required one swapped for an optional one", sections(swapped),
                   "required section set mismatch"});
  // 16 - 1 = 15 is below kMinSections; the next case's 16 + 4 = 20 is above kMaxSections.
  cases.push_back({"15 sections counted", patched(kSectionCountField, 4, -1), "header mismatch"});
  cases.push_back({"20 sections counted", patched(kSectionCountField, 4, 4), "header mismatch"});
  cases.push_back({"file size one more", patched(kFileSizeField, 8, 1), "header mismatch"});
  cases.push_back({"file size one less", patched(kFileSizeField, 8, -1), "header mismatch"});
  cases.push_back({"reserved_b set", patched(EntryField(3, kReservedBInEntry), 4, 1),
                   "invalid section directory entry"});
  // Shrinking entry 2's size by one leaves entry 3's offset one byte past where entry 2 now ends.
  cases.push_back({"a one-byte gap", patched(EntryField(2, kSizeInEntry), 8, -1),
                   "invalid section directory entry"});
  cases.push_back({"a section of size 0", std::move(empty_section),
                   "invalid section directory entry"});
  cases.push_back({"an id twice", sections(twice), "duplicate section"});
  // A third string, or the stray byte in the next case, leaves the manifest reader short of its
  // end.
  cases.push_back({"a third manifest string", sections(DefaultIds(), kManifest + LengthPrefixed("x")),
                   "manifest mismatch"});
  cases.push_back({"a byte after the manifest", sections(DefaultIds(), kManifest + "x"),
                   "manifest mismatch"});
  cases.push_back({"another manifest version",
                   sections(DefaultIds(), LengthPrefixed("kelvora-common-resources") +
                                              LengthPrefixed("common_resources.pack/v2")),
                   "manifest mismatch"});
  cases.push_back({"no room for the directory", std::move(no_directory),
                   "section directory is truncated"});
  cases.push_back({"an empty pack", std::move(empty_pack),
                   "common resource pack data must not be empty"});
  cases.push_back({"an 8-byte pack", std::move(short_pack), "header is truncated"});

  // The recipes are moved into one batch, so cases[i].recipe is empty afterwards and archives[i]
  // belongs to cases[i].
  std::vector<base::Value::Dict> recipes;
  for (Case& c : cases)
    recipes.push_back(std::move(c.recipe));
  const std::vector<std::string> archives = MakeAll(std::move(recipes));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string& path = archives[i];
    std::string pack;
    // The plain pack supplies the expected count and size for the success log line.
    base::ReadFileToString(pack_path(static_cast<int>(i)), &pack);
    tamrel::test::ScopedLogSinkCapture capture;
    CommonResourcePack loader;
    ResourceSection section;
    if (!c.message) {
      ASSERT_EQ(loader.Load(path), 0);
      ASSERT_EQ(capture.count(), 1u);
      // Byte 24 is the low byte of the section count field; counts here are at most 19, so that
      // one byte is the whole count.
      EXPECT_THAT(capture.last(), EndsWith("Loaded common resource pack: " +
                                           std::to_string(static_cast<uint8_t>(pack[24])) + " sections, " +
                                           std::to_string(pack.size()) + " bytes\n"));
      // 0x2000A is a required id, so every accepted pack has it.
      EXPECT_TRUE(loader.FindSection(0x2000A, &section));
      continue;
    }
    EXPECT_EQ(loader.Load(path), -1);
    ASSERT_EQ(capture.count(), 1u);
    // The two empty-data messages are logged without the "invalid common_resources.pack: " prefix
    // that every other reason carries.
    const std::string prefix =
        std::string(c.message).find("common resource pack") == 0 ? "" : "invalid common_resources.pack: ";
    EXPECT_THAT(capture.last(), EndsWith("[OfflineTTS]" + prefix + c.message + "\n"));
    // A failed load keeps nothing, so even the manifest id is not found.
    EXPECT_FALSE(loader.FindSection(1, &section));
  }
}

TEST_F(CommonResourcePackTest, RefusesAPathItCannotDecryptAndTriesAgainLater) {
  CommonResourcePack pack;
  ResourceSection section;
  {
    tamrel::test::ScopedLogSinkCapture capture;
    // An empty path is rejected before any attempt to decipher it.
    EXPECT_EQ(pack.Load(""), -1);
    EXPECT_THAT(capture.last(), EndsWith("common resource pack path must not be empty\n"));
    const std::string missing = Path("missing.bin").value();
    EXPECT_EQ(pack.Load(missing), -1);
    EXPECT_THAT(capture.last(), EndsWith("failed to decrypt common resources: " + missing + "\n"));
    EXPECT_EQ(capture.count(), 2u);
  }
  // Both failures left the pack unloaded, so the later Load of a good archive still succeeds.
  EXPECT_FALSE(pack.FindSection(1, &section));
  EXPECT_EQ(pack.Load(Make(base::Value::Dict())), 0);
  EXPECT_TRUE(pack.FindSection(1, &section));
}

TEST_F(CommonResourcePackTest, HandsOutSectionsThatOutliveThePack) {
  const std::string path = Make(base::Value::Dict());
  std::string bytes;
  ASSERT_TRUE(base::ReadFileToString(pack_path(), &bytes));
  ResourceSection manifest;
  ResourceSection tone_sandhi;
  {
    CommonResourcePack pack;
    ASSERT_EQ(pack.Load(path), 0);
    // Loaded: a second load reads nothing, not even an empty path.
    tamrel::test::ScopedLogSinkCapture capture;
    // The loaded-pack early return comes before the empty-path check, so this returns 0 with no
    // log line.
    EXPECT_EQ(pack.Load(""), 0);
    EXPECT_EQ(capture.count(), 0u);

    // Starts with nonzero fields to show that FindSection resets out even when it returns false;
    // manifest.data is still null here.
    ResourceSection absent{manifest.data, 5, 6};
    EXPECT_FALSE(pack.FindSection(0x10008, &absent));  // optional, not in this pack
    EXPECT_FALSE(absent.data);
    EXPECT_EQ(absent.offset, 0u);
    EXPECT_EQ(absent.size, 0u);
    EXPECT_FALSE(pack.FindSection(0x1, nullptr));
    ASSERT_TRUE(pack.FindSection(0x1, &manifest));
    ASSERT_TRUE(pack.FindSection(0x10007, &tone_sandhi));
  }
  // The pack object is gone; its bytes live on in the sections.
  EXPECT_EQ(manifest.offset, 32u + 32u * 16u);
  // The shared buffer is the whole deciphered pack, byte for byte the pack file the tool wrote.
  EXPECT_EQ(std::string(manifest.data->begin(), manifest.data->end()), bytes);
  BinaryReader reader(*manifest.data, manifest.offset, manifest.size);
  std::string name;
  ASSERT_TRUE(reader.ReadString(&name));
  EXPECT_EQ(name, "kelvora-common-resources");
  BinaryReader section(*tone_sandhi.data, tone_sandhi.offset, tone_sandhi.size);
  uint32_t id = 0;
  ASSERT_TRUE(section.ReadU32(&id));
  EXPECT_EQ(id, 0x10007u);  // make_resources.py begins each default section with its id
  EXPECT_EQ(tone_sandhi.data, manifest.data);  // one buffer, no copies
}

TEST(CommonResourcePackUnloadedTest, FindsNothing) {
  CommonResourcePack pack;
  // A nonzero section passed to an unloaded pack comes back reset to its defaults.
  ResourceSection section{std::make_shared<std::vector<uint8_t>>(1), 1, 1};
  EXPECT_FALSE(pack.FindSection(1, &section));
  EXPECT_FALSE(section.data);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
