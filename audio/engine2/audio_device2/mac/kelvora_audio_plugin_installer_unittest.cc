/*
 * Checks the installer's static queries against a simulated machine root and a temporary folder.
 * These cover comparing bundle versions, the installed bundle's path under the root, where the app
 * bundle is searched for the plug-in, how the download folder is made, and whether the preferred
 * language is Simplified Chinese. Each test sets only the globals it needs, and TearDown resets
 * the hardware, app bundle and storage paths.
 */
#include "audio/engine2/audio_device2/mac/kelvora_audio_plugin_installer.h"

#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_hw_sim/hardware.h"
#include "platform/audio_hw_sim/system_folder.h"
#include "platform/base/files/temp_dir_test.h"
#include "platform/host/app_bundle.h"
#include "platform/host/host_paths.h"
#include "platform/host/preferred_languages.h"
#include "testing/base/scoped_environment_variable.h"

namespace tamrel::audio {
namespace {

using Installer = Kelvora_QKCAudioPluginInstaller;

class PluginInstallerQueriesTest : public base::test::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    root_ = Path("machine").value();
    // `InstalledPath` is derived from this root, under its plug-in folder.
    audio_hw_sim::Hardware::Get().Reset(root_);
  }
  void TearDown() override {
    audio_hw_sim::Hardware::Get().Reset();
    host::AppBundle::Set({});
    host::StorageDirectories::Set({});
    TempDirTest::TearDown();
  }

  // A bundle folder; `version` null: an Info.plist without the key.
  std::string MakeBundle(const std::string& path, const char* version) {
    EXPECT_TRUE(base::CreateDirectory(base::FilePath(path + "/Contents")));
    const std::string entry =
        version ? std::string("<key>CFBundleShortVersionString</key><string>") + version +
                      "</string>"
                : std::string("<key>CFBundleName</key><string>x</string>");
    EXPECT_TRUE(base::WriteFile(base::FilePath(path + "/Contents/Info.plist"),
                                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + entry +
                                    "</dict></plist>"));
    return path;
  }

  std::string root_;
};

// Versions compare component by component as numbers: 1.10 is newer than 1.9, though it sorts
// before it as text. An installed bundle without a version loses to any available version. An
// available bundle without a version key, or no bundle at all, never counts as new. `IsNewVersion`
// and `ShouldInstallAudioPlugin` must agree on every case.
TEST_F(PluginInstallerQueriesTest, ABundleIsNewOnlyWhenItsVersionIsNumericallyGreater) {
  struct Case {
    const char* label;
    bool available_bundle;
    const char* available;  // null: no key
    bool installed_bundle;
    const char* installed;
    bool is_new;
  };
  const Case kCases[] = {
      {"1.10 over 1.9", true, "1.10", true, "1.9", true},
      {"1.9 over 1.10", true, "1.9", true, "1.10", false},
      {"equal", true, "2.0", true, "2.0", false},
      {"nothing installed", true, "1.0", false, nullptr, true},
      {"installed without a version", true, "1.0", true, nullptr, true},
      {"no version key", true, nullptr, false, nullptr, false},
      {"no bundle", false, nullptr, true, "1.0", false},
  };
  const std::string installed = Installer::InstalledPath();
  EXPECT_EQ(audio_hw_sim::PluginFolder(root_) + "PEMZAudioPlugin.driver", installed);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    base::DeletePathRecursively(base::FilePath(installed));
    base::DeletePathRecursively(Path("available.driver"));
    if (c.installed_bundle)
      MakeBundle(installed, c.installed);
    const std::string available = Path("available.driver").value();
    if (c.available_bundle)
      MakeBundle(available, c.available);
    EXPECT_EQ(c.is_new, Installer::IsNewVersion(available));
    EXPECT_EQ(c.is_new, Installer::ShouldInstallAudioPlugin(available));
    EXPECT_EQ(c.installed_bundle && c.installed ? c.installed : "", Installer::InstalledVersion());
  }
  EXPECT_EQ(std::optional<std::string>(""), Installer::GetAudioPluginVersion(""));
  EXPECT_EQ(std::nullopt, Installer::GetAudioPluginVersion(Path("").value()));
  audio_hw_sim::Hardware::Get().Reset("");
  EXPECT_EQ("", Installer::InstalledPath());
  EXPECT_EQ("", Installer::InstalledVersion());
}

