/*
 * Tests folder resolution against a fixed home and bundle identifier. The fixture saves the four
 * variables in SetUp and puts them back in TearDown, where it also clears the identity and the
 * overrides, so each test may change them freely. Cases cover XDG variables that are unset,
 * absolute, relative or empty, the password-database fallback for the home, and an override of one
 * folder.
 */
#include "platform/host/host_paths.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host/app_identity.h"

namespace host {
namespace {

// saved_ is filled in this order, and TearDown restores by matching index.
constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"};

// Restores the environment, identity and overrides each test changes.
class HostPathsTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = getenv(name);
      // nullopt records an unset variable, so TearDown unsets it instead of setting it empty.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    // Every expected path below ends with this bundle identifier.
    AppIdentity::Set({.bundle_identifier = "com.example.paths"});
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i)
      SetVariable(kVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    AppIdentity::Set({});
    StorageDirectories::Set({});
  }

  // A null value unsets, so case tables can use nullptr for "not set".
  static void SetVariable(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(HostPathsTest, FoldersFollowTheXdgRules) {
  struct Case {
    const char* data_home;
    const char* cache_home;
    const char* config_home;
    const char* documents;
    const char* caches;
    const char* defaults;
  };
  // Each row gives the three XDG variables, then the expected documents, caches and defaults
  // folders.
  const Case kCases[] = {
      {nullptr, nullptr, nullptr, "/home/u/.local/share/com.example.paths",
       "/home/u/.cache/com.example.paths", "/home/u/.config/com.example.paths/defaults"},
      {"/data", "/cache", "/config", "/data/com.example.paths", "/cache/com.example.paths",
       "/config/com.example.paths/defaults"},
      // Relative and empty values are ignored.
      {"data", "", "./config", "/home/u/.local/share/com.example.paths",
       "/home/u/.cache/com.example.paths", "/home/u/.config/com.example.paths/defaults"},
  };
  setenv("HOME", "/home/u", 1);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.documents);
    SetVariable("XDG_DATA_HOME", c.data_home);
    SetVariable("XDG_CACHE_HOME", c.cache_home);
    SetVariable("XDG_CONFIG_HOME", c.config_home);
    EXPECT_EQ(DocumentsDirectory(), c.documents);
    // Documents and data home share one base, so appending the bundle identifier must give the
    // documents path.
    EXPECT_EQ(DataHomeDirectory() + "/com.example.paths", c.documents);
    EXPECT_EQ(CachesDirectory(), c.caches);
    EXPECT_EQ(DefaultsDirectory(), c.defaults);
  }
}

TEST_F(HostPathsTest, HomeFallsBackToThePasswordDatabase) {
  // A user missing from the database has no home at all.
  const passwd* entry = getpwuid(getuid());
  // Read from the same database HomeDirectory falls back to, before HOME is changed.
  const std::string expected = entry ? entry->pw_dir : "";

  unsetenv("HOME");
  EXPECT_EQ(HomeDirectory(), expected);
  // A relative HOME is ignored like a missing one, so the database entry still wins.
  setenv("HOME", "relative/home", 1);
  EXPECT_EQ(HomeDirectory(), expected);
}

TEST_F(HostPathsTest, OverridesReplaceOnlyTheirFolder) {
  setenv("HOME", "/home/u", 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CACHE_HOME");
  unsetenv("XDG_CONFIG_HOME");

  // Caches is left empty here, so it must keep following HOME.
  StorageDirectories::Set({.documents = "/tmp/documents", .defaults = "/tmp/defaults"});

  EXPECT_EQ(DocumentsDirectory(), "/tmp/documents");
  EXPECT_EQ(CachesDirectory(), "/home/u/.cache/com.example.paths");
  EXPECT_EQ(DefaultsDirectory(), "/tmp/defaults");
}

}  // namespace
}  // namespace host
