/*
 * Tests ModelFileVerifier against packages built by test::ModelPackageMaker, whose public point
 * the fixture's verifier uses. Each test makes one or more package folders under the temporary
 * directory, may change them afterwards, runs Verify, and checks both the result and the log lines
 * that ScopedLogSinkCapture caught. Texts, HasLinesInOrder and InFolder turn the captured lines
 * into strings and match them in order against expected fragments, where "$" stands for the
 * package folder. Table-driven tests build all their folders in one MakeAll call, then check each
 * case in turn under SCOPED_TRACE.
 */
#include "sdk/common/model_file_manager/model_file_verifier.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/base/files/file_util.h"
#include "platform/base/files/temp_dir_test.h"
#include "platform/base/strings/hex.h"
#include "sdk/common/model_file_manager/test/model_package_test_support.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

using test::PackageFile;
using test::PackageOptions;
using test::PackageSpec;

// Copies the text of each captured line, in capture order, for matching and for printing on
// failure.
std::vector<std::string> Texts(const test::ScopedLogSinkCapture& capture) {
  std::vector<std::string> texts;
  for (const test::ScopedLogSinkCapture::Line& line : capture.lines())
    texts.push_back(line.text);
  return texts;
}

// True when `lines` hold each of `wanted` in this order.
bool HasLinesInOrder(const std::vector<std::string>& lines,
                     const std::vector<std::string>& wanted) {
  // Greedy subsequence match: next advances on the first line that contains the wanted fragment,
  // so extra lines in between are ignored and each line satisfies at most one fragment. For lines
  // {"open file failed, path: /d/sign.dat", "x", "decode signature file failed"} and wanted {"open
  // file failed", "decode signature file failed"}, next reaches 2. An empty wanted list always
  // matches.
  size_t next = 0;
  for (const std::string& line : lines) {
    if (next < wanted.size() && line.find(wanted[next]) != std::string::npos)
      ++next;
  }
  return next == wanted.size();
}

// `lines` with "$" standing for the package folder `dir`.
std::vector<std::string> InFolder(std::vector<std::string> lines, const base::FilePath& dir) {
  for (std::string& line : lines) {
    // Only the first "$" in a line is replaced; each expected line uses at most one.
    const size_t at = line.find('$');
    if (at != std::string::npos)
      line.replace(at, 1, dir.value());
  }
  return lines;
}

class ModelFileVerifierTest : public base::test::TempDirTest {
 protected:
  // Three listed files: 3000 bytes of varied values, a short text file, and a file in a subfolder,
  // so one signed name contains a slash.
  std::vector<PackageFile> Files() const {
    std::string weights;
    for (int i = 0; i < 3000; ++i)
      weights.push_back(static_cast<char>(i * 131 % 256));
    return {{"model.tamrelbin", weights},
            {"model.tamrelparams", "7767517\n3 3\nInput in 0 1 in\n"},
            {"sub/extra.bin", std::string(10, '\0')}};
  }

  test::ModelPackageMaker maker_;
  // Declared after maker_, so maker_ exists when this initialiser runs and the verifier takes the
  // maker's key.
  ModelFileVerifier verifier_{maker_.public_point()};
};

TEST_F(ModelFileVerifierTest, AcceptsASignedPackageAndReadsOnlyItsListedFiles) {
  const base::FilePath dir = Path("9").Append("1.0");
  std::vector<PackageFile> files = Files();
  // Written into the folder but left out of sign.dat, so the signature does not cover it.
  files.push_back({"unlisted.txt", "not signed", /*listed=*/false});
  ASSERT_FALSE(maker_.Make(dir, "1.0", files).empty());
  // The archive beside the files and a FIFO, which would block whoever opened
  // it: neither is listed, so neither is read.
  ASSERT_TRUE(base::WriteFile(dir.Append("0123456789abcdef0123456789abcdef.zip"), "PK\x03\x04"));
  // Opening this FIFO for reading would wait for a writer, so the pass shows that Verify never
  // opened it.
  ASSERT_EQ(mkfifo(dir.Append("pipe").value().c_str(), 0600), 0);

  test::ScopedLogSinkCapture capture;
  // Run both with and without an expected version; neither run may log anything, as the zero count
  // checks.
  EXPECT_TRUE(verifier_.Verify(dir, "1.0"));
  EXPECT_TRUE(verifier_.Verify(dir, ""));
  EXPECT_EQ(capture.count(), 0u) << capture.last();
}

