// Packs and voices that tests use unchanged in every run, made once by the
// build (fixture_maker_main.cc) with the calls the tests made themselves: the
// same bytes, without a Python run in every test process.
#ifndef TESTING_TTS_MADE_FIXTURES_H_
#define TESTING_TTS_MADE_FIXTURES_H_

#include <memory>
#include <string>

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

// The folder of make_test_voice.py's voice for the frontend examples: the
// symbols of FixtureVoice(ExampleFinals()), less "EN:ZH" if asked, with
// ExampleVoiceFrames(). Read only: the build tree's copy.
std::string MadeExampleVoice(bool without_en_zh);

}  // namespace tamrel::kelvora::tts::test

#endif  // TESTING_TTS_MADE_FIXTURES_H_
