// Packs that tests use unchanged in every run, made once by the build
// (fixture_pack_main.cc) with the PackBuilder calls the tests made themselves:
// the same bytes, without a Python run in every test process.
#ifndef TESTING_TTS_MADE_PACKS_H_
#define TESTING_TTS_MADE_PACKS_H_

#include <memory>

#include "platform/base/files/file_path.h"
#include "sdk/kelvora/tts/offline/internal/resources/common_resource_pack.h"

namespace tamrel::kelvora::tts::test {

enum class MadePack {
  kPlaceholders,    // PackBuilder(folder).Build(): placeholder sections only
  kExample,         // ExamplePack() and EnglishFixturePack()
  kEnglishFixture,  // EnglishFixturePack()
};

// Copies the pack into `folder` (which must exist) as "common_resources.bin"
// and loads it there, as PackBuilder::Build() does; null when either fails.
std::unique_ptr<CommonResourcePack> CopyMadePack(MadePack pack, const base::FilePath& folder);

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_MADE_PACKS_H_