TEST_F(ModelFileVerifierTest, SignedDigestIsTheSha1OfNamesDigestsAndVersion) {
  const base::FilePath dir = Path("package");
  // Make returns the maker's own digest in hex, 40 characters for 20 bytes, computed separately
  // from ComputeDigest.
  const std::string python_digest = maker_.Make(dir, "2.5", Files());
  ASSERT_EQ(python_digest.size(), 40u);
  ModelSignInfo info;
  ASSERT_TRUE(verifier_.DecodeSignFile(dir.Append("sign.dat"), &info));
  ASSERT_EQ(info.files.size(), 3u);
  // Entries keep the order they were given in, and the subfolder name is stored with its slash.
  EXPECT_EQ(info.files[0].name, "model.tamrelbin");
  EXPECT_EQ(info.files[2].name, "sub/extra.bin");
  EXPECT_EQ(info.files[0].md5.size(), 16u);
  EXPECT_EQ(info.version, "2.5");
  std::vector<uint8_t> expected;
  ASSERT_TRUE(base::HexDecode(python_digest, &expected));
  // Both digests must match byte for byte, and the signature over them must verify with the
  // maker's key.
  const std::array<uint8_t, 20> digest = verifier_.ComputeDigest(info);
  EXPECT_EQ(std::vector<uint8_t>(digest.begin(), digest.end()), expected);
  EXPECT_TRUE(verifier_.VerifySignature(info));
}

