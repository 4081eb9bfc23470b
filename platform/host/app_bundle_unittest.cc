/*
 * Tests AppBundle's defaults and overrides against the running executable's folder, and WalkTree's
 * order, link handling and early stop in a temporary folder.
 */
#include "platform/host/app_bundle.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/files/temp_dir_test.h"

namespace host {
namespace {

class AppBundleTest : public base::test::TempDirTest {
 protected:
  void TearDown() override {
    // Set({}) brings back the defaults, so a bundle set by one test never reaches the next.
    AppBundle::Set({});
    TempDirTest::TearDown();
  }
};

TEST_F(AppBundleTest, DefaultsFollowTheProgramAndSetFieldsReplaceThem) {
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  AppBundle bundle = AppBundle::Get();
  EXPECT_EQ(program, bundle.bundle_path);
  EXPECT_EQ(program + "/PlugIns", bundle.built_in_plugins_path);
  EXPECT_EQ(program + "/Resources", bundle.resource_path);
  // built_in_plugins_path is left empty here, so it follows the new bundle path ("/app" gives
  // "/app/PlugIns"), while the set resource path is kept as given.
  AppBundle::Set({.bundle_path = "/app", .resource_path = "/data"});
  bundle = AppBundle::Get();
  EXPECT_EQ("/app", bundle.bundle_path);
  EXPECT_EQ("/app/PlugIns", bundle.built_in_plugins_path);
  EXPECT_EQ("/data", bundle.resource_path);
}

TEST_F(AppBundleTest, WalksDepthFirstInNameOrderWithoutFollowingLinks) {
  for (const char* folder : {"b/d", "a", "c"})
    ASSERT_TRUE(base::CreateDirectory(Path(folder)));
  ASSERT_TRUE(base::WriteFile(Path("b/e"), "x"));
  // a/link points at b; the walk must report it as a non-folder and never descend into it, so b's
  // entries appear only under "b".
  ASSERT_EQ(0, symlink(Path("b").value().c_str(), Path("a/link").value().c_str()));
  std::vector<std::pair<std::string, bool>> seen;
  WalkTree(dir_.value(), [&](const std::string& relative, bool is_folder) {
    seen.emplace_back(relative, is_folder);
    return true;
  });
  const std::vector<std::pair<std::string, bool>> expected = {
      {"a", true}, {"a/link", false}, {"b", true}, {"b/d", true}, {"b/e", false}, {"c", true}};
  EXPECT_EQ(expected, seen);

  seen.clear();
  WalkTree(dir_.value(), [&](const std::string& relative, bool is_folder) {
    seen.emplace_back(relative, is_folder);
    // Answering false at "b/d", the fourth entry after "a", "a/link" and "b", stops the walk
    // there.
    return relative != "b/d";
  });
  EXPECT_EQ(4u, seen.size());
}

}  // namespace
}  // namespace host
