#include "testing/net/rsa_block_signer.h"

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "testing/net/child_program.h"

namespace tamrel::test {

namespace {

constexpr char kOpenssl[] = "/usr/bin/openssl";

std::string ReadOrFail(const base::FilePath& path) {
  std::string contents;
  EXPECT_TRUE(base::ReadFileToString(path, &contents)) << path.value();
  return contents;
}

}  // namespace

RsaBlockSigner::RsaBlockSigner(int bits) : bits_(bits) {
  EXPECT_TRUE(base::CreateNewTempDirectory("kelvora_rsa_signer_", &folder_));
  const std::string log = folder_.Append("openssl.log").value();
  const std::string key = folder_.Append("key.pem").value();
  const std::string pub = folder_.Append("public.pem").value();
  const std::string pub64 = folder_.Append("public.b64").value();
  EXPECT_TRUE(RunProgram({kOpenssl, "genrsa", "-out", key, std::to_string(bits)}, log) &&
              RunProgram({kOpenssl, "rsa", "-in", key, "-pubout", "-out", pub}, log) &&
              RunProgram({kOpenssl, "base64", "-A", "-in", pub, "-out", pub64}, log))
      << ReadOrFail(folder_.Append("openssl.log"));
  public_pem_ = ReadOrFail(base::FilePath(pub));
  public_pem_base64_ = ReadOrFail(base::FilePath(pub64));
}

RsaBlockSigner::~RsaBlockSigner() {
  EXPECT_TRUE(base::DeletePathRecursively(folder_));
}

std::string RsaBlockSigner::Sign(std::string_view plain) const {
  const size_t piece = static_cast<size_t>(bits_ / 8 - 11);
  const base::FilePath in = folder_.Append("piece");
  const base::FilePath out = folder_.Append("block");
  std::string blocks;
  for (size_t start = 0; start < plain.size(); start += piece) {
    EXPECT_TRUE(base::WriteFile(in, plain.substr(start, piece)));
    EXPECT_TRUE(RunProgram({kOpenssl, "rsautl", "-sign", "-pkcs", "-inkey",
                            folder_.Append("key.pem").value(), "-in", in.value(), "-out",
                            out.value()},
                           folder_.Append("openssl.log").value()))
        << ReadOrFail(folder_.Append("openssl.log"));
    blocks += ReadOrFail(out);
  }
  return blocks;
}

}  // namespace tamrel::test