// PlugIns is searched first, then Resources, then the rest of the tree. In the tree, a plain file
// with the bundle's name and a symlink to a folder are both passed over. C/D/ is preferred to Z/
// although it is one level deeper.
TEST_F(PluginInstallerQueriesTest, TheAppBundleIsSearchedInItsPlugInsResourcesThenItsTree) {
  const std::string app = Path("App").value();
  const std::string name = "PEMZAudioPlugin.driver";
  host::AppBundle::Set({.bundle_path = app});
  EXPECT_EQ(std::nullopt, Installer::GetAudioPluginPathInAppBundle());

  // A plain file of the name is skipped, a link to a folder not followed.
  ASSERT_TRUE(base::CreateDirectory(base::FilePath(app + "/A/Other")));
  ASSERT_TRUE(base::WriteFile(base::FilePath(app + "/A/" + name), "x"));
  ASSERT_TRUE(base::CreateDirectory(base::FilePath(app + "/Z/" + name)));
  ASSERT_TRUE(base::CreateDirectory(Path("elsewhere/" + name)));
  ASSERT_EQ(0, symlink(Path("elsewhere").value().c_str(), (app + "/B").c_str()));
  EXPECT_EQ(app + "/Z/" + name, Installer::GetAudioPluginPathInAppBundle());

  ASSERT_TRUE(base::CreateDirectory(base::FilePath(app + "/C/D/" + name)));
  EXPECT_EQ(app + "/C/D/" + name, Installer::GetAudioPluginPathInAppBundle());
  ASSERT_TRUE(base::CreateDirectory(base::FilePath(app + "/Resources/" + name)));
  EXPECT_EQ(app + "/Resources/" + name, Installer::GetAudioPluginPathInAppBundle());
  ASSERT_TRUE(base::CreateDirectory(base::FilePath(app + "/PlugIns/" + name)));
  EXPECT_EQ(app + "/PlugIns/" + name, Installer::GetAudioPluginPathInAppBundle());
}

// Asking for a path inside the download folder makes the folder. A plain file already at that path
// is replaced by a folder.
TEST_F(PluginInstallerQueriesTest, TheDownloadDirectoryIsMadeAFolder) {
  const std::string caches = Path("home/cache/app").value();
  host::StorageDirectories::Set({.caches = caches});
  const std::string folder = caches + "/PEMZAudioPlugin";
  EXPECT_EQ(folder, Installer::DownloadDirectory());
  EXPECT_TRUE(base::DirectoryExists(base::FilePath(folder)));

  ASSERT_TRUE(base::DeletePathRecursively(base::FilePath(folder)));
  ASSERT_TRUE(base::WriteFile(base::FilePath(folder), "not a folder"));
  EXPECT_EQ(folder + "/PEMZAudioPlugin.driver", Installer::GetAudioPluginPathInDownloadDirectory());
  EXPECT_TRUE(base::DirectoryExists(base::FilePath(folder)));
  EXPECT_EQ(folder + "/PEMZAudioPlugin.zip", Installer::GetAudioPluginZipPathInDownloadDirectory());
}

// The first entry of LANGUAGE decides: "zh_CN:en" is Simplified Chinese and "en:zh_CN" is not.
// With LANGUAGE unset, LANG "zh_CN.UTF-8" counts. The scoped variables clear all four at the start
// and restore them when the test ends.
TEST_F(PluginInstallerQueriesTest, SimplifiedChineseIsTheFirstPreferredLanguage) {
  struct Case {
    const char* language;
    const char* lang;
    bool simplified;
  };
  const Case kCases[] = {
      {"zh_CN:en", nullptr, true}, {"zh_TW", nullptr, false}, {nullptr, "zh_CN.UTF-8", true},
      {"en:zh_CN", nullptr, false}, {nullptr, nullptr, false},
  };
  base::test::ScopedEnvironmentVariable language("LANGUAGE", std::nullopt);
  base::test::ScopedEnvironmentVariable all("LC_ALL", std::nullopt);
  base::test::ScopedEnvironmentVariable messages("LC_MESSAGES", std::nullopt);
  base::test::ScopedEnvironmentVariable lang("LANG", std::nullopt);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.lang ? c.lang : "-"));
    c.language ? setenv("LANGUAGE", c.language, 1) : unsetenv("LANGUAGE");
    c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
    EXPECT_EQ(c.simplified, Installer::IsSimplifiedChinese());
  }
}

}  // namespace
}  // namespace tamrel::audio
