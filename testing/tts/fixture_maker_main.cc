// tts_fixture_maker: writes data that tests use unchanged in every run, once
// at build time, with the calls the tests made themselves.
//   tts_fixture_maker placeholders|example|english FOLDER
//     a pack by PackBuilder, as FOLDER/common_resources.bin
//   tts_fixture_maker example-voice|example-voice-without-en-zh FOLDER
//     make_test_voice.py's voice of the frontend examples (FixtureVoice of
//     their finals, ExampleVoiceFrames), with or without "EN:ZH", in FOLDER
#include <cstdio>
#include <set>
#include <string>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"
#include "testing/tts/english_fixture_pack.h"
#include "testing/tts/fixture_voice.h"
#include "testing/tts/frontend_example.h"
#include "testing/tts/pack_builder.h"

namespace {

namespace test = tamrel::kelvora::tts::test;

bool MakePack(const std::string& name, const base::FilePath& folder) {
  if (!base::CreateDirectory(folder))
    return false;
  test::PackBuilder builder(folder);
  if (name == "example")
    test::ExamplePack().AddTo(&builder);
  if (name != "placeholders")
    test::EnglishFixturePack().AddTo(&builder);
  if (!builder.Build())
    return false;
  // The recipe holds the sections once more, in base64: megabytes per tree.
  base::DeleteFile(builder.archive_path().AddExtension(".json"));
  base::DeleteFile(builder.archive_path().AddExtension(".log"));
  return true;
}

bool MakeExampleVoice(bool without_en_zh, const base::FilePath& folder) {
  test::FixtureVoice voice(test::ExampleFinals());
  if (without_en_zh)
    voice.Drop("EN:ZH");
  std::string symbols;
  for (const std::string& symbol : voice.Symbols())
    symbols += symbol + "\n";
  std::string frames;
  for (const auto& [symbol, count] : test::ExampleVoiceFrames())
    frames += symbol + " " + std::to_string(count) + "\n";
  const base::FilePath symbols_file = folder.AddExtension(".symbols");
  const base::FilePath frames_file = folder.AddExtension(".frames");
  if (!base::WriteFile(symbols_file, symbols) || !base::WriteFile(frames_file, frames))
    return false;
  return tamrel::test::RunProgram(
      {"/usr/bin/python3", base::test::SourcePath(KELVORA_MAKE_TEST_VOICE), "--encoder",
       base::test::BuildPath(KELVORA_MODEL_ENCODER), "--symbols", symbols_file.value(),
       "--frames", frames_file.value(), folder.value()},
      folder.AddExtension(".log").value());
}

}  // namespace

int main(int argc, char** argv) {
  const std::set<std::string> kPacks = {"placeholders", "example", "english"};
  const std::set<std::string> kVoices = {"example-voice", "example-voice-without-en-zh"};
  const std::string name = argc == 3 ? argv[1] : "";
  if (!kPacks.count(name) && !kVoices.count(name)) {
    std::fprintf(stderr,
                 "usage: tts_fixture_maker placeholders|example|english|example-voice|"
                 "example-voice-without-en-zh FOLDER\n");
    return 2;
  }
  const base::FilePath folder(argv[2]);
  const bool made = kPacks.count(name)
                        ? MakePack(name, folder)
                        : MakeExampleVoice(name == "example-voice-without-en-zh", folder);
  if (!made) {
    std::fprintf(stderr, "tts_fixture_maker: no %s in %s\n", name.c_str(), argv[2]);
    return 1;
  }
  return 0;
}
