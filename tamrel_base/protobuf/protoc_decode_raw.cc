/*
 * Runs protoc --decode_raw on `bytes` through a fresh temporary directory. The bytes go to a file,
 * the shell feeds that file to protoc and sends its output to a second file, and that file is read
 * back.
 */
#include "tamrel_base/protobuf/protoc_decode_raw.h"

#include <cstdlib>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"

namespace tamrel::test {

std::optional<std::string> ProtocDecodeRaw(const std::string& bytes) {
  base::FilePath dir;
  if (!base::CreateNewTempDirectory("kelvora_pb_", &dir))
    return std::nullopt;
  const base::FilePath in = dir.Append("message.bin");
  const base::FilePath out = dir.Append("decoded.txt");
  std::string decoded;
  const bool ok =
      base::WriteFile(in, bytes) &&
      std::system(("/usr/bin/protoc --decode_raw < " + in.value() + " > " + out.value()).c_str()) ==
          0 &&
      base::ReadFileToString(out, &decoded);
  // The directory is removed before the result is judged, so it goes whether or not a step failed.
  base::DeletePathRecursively(dir);
  if (!ok)
    return std::nullopt;
  return decoded;
}

}  // namespace tamrel::test
