#include "sdk/common/model_file_manager/test/model_package_test_support.h"

#include <gtest/gtest.h>

#include "platform/base/files/file_util.h"
#include "platform/base/json/json_writer.h"
#include "platform/base/json/values.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"
#include "testing/zip/zip_test_support.h"

namespace tamrel::test {

namespace {

bool RunPackageMaker(const std::vector<std::string>& arguments, const base::FilePath& log) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   base::test::SourcePath(KELVORA_MODEL_PACKAGE_MAKER)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(argv, log.value());
}

}  // namespace

ModelPackageMaker::ModelPackageMaker()
    : keys_(base::test::BuildPath(KELVORA_MODEL_PACKAGE_KEYS)) {
  EXPECT_TRUE(base::CreateNewTempDirectory("kelvora_model_package_", &folder_));
  EXPECT_TRUE(base::ReadFileToString(keys_.Append("key.point"), &point_));
}

ModelPackageMaker::~ModelPackageMaker() {
  EXPECT_TRUE(base::DeletePathRecursively(folder_));
}

std::string ModelPackageMaker::Make(const base::FilePath& dir, const std::string& version,
                                    const std::vector<PackageFile>& files,
                                    const PackageOptions& options) {
  base::Value::List list;
  for (const PackageFile& file : files) {
    base::Value::Dict item;
    item.Set("name", file.name);
    item.Set("data", zip::test::SpecBase64(file.data));
    item.Set("listed", file.listed);
    list.Append(std::move(item));
  }
  base::Value::List omit;
  for (int field : options.omit)
    omit.Append(field);
  const base::FilePath digest_path = folder_.Append("digest.hex");
  base::Value::Dict spec;
  spec.Set("dir", dir.value());
  spec.Set("key", keys_.Append(options.signed_by_other ? "other.pem" : "key.pem").value());
  spec.Set("version", version);
  spec.Set("files", std::move(list));
  spec.Set("hex_digests", options.hex_digests);
  spec.Set("extra_byte", options.extra_byte);
  spec.Set("reorder", options.reorder);
  spec.Set("omit", std::move(omit));
  spec.Set("digest_out", digest_path.value());
  if (options.pad_to > 0)
    spec.Set("pad_to", static_cast<int>(options.pad_to));
  if (!options.zip.empty()) {
    spec.Set("zip", options.zip.value());
    spec.Set("zip_maker_dir", zip::test::ZipMakerDirectory());
  }
  std::string json;
  const base::FilePath spec_path = folder_.Append("spec.json");
  if (!base::JSONWriter::Write(base::Value(std::move(spec)), &json) ||
      !base::WriteFile(spec_path, json) ||
      !RunPackageMaker({"package", spec_path.value()}, folder_.Append("maker.log"))) {
    std::string log;
    base::ReadFileToString(folder_.Append("maker.log"), &log);
    ADD_FAILURE() << "the package maker failed:\n" << log;
    return std::string();
  }
  std::string digest;
  EXPECT_TRUE(base::ReadFileToString(digest_path, &digest));
  return digest;
}

}  // namespace tamrel::test
