#include "testing/tts/resource_archive_fixture.h"

#include "platform/base/files/file_util.h"
#include "platform/base/json/json_writer.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"

namespace tamrel::kelvora::tts::test {

std::string SeedHex(const ResourceArchiveSeed& seed) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t byte : seed) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

bool MakeResourceArchive(base::Value::Dict spec, const base::FilePath& out) {
  ResourceArchiveSeeds seeds;
  if (!GetResourceArchiveSeeds(1, &seeds))
    return false;
  if (!spec.FindString("key_seed"))
    spec.Set("key_seed", SeedHex(seeds.key));
  if (!spec.FindString("iv_seed"))
    spec.Set("iv_seed", SeedHex(seeds.iv));
  spec.Set("out", out.value());
  std::string json;
  const base::FilePath spec_path = out.AddExtension(".json");
  if (!base::JSONWriter::Write(base::Value(std::move(spec)), &json) ||
      !base::WriteFile(spec_path, json)) {
    return false;
  }
  return tamrel::test::RunProgram({"/usr/bin/python3",
                                   base::test::SourcePath(KELVORA_MAKE_RESOURCES),
                                   spec_path.value()},
                                  out.AddExtension(".log").value()) &&
         base::PathExists(out);
}

}  // namespace tamrel::kelvora::tts::test
