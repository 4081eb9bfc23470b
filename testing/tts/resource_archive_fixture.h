// Runs make_resources.py on a recipe (its keys are documented in the script)
// to write an enciphered common resource archive. Seeds not given in the
// recipe are those the process holds for key id 1, so the archive opens with
// the default settings.
#ifndef TESTING_TTS_RESOURCE_ARCHIVE_FIXTURE_H_
#define TESTING_TTS_RESOURCE_ARCHIVE_FIXTURE_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/base/files/file_path.h"
#include "platform/base/json/values.h"
#include "sdk/kelvora/tts/offline/internal/resources/resource_archive_seeds.h"

namespace tamrel::kelvora::tts::test {

// 16 upper-case hex digits, as the script takes a seed.
std::string SeedHex(const ResourceArchiveSeed& seed);

// Writes the archive to `out` (the recipe beside it as `out`.json, the
// script's output as `out`.log); false when the script fails.
bool MakeResourceArchive(base::Value::Dict recipe, const base::FilePath& out);

// Writes each recipe's archive to its path in one run of the script, for a
// table of archives: an interpreter start costs far more than an archive.
// The recipes go beside the first path as `path`.json, the script's output
// as `path`.log.
bool MakeResourceArchives(std::vector<std::pair<base::Value::Dict, base::FilePath>> recipes);

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_RESOURCE_ARCHIVE_FIXTURE_H_