TEST_F(ModelFileVerifierTest, RefusesBrokenPackagesWithTheirLines) {
  // Builds a change that overwrites sign.dat with the given bytes after the package is made.
  const auto write_sign = [](std::string bytes) {
    return [bytes](const base::FilePath& dir) {
      ASSERT_TRUE(base::WriteFile(dir.Append("sign.dat"), bytes));
    };
  };
  struct Case {
    const char* name;
    PackageOptions options;
    std::function<void(const base::FilePath& dir)> change;  // after making
    const char* expected_version;
    std::vector<std::string> lines;  // "$" stands for the package folder
  };
  // Each case breaks one step, and its lines must appear in order, often the specific cause
  // followed by Verify's summary line. The 5242880-byte sign.dat equals kMaxSignFileSize and
  // ReadFile refuses it. A missing listed file logs both the open failure and the MD5 failure. Hex
  // digests fail the size check at the first entry. Reordering keeps every entry intact but
  // changes the signed SHA-1.
  const Case kCases[] = {
      {"no sign.dat",
       {},
       [](const base::FilePath& dir) { ASSERT_TRUE(base::DeleteFile(dir.Append("sign.dat"))); },
       "1.0",
       {"open file failed, path: $/sign.dat", "decode signature file failed, path: $/sign.dat"}},
      {"empty sign.dat",
       {},
       write_sign(""),
       "1.0",
       {"invalid file, path: $/sign.dat, file_size: 0", "decode signature file failed"}},
      {"5 MiB sign.dat",
       {.pad_to = 5242880},
       nullptr,
       "1.0",
       {"invalid file, path: $/sign.dat, file_size: 5242880"}},
      {"no message", {}, write_sign("\x0a\xff\x01"), "1.0", {"decode pb failed, invalid data."}},
      {"no signature", {.omit = {1}}, nullptr, "1.0", {"decode pb failed, no signature."}},
      {"no file entries", {.omit = {2}}, nullptr, "1.0", {"decode pb failed, no file info."}},
      {"no version", {.omit = {3}}, nullptr, "1.0", {"decode pb failed, no version."}},
      {"byte after the signature",
       {.extra_byte = true},
       nullptr,
       "1.0",
       {"not one DER ECDSA signature", "verify signature failed, path: $"}},
      {"other key",
       {.signed_by_other = true},
       nullptr,
       "1.0",
       {"signature does not match", "verify signature failed, path: $"}},
      {"entries reordered after signing",
       {.reorder = true},
       nullptr,
       "1.0",
       {"verify signature failed, path: $"}},
      {"changed listed file",
       {},
       [](const base::FilePath& dir) {
         // Rewriting a listed file after signing changes its MD5 while the signature stays valid.
         ASSERT_TRUE(base::WriteFile(dir.Append("model.tamrelparams"), "7767518\n"));
       },
       "1.0",
       {"check md5 failed, file_name: model.tamrelparams"}},
      {"missing listed file",
       {},
       [](const base::FilePath& dir) {
         // Deleting a listed file makes FileMd5 fail; Verify logs that failure and then fails the
         // MD5 check.
         ASSERT_TRUE(base::DeleteFile(dir.Append("sub").Append("extra.bin")));
       },
       "1.0",
       {"open file failed, path: $/sub/extra.bin", "check md5 failed, file_name: sub/extra.bin"}},
      {"hexadecimal digests",
       {.hex_digests = true},
       nullptr,
       "1.0",
       {"check md5 failed, file_name: model.tamrelbin"}},
      {"other version", {}, nullptr, "1.2", {"check version failed, version: 1.0 expect:1.2"}},
  };
  std::vector<PackageSpec> specs;
  for (const Case& c : kCases)
    specs.push_back({Path("case" + std::to_string(specs.size())), "1.0", Files(), c.options});
  // MakeAll returns one digest per spec, and an empty one marks a package it could not make.
  const std::vector<std::string> digests = maker_.MakeAll(specs);
  ASSERT_EQ(digests.size(), specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.name);
    const base::FilePath& dir = specs[i].dir;
    ASSERT_FALSE(digests[i].empty());
    // The change runs after signing, so it alters what the signature already covers.
    if (c.change)
      c.change(dir);
    test::ScopedLogSinkCapture capture;
    // Cases without a change fail through their PackageOptions; "other version" fails only at the
    // last comparison, against 1.2.
    EXPECT_FALSE(verifier_.Verify(dir, c.expected_version));
    EXPECT_TRUE(HasLinesInOrder(Texts(capture), InFolder(c.lines, dir)))
        << ::testing::PrintToString(Texts(capture));
  }
}

// A FIFO in place of sign.dat or of a listed file would block a plain open
// until a writer came; the check refuses it at once.
TEST_F(ModelFileVerifierTest, RefusesAFifoWithoutWaiting) {
  struct Case {
    const char* fifo;
    std::vector<std::string> lines;  // "$" stands for the package folder
  };
  // The FIFO replaces sign.dat in one case and a listed file in the other, so the opens in both
  // ReadFile and FileMd5 are exercised.
  const Case kCases[] = {
      {"sign.dat", {"open file failed, path: $/sign.dat", "decode signature file failed"}},
      {"model.tamrelparams",
       {"open file failed, path: $/model.tamrelparams",
        "check md5 failed, file_name: model.tamrelparams"}},
  };
  std::vector<PackageSpec> specs;
  for (size_t i = 0; i < std::size(kCases); ++i)
    specs.push_back({Path("fifo" + std::to_string(i)), "1.0", Files(), {}});
  const std::vector<std::string> digests = maker_.MakeAll(specs);
  ASSERT_EQ(digests.size(), specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.fifo);
    const base::FilePath& dir = specs[i].dir;
    ASSERT_FALSE(digests[i].empty());
    const std::string fifo = dir.Append(c.fifo).value();
    // The made file is removed so that mkfifo can create the FIFO under the same name.
    ASSERT_TRUE(base::DeleteFile(dir.Append(c.fifo)));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    test::ScopedLogSinkCapture capture;
    // Verify runs on another thread so that a blocked open shows up as a timeout instead of
    // hanging the test.
    std::future<bool> verified =
        std::async(std::launch::async, [&] { return verifier_.Verify(dir, "1.0"); });
    // After 20 seconds the test releases the reader with a non-blocking writer; without that,
    // get() below would wait forever.
    if (verified.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "Verify blocks on a FIFO";
      // A writer lets the blocked open go on.
      close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    // Either way Verify must return false and log the open failure before the summary line of its
    // step.
    EXPECT_FALSE(verified.get());
    EXPECT_TRUE(HasLinesInOrder(Texts(capture), InFolder(c.lines, dir)))
        << ::testing::PrintToString(Texts(capture));
  }
}

