/*
 * Tests that WriteModelPack makes a package that ModelFileVerifier accepts only with the matching
 * public point and version. It also checks that signing again replaces the signature and that
 * changing a file after signing breaks it. Finally it checks refusal of a bad key, a missing
 * folder, a folder with no file, and a symlink. Each test starts from a package of two regular
 * files, one of them in a subfolder, and makes its keys with the openssl command line.
 */
#include "tools/model_pack/model_pack_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "sdk/common/model_file_manager/model_file_verifier.h"
#include "testing/base/command_output.h"

namespace tamrel {
namespace {

// A package folder in a fresh temporary folder, and P-256 keys made by the
// openssl command line.
class ModelPackWriterTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    package_ = Path("pack");
    ASSERT_TRUE(base::CreateDirectory(package_.Append("voice")));
    // A 3000-byte file in a subfolder and a two-byte file at the top are the two regular files
    // behind the file_count of 2 expected below.
    ASSERT_TRUE(base::WriteFile(package_.Append("voice/model.bin"), std::string(3000, '\x7f')));
    ASSERT_TRUE(base::WriteFile(package_.Append("config.json"), "{}"));
  }

  std::string MakeKey(const std::string& name) {
    const base::FilePath path = Path(name);
    // prime256v1 is the P-256 curve the writer requires; the key is written to a file in the
    // temporary folder and read back as PEM text.
    base::test::CommandOutput("/usr/bin/openssl ecparam -name prime256v1 -genkey -noout -out " +
                              path.value());
    std::string pem;
    base::ReadFileToString(path, &pem);
    return pem;
  }

  base::FilePath package_;
};

TEST_F(ModelPackWriterTest, PackVerifiesWithItsKeyOnly) {
  const ModelPackResult pack = WriteModelPack(package_.value(), "2.1", MakeKey("key.pem"));
  ASSERT_TRUE(pack.ok) << pack.error;
  EXPECT_EQ(pack.file_count, 2);
  EXPECT_TRUE(ModelFileVerifier(pack.public_point).Verify(package_, "2.1"));
  // Same files and key under another version: the version is part of what is signed.
  EXPECT_FALSE(ModelFileVerifier(pack.public_point).Verify(package_, "2.2"));

  // Signed again with another key: the first key refuses it.
  const ModelPackResult other = WriteModelPack(package_.value(), "2.1", MakeKey("other.pem"));
  ASSERT_TRUE(other.ok) << other.error;
  EXPECT_FALSE(ModelFileVerifier(pack.public_point).Verify(package_, "2.1"));
  EXPECT_TRUE(ModelFileVerifier(other.public_point).Verify(package_, "2.1"));

  // A file changed after signing.
  ASSERT_TRUE(base::WriteFile(package_.Append("config.json"), "{ }"));
  EXPECT_FALSE(ModelFileVerifier(other.public_point).Verify(package_, "2.1"));
}

TEST_F(ModelPackWriterTest, RefusesWhatCannotMakeAPackage) {
  const std::string key = MakeKey("key.pem");
  // This runs on the intact package before the link exists, so only the key can cause this
  // failure.
  EXPECT_FALSE(WriteModelPack(package_.value(), "1", "not a key").ok);
  EXPECT_FALSE(WriteModelPack(Path("missing").value(), "1", key).ok);
  // A folder holding only an empty subfolder has no regular file to list.
  ASSERT_TRUE(base::CreateDirectory(Path("empty/sub")));
  EXPECT_FALSE(WriteModelPack(Path("empty").value(), "1", key).ok);
  // The link is added last, so the earlier checks never met it; it points at a real regular file,
  // yet the writer refuses the link itself.
  ASSERT_EQ(symlink("config.json", package_.Append("link").value().c_str()), 0);
  const ModelPackResult linked = WriteModelPack(package_.value(), "1", key);
  EXPECT_FALSE(linked.ok);
  EXPECT_EQ(linked.error, "link is neither a folder nor a regular file");
}

}  // namespace
}  // namespace tamrel
