/*
 * Maps each MadePack to the pack file the build made, whose path comes from a compile-time macro.
 * CopyMadePack copies that file into a test's folder and loads the copy. MadeExampleVoice gives
 * the build-tree path of one of two example voices.
 */
#include "testing/tts/made_fixtures.h"

#include <cstdio>
#include <string>

#include "platform/base/files/file_util.h"
#include "testing/base/source_paths.h"

namespace tamrel::kelvora::tts::test {

namespace {

const char* BuildPathOf(MadePack pack) {
  switch (pack) {
    case MadePack::kPlaceholders:
      return KELVORA_PLACEHOLDER_PACK;
    case MadePack::kExample:
      return KELVORA_EXAMPLE_PACK;
    case MadePack::kEnglishFixture:
      return KELVORA_ENGLISH_FIXTURE_PACK;
  }
  // Reached only for a value outside the enumerators; it gives an empty relative path.
  return "";
}

}  // namespace

std::unique_ptr<CommonResourcePack> CopyMadePack(MadePack pack, const base::FilePath& folder) {
  const base::FilePath made(base::test::BuildPath(BuildPathOf(pack)));
  // The copy is loaded rather than the build-tree file, so the test's folder ends up holding the
  // archive as PackBuilder would leave it.
  const base::FilePath copy = folder.Append("common_resources.bin");
  std::string bytes;
  // A failed read or write is reported on stderr. A failed load below returns null without a
  // message here.
  if (!base::ReadFileToString(made, &bytes) || !base::WriteFile(copy, bytes)) {
    std::fprintf(stderr, "made pack: cannot copy %s to %s\n", made.value().c_str(),
                 copy.value().c_str());
    return nullptr;
  }
  auto loaded = std::make_unique<CommonResourcePack>();
  if (loaded->Load(copy.value()) != 0)
    return nullptr;
  return loaded;
}

std::string MadeExampleVoice(bool without_en_zh) {
  // Both voices live in the build tree, so callers must not write into the folder returned.
  return base::test::BuildPath(without_en_zh ? KELVORA_EXAMPLE_VOICE_WITHOUT_EN_ZH
                                             : KELVORA_EXAMPLE_VOICE);
}

}  // namespace tamrel::kelvora::tts::test
