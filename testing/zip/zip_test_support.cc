/*
 * Builds zip archives for tests by turning entry tables into a JSON spec and running make_zip.py
 * on it with python3. MakeTestZip wraps one archive for MakeTestZips, which writes a single spec
 * beside the first archive and starts the maker once for all of them. Entry bytes travel as base64
 * so that binary data survives the JSON.
 */
#include "testing/zip/zip_test_support.h"

#include "platform/base/files/file_util.h"
#include "platform/base/json/json_writer.h"
#include "platform/base/json/values.h"
#include "platform/base/strings/base64.h"
#include "testing/base/source_paths.h"
#include "testing/net/child_program.h"

namespace zip::test {

std::string SpecBase64(const std::string& data) {
  // With no size, the encoded length cannot be computed, and the empty string is returned.
  const std::optional<size_t> size = base::Base64EncodedSize(data.size());
  if (!size)
    return std::string();
  std::string text(*size, '\0');
  base::EncodeBase64(reinterpret_cast<const uint8_t*>(data.data()), data.size(), text.data());
  return text;
}

std::string ZipMakerDirectory() {
  return base::test::SourcePath(KELVORA_ZIP_MAKER_DIR);
}

bool MakeTestZip(const std::vector<TestZipEntry>& entries, const base::FilePath& out) {
  return MakeTestZips({{entries, out}});
}

bool MakeTestZips(const std::vector<TestZip>& zips) {
  // An empty table has no first archive to place the spec and log beside.
  if (zips.empty())
    return false;
  base::Value::List specs;
  for (const TestZip& zip : zips) {
    base::Value::List list;
    for (const TestZipEntry& entry : zip.entries) {
      base::Value::Dict item;
      item.Set("name", entry.name);
      item.Set("data", SpecBase64(entry.data));
      item.Set("stored", entry.stored);
      item.Set("link", entry.link);
      list.Append(std::move(item));
    }
    base::Value::Dict spec;
    spec.Set("out", zip.out.value());
    spec.Set("entries", std::move(list));
    specs.Append(std::move(spec));
  }
  std::string json;
  const base::FilePath& first = zips.front().out;
  // Example: an out path "a.zip" gives the spec "a.zip.spec.json" and the log "a.zip.log".
  const base::FilePath spec_path = first.AddExtension(".spec.json");
  if (!base::JSONWriter::Write(base::Value(std::move(specs)), &json) ||
      !base::WriteFile(spec_path, json)) {
    return false;
  }
  return tamrel::test::RunProgram(
      {"/usr/bin/python3", ZipMakerDirectory() + "/make_zip.py", spec_path.value()},
      first.AddExtension(".log").value());
}

}  // namespace zip::test
