// kelvora_model_pack: signs a folder as a model package for a deployment
// whose SDK build verifies with its own key (KELVORA_MODEL_VERIFY_KEY; see
// docs/configuration.md).
//
//   kelvora_model_pack --key PRIVATE.pem --version VERSION FOLDER
//
// Writes FOLDER/sign.dat, then checks the package as the SDK does, with the
// key's public point.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/files/file_path.h"
#include "sdk/common/model_file_manager/model_file_verifier.h"
#include "tools/model_pack/model_pack_writer.h"

int main(int argc, char** argv) {
  std::string key_file, version, folder;
  bool ok = argc == 6;
  for (int i = 1; ok && i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--key") key_file = argv[i + 1];
    else if (arg == "--version") version = argv[i + 1];
    else ok = false;
  }
  if (!ok || key_file.empty() || version.empty()) {
    std::fprintf(stderr, "usage: %s --key PRIVATE.pem --version VERSION FOLDER\n", argv[0]);
    return 2;
  }
  folder = argv[argc - 1];
  std::ifstream in(key_file);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const tamrel::ModelPackResult result = tamrel::WriteModelPack(folder, version, pem);
  if (!result.ok) {
    std::fprintf(stderr, "kelvora_model_pack: %s\n", result.error.c_str());
    return 1;
  }
  if (!tamrel::ModelFileVerifier(result.public_point).Verify(base::FilePath(folder), version)) {
    std::fprintf(stderr, "kelvora_model_pack: the package does not verify\n");
    return 1;
  }
  std::printf("%s: %d files signed, version %s\n", folder.c_str(), result.file_count,
              version.c_str());
  return 0;
}
