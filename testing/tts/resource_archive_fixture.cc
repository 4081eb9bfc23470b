/*
 * Turns recipes into enciphered archives with a single run of make_resources.py. Each recipe gets
 * the process's key-id-1 seeds unless it names its own, plus its output path. All recipes go into
 * one JSON list written beside the first archive. Success needs both the script to succeed and
 * every output file to exist.
 */
#include "testing/tts/resource_archive_fixture.h"

#include <cstdio>

#include "platform/base/files/file_util.h"
#include "platform/base/json/json_writer.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"

namespace tamrel::kelvora::tts::test {

std::string SeedHex(const ResourceArchiveSeed& seed) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  // Each byte becomes two digits, high nibble first, so 0x3A gives "3A".
  for (uint8_t byte : seed) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

bool MakeResourceArchive(base::Value::Dict recipe, const base::FilePath& out) {
  std::vector<std::pair<base::Value::Dict, base::FilePath>> one;
  one.emplace_back(std::move(recipe), out);
  return MakeResourceArchives(std::move(one));
}

bool MakeResourceArchives(std::vector<std::pair<base::Value::Dict, base::FilePath>> recipes) {
  ResourceArchiveSeeds seeds;
  // An empty batch fails without running the script, as does a failure to get the seeds.
  if (recipes.empty() || !GetResourceArchiveSeeds(1, &seeds))
    return false;
  base::Value::List list;
  for (auto& [recipe, out] : recipes) {
    // Seeds a recipe already carries are kept, so a test can build an archive that the default
    // seeds cannot open.
    if (!recipe.FindString("key_seed"))
      recipe.Set("key_seed", SeedHex(seeds.key));
    if (!recipe.FindString("iv_seed"))
      recipe.Set("iv_seed", SeedHex(seeds.iv));
    recipe.Set("out", out.value());
    list.Append(std::move(recipe));
  }
  // The first archive's path names the recipe file and the log for the whole batch.
  const base::FilePath& first = recipes.front().second;
  std::string json;
  const base::FilePath recipe_path = first.AddExtension(".json");
  if (!base::JSONWriter::Write(base::Value(std::move(list)), &json) ||
      !base::WriteFile(recipe_path, json)) {
    // A full disk shows up here first.
    std::fprintf(stderr, "resource archive: cannot write %s\n", recipe_path.value().c_str());
    return false;
  }
  if (!tamrel::test::RunProgram({"/usr/bin/python3", base::test::SourcePath(KELVORA_MAKE_RESOURCES),
                                 recipe_path.value()},
                                first.AddExtension(".log").value())) {
    return false;
  }
  // The script's success alone is not enough; each archive must exist where its recipe said.
  for (const auto& [recipe, out] : recipes) {
    if (!base::PathExists(out)) {
      std::fprintf(stderr, "resource archive: no %s made\n", out.value().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace tamrel::kelvora::tts::test
