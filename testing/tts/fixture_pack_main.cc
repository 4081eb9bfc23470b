// tts_fixture_pack_maker: writes a pack that tests use unchanged in every run,
// once at build time, with PackBuilder as the tests did themselves.
//   tts_fixture_pack_maker placeholders|example|english FOLDER
// FOLDER gets "common_resources.bin".
#include <cstdio>
#include <string>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "testing/tts/english_fixture_pack.h"
#include "testing/tts/frontend_example.h"
#include "testing/tts/pack_builder.h"

int main(int argc, char** argv) {
  namespace test = tamrel::kelvora::tts::test;
  const std::string name = argc == 3 ? argv[1] : "";
  if (name != "placeholders" && name != "example" && name != "english") {
    std::fprintf(stderr, "usage: tts_fixture_pack_maker placeholders|example|english FOLDER\n");
    return 2;
  }
  const base::FilePath folder(argv[2]);
  if (!base::CreateDirectory(folder)) {
    std::fprintf(stderr, "tts_fixture_pack_maker: cannot make %s\n", argv[2]);
    return 1;
  }
  test::PackBuilder builder(folder);
  if (name == "example")
    test::ExamplePack().AddTo(&builder);
  if (name != "placeholders")
    test::EnglishFixturePack().AddTo(&builder);
  if (!builder.Build()) {
    std::fprintf(stderr, "tts_fixture_pack_maker: no loadable %s pack in %s\n", name.c_str(),
                 argv[2]);
    return 1;
  }
  // The recipe holds the sections once more, in base64: megabytes per tree.
  base::DeleteFile(builder.archive_path().AddExtension(".json"));
  base::DeleteFile(builder.archive_path().AddExtension(".log"));
  return 0;
}
