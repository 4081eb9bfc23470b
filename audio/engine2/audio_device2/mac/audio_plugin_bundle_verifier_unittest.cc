/*
 * Tests VerifyAudioPluginBundle against bundles that a signing helper builds in temporary folders.
 * Two keys, "publisher" and "other", are created once for the whole suite, and each test gets a
 * fresh folder. The table cases write and sign three files, alter one thing, and expect either a
 * pass or a refusal whose logged reason holds the case's text.
 */
#include "audio/engine2/audio_device2/mac/audio_plugin_bundle_verifier.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "audio/engine2/audio_device2/mac/audio_plugin_verify_key.h"
#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "testing/audio/plugin_bundle_signer.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::audio {
namespace {

namespace fs = std::filesystem;

// Public: the cases' changes reach the bundle through it.
class AudioPluginBundleVerifierTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_plugin_keys_", &keys_));
    // Each key's helper result must be 65 bytes, the length of an uncompressed P-256 point.
    for (const char* name : {"publisher", "other"})
      ASSERT_EQ(65u, tamrel::test::MakePluginSigningKey(keys_, name).size());
  }
  static void TearDownTestSuite() { EXPECT_TRUE(base::DeletePathRecursively(keys_)); }

  void SetUp() override {
    ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_plugin_bundle_", &dir_));
    bundle_ = dir_.Append("PEMZAudioPlugin.driver").value();
  }
  void TearDown() override { EXPECT_TRUE(base::DeletePathRecursively(dir_)); }

  static std::string PublicPoint(const std::string& name) {
    std::string der;
    EXPECT_TRUE(base::ReadFileToString(keys_.Append(name + ".pem.der"), &der));
    // Takes the last 65 bytes of the key's DER file as the point. A shorter file gives an empty
    // string, so the case fails instead of reading out of range.
    return der.size() >= 65 ? der.substr(der.size() - 65) : std::string();
  }

  void Write(const std::string& relative, const std::string& contents) {
    const fs::path path = fs::path(bundle_) / relative;
    // Creates any missing parent folders, so any relative path can be written.
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(base::WriteFile(base::FilePath(path.string()), contents));
  }

  // A bundle signed by `key`, the manifest made with `extra_line` when given.
  void MakeSignedBundle(const std::string& key, const std::string& extra_line) {
    Write("Contents/Info.plist", "<plist><dict></dict></plist>");
    Write("Contents/MacOS/PEMZAudioPlugin", std::string(5000, '\x7f'));
    // An empty file whose name holds spaces checks that manifest paths may contain spaces.
    Write("Contents/Resources/a name with spaces.txt", "");
    ASSERT_TRUE(tamrel::test::SignPluginBundle(bundle_, keys_.Append(key + ".pem"), extra_line));
  }

  static base::FilePath keys_;
  base::FilePath dir_;
  std::string bundle_;
};

base::FilePath AudioPluginBundleVerifierTest::keys_;

TEST_F(AudioPluginBundleVerifierTest, OnlyTheSignedFilesPass) {
  struct Case {
    const char* label;
    const char* key;
    std::string extra_line;
    std::function<void(AudioPluginBundleVerifierTest*)> change;
    const char* reason;  // null: passes
  };
  // 64 hex characters, so the extra manifest lines below are well formed and fail only on their
  // path.
  const std::string digest(64, 'a');
  // In the one-byte case the file keeps its 5000 bytes (4999 plus one), so it reaches the digest
  // check rather than the size check.
  const Case kCases[] = {
      {"valid", "publisher", "", nullptr, nullptr},
      {"one byte changed", "publisher", "",
       [](auto* t) { t->Write("Contents/MacOS/PEMZAudioPlugin", std::string(4999, '\x7f') + "x"); },
       "another digest"},
      {"extra file", "publisher", "", [](auto* t) { t->Write("Contents/extra", "x"); },
       "not in the manifest"},
      {"missing file", "publisher", "",
       [](auto* t) { fs::remove(t->bundle_ + "/Contents/Info.plist"); }, "listed file missing"},
      {"link", "publisher", "",
       [](auto* t) {
         ASSERT_EQ(0, symlink("Info.plist", (t->bundle_ + "/Contents/link").c_str()));
       },
       "link in the bundle"},
      {"entry ../x", "publisher", digest + " 1 ../x", nullptr, "unsafe manifest path"},
      {"absolute entry", "publisher", digest + " 1 /etc/passwd", nullptr, "unsafe manifest path"},
      {"another key", "other", "", nullptr, "signature does not verify"},
      {"truncated signature", "publisher", "",
       [](auto* t) {
         const fs::path sig = fs::path(t->bundle_) / kAudioPluginSignaturePath;
         // Dropping the last byte leaves a signature that no longer verifies.
         fs::resize_file(sig, fs::file_size(sig) - 1);
       },
       "signature does not verify"},
      {"no manifest", "publisher", "",
       [](auto* t) { fs::remove(fs::path(t->bundle_) / kAudioPluginManifestPath); },
       "manifest missing"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty folder, so an earlier case's change cannot carry over.
    fs::remove_all(bundle_);
    MakeSignedBundle(c.key, c.extra_line);
    if (c.change)
      c.change(this);
    // Captures only this verification's log, so the reason looked for is this case's own.
    tamrel::test::ScopedLogSinkCapture log;
    EXPECT_EQ(c.reason == nullptr, VerifyAudioPluginBundle(bundle_, PublicPoint("publisher")));
    if (c.reason) {
      EXPECT_TRUE(log.HasLineContaining(c.reason)) << log.last();
    }
  }
}

TEST_F(AudioPluginBundleVerifierTest, TheDefaultKeyIsAPointOfItsOwn) {
  ASSERT_EQ(65u, kAudioPluginVerifyKey.size());
  // 0x04 is the SEC1 prefix of an uncompressed point.
  EXPECT_EQ('\x04', kAudioPluginVerifyKey[0]);
  MakeSignedBundle("publisher", "");
  // The built-in key must not accept the test publisher's signature.
  EXPECT_FALSE(VerifyAudioPluginBundle(bundle_, kAudioPluginVerifyKey));
}

}  // namespace
}  // namespace tamrel::audio
