/*
 * Drives the Python package maker for tests. MakeAll turns its specs into one JSON list, writes it
 * into the maker's temporary folder, runs the script once over it, and reads back one digest file
 * per package. Make is MakeAll over a single spec. The folder holds the spec, the log and the
 * digests, and it is deleted with the maker. Failures are reported as test failures, not thrown.
 */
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

// The script runs under /usr/bin/python3, with `arguments` after its path and `log` as
// RunProgram's log file. The result is RunProgram's success.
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
  const std::vector<std::string> digests = MakeAll({{dir, version, files, options}});
  // An empty vector from a failed run becomes an empty digest, which the header defines as
  // failure.
  return digests.empty() ? std::string() : digests.front();
}

std::vector<std::string> ModelPackageMaker::MakeAll(const std::vector<PackageSpec>& specs) {
  if (specs.empty())
    return {};
  base::Value::List list;
  for (size_t i = 0; i < specs.size(); ++i) {
    const PackageSpec& package = specs[i];
    const PackageOptions& options = package.options;
    base::Value::List files;
    for (const PackageFile& file : package.files) {
      base::Value::Dict item;
      item.Set("name", file.name);
      item.Set("data", zip::test::SpecBase64(file.data));
      item.Set("listed", file.listed);
      files.Append(std::move(item));
    }
    base::Value::List omit;
    for (int field : options.omit)
      omit.Append(field);
    base::Value::Dict spec;
    spec.Set("dir", package.dir.value());
    // signed_by_other swaps in a second key, so the verifier sees a signature it cannot check.
    spec.Set("key", keys_.Append(options.signed_by_other ? "other.pem" : "key.pem").value());
    spec.Set("version", package.version);
    spec.Set("files", std::move(files));
    spec.Set("hex_digests", options.hex_digests);
    spec.Set("extra_byte", options.extra_byte);
    spec.Set("reorder", options.reorder);
    spec.Set("omit", std::move(omit));
    // Each digest file is named by the spec's index, so the read-back loop below pairs digest i
    // with spec i.
    spec.Set("digest_out", folder_.Append("digest" + std::to_string(i) + ".hex").value());
    // Only a positive size is sent; otherwise the key is absent from the spec.
    if (options.pad_to > 0)
      spec.Set("pad_to", static_cast<int>(options.pad_to));
    // The zip path and the zip tool directory are sent only when a zip path is given.
    if (!options.zip.empty()) {
      spec.Set("zip", options.zip.value());
      spec.Set("zip_maker_dir", zip::test::ZipMakerDirectory());
    }
    list.Append(std::move(spec));
  }
  std::string json;
  const base::FilePath spec_path = folder_.Append("spec.json");
  // Any of the three steps failing ends the same way. The log is attached to the test failure (it
  // may be empty if the maker never ran), and no digests are returned.
  if (!base::JSONWriter::Write(base::Value(std::move(list)), &json) ||
      !base::WriteFile(spec_path, json) ||
      !RunPackageMaker({"package", spec_path.value()}, folder_.Append("maker.log"))) {
    std::string log;
    base::ReadFileToString(folder_.Append("maker.log"), &log);
    ADD_FAILURE() << "the package maker failed:\n" << log;
    return {};
  }
  // One slot per spec; a digest file that cannot be read is a test failure.
  std::vector<std::string> digests(specs.size());
  for (size_t i = 0; i < specs.size(); ++i)
    EXPECT_TRUE(base::ReadFileToString(folder_.Append("digest" + std::to_string(i) + ".hex"),
                                       &digests[i]));
  return digests;
}

}  // namespace tamrel::test