// A package vouches only for files inside its own folder, even when it
// signed the names of others.
TEST_F(ModelFileVerifierTest, RefusesListedNamesOutsideThePackage) {
  // Two relative names that climb out through "..", and one absolute name under the temporary
  // directory.
  const std::string kNames[] = {"../outside.bin", "sub/../../deeper.bin",
                                Path("absolute.bin").value()};
  std::vector<PackageSpec> specs;
  for (const std::string& name : kNames) {
    std::vector<PackageFile> files = Files();
    // Added as a listed file, so its name and MD5 are signed.
    files.push_back({name, "signed but elsewhere"});
    specs.push_back({Path("names").Append(std::to_string(specs.size())), "1.0", files, {}});
  }
  const std::vector<std::string> digests = maker_.MakeAll(specs);
  ASSERT_EQ(digests.size(), specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    const std::string& name = kNames[i];
    SCOPED_TRACE(name);
    const base::FilePath& dir = specs[i].dir;
    ASSERT_FALSE(digests[i].empty());
    // A file really exists where the name points, so the refusal comes from the name check and not
    // from a missing file.
    ASSERT_TRUE(base::PathExists(name[0] == '/' ? base::FilePath(name) : dir.Append(name)));
    test::ScopedLogSinkCapture capture;
    EXPECT_FALSE(verifier_.Verify(dir, "1.0"));
    EXPECT_TRUE(HasLinesInOrder(Texts(capture), {"invalid file name, file_name: " + name}))
        << ::testing::PrintToString(Texts(capture));
  }
}

TEST_F(ModelFileVerifierTest, ReadsASignFileJustBelowFiveMebibytes) {
  const base::FilePath dir = Path("large");
  // One byte below kMaxSignFileSize, the largest sign.dat that ReadFile accepts.
  ASSERT_FALSE(maker_.Make(dir, "1.0", Files(), {.pad_to = 5242879}).empty());
  int64_t size = 0;
  ASSERT_TRUE(base::GetFileSize(dir.Append("sign.dat"), &size));
  ASSERT_EQ(size, 5242879);
  EXPECT_TRUE(verifier_.Verify(dir, "1.0"));
}

TEST_F(ModelFileVerifierTest, RefusesAMissingFolderAndTheBuiltInKeysStranger) {
  test::ScopedLogSinkCapture capture;
  // A missing folder and an empty path both stop at the first check; the empty path logs nothing
  // after "path: ", which the second fragment matches.
  EXPECT_FALSE(verifier_.Verify(Path("missing"), ""));
  EXPECT_FALSE(verifier_.Verify(base::FilePath(), ""));
  EXPECT_TRUE(HasLinesInOrder(Texts(capture), {"path not exists, path: " + Path("missing").value(),
                                               "path not exists, path: "}));

  // The build's key is not the maker's: a package it did not sign fails.
  const base::FilePath dir = Path("package");
  ASSERT_FALSE(maker_.Make(dir, "1.0", Files()).empty());
  // Uses the key built into the binary, which did not sign the maker's package, so the signature
  // check fails.
  ModelFileVerifier built_in;
  EXPECT_FALSE(built_in.Verify(dir, "1.0"));
}

}  // namespace
}  // namespace tamrel
