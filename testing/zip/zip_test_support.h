// Zip archives for tests, made by Python's zipfile (make_zip.py), so that the
// reader under test never checks archives it wrote itself.
#ifndef TESTING_ZIP_ZIP_TEST_SUPPORT_H_
#define TESTING_ZIP_ZIP_TEST_SUPPORT_H_

#include <string>
#include <vector>

#include "platform/base/files/file_path.h"

namespace zip::test {

struct TestZipEntry {
  std::string name;  // a name ending in "/" is a folder
  std::string data;  // any bytes; for a link, its target
  bool stored = false;  // deflated unless set
  bool link = false;    // a Unix symbolic link
};

// Writes the archive to `out` with /usr/bin/python3; true when it worked.
// The maker's spec and log go beside `out`.
bool MakeTestZip(const std::vector<TestZipEntry>& entries, const base::FilePath& out);

struct TestZip {
  std::vector<TestZipEntry> entries;
  base::FilePath out;
};

// Writes every archive of a table in one run of the maker: an interpreter
// start costs more than an archive. The spec and log go beside the first.
bool MakeTestZips(const std::vector<TestZip>& zips);

// The folder of make_zip.py, for scripts that import it.
std::string ZipMakerDirectory();

// Padded base64 of any bytes, as the Python makers' JSON specs carry data.
std::string SpecBase64(const std::string& data);

}  // namespace zip::test

#endif  // TESTING_ZIP_ZIP_TEST_SUPPORT_H_
