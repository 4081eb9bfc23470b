/*
 * Builds the signed model package that the voiceprint tests load in a new temporary folder, either
 * copying the two model files from a folder or writing placeholders, and deletes the folder when
 * the object goes.
 */
#include "sdk/extensions/voiceprint_denoise/impl/test/speaker_model_package.h"

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "sdk/extensions/voiceprint_denoise/impl/speaker_verification_engine.h"
#include "tools/model_pack/test/model_pack_test_signer.h"

namespace tamrel::kelvora::voiceprint_test {

namespace {

// The package table's version of the speaker model.
constexpr char kVersion[] = "1.0";

void AddFile(const std::string& graph_dir, const base::FilePath& package, const char* name) {
  // With no graph_dir, the file's content is its own name, as a placeholder.
  std::string bytes = name;
  if (!graph_dir.empty()) {
    EXPECT_TRUE(base::ReadFileToString(base::FilePath(graph_dir).Append(name), &bytes)) << name;
  }
  EXPECT_TRUE(base::WriteFile(package.Append(name), bytes)) << name;
}

}  // namespace

SpeakerModelPackage::SpeakerModelPackage(const std::string& graph_dir, bool weights_listed,
                                         const std::string& folder_prefix) {
  EXPECT_TRUE(base::CreateNewTempDirectory(folder_prefix, &dir_));
  AddFile(graph_dir, dir_, SpeakerVerificationEngine::kModelParamFile);
  // Files written before Sign are listed in the signature; adding the weights afterwards leaves
  // them out of it.
  if (weights_listed)
    AddFile(graph_dir, dir_, SpeakerVerificationEngine::kModelBinFile);
  EXPECT_TRUE(::tamrel::test::ModelPackTestSigner().Sign(dir_, kVersion));
  if (!weights_listed)
    AddFile(graph_dir, dir_, SpeakerVerificationEngine::kModelBinFile);
}

SpeakerModelPackage::~SpeakerModelPackage() {
  // Removes the folder with every file written into it.
  base::DeletePathRecursively(dir_);
}

}  // namespace tamrel::kelvora::voiceprint_test
