// Loading libkelvora.so runs the virtual audio plug-in's reset: a process
// started on a simulated machine whose default output was left on the
// plug-in's virtual device finds a real output stored as its default.
#include <gtest/gtest.h>

#include <string>

#include "audio/effects_processing/sound_touch_exports.h"
#include "platform/audio_hw_sim/system_folder.h"
#include "platform/base/files/temp_dir_test.h"
#include "testing/base/child_process.h"

namespace {

constexpr char kChildVariable[] = "KELVORA_LOAD_TEST_CHILD";

class KelvoraLoadTest : public base::test::TempDirTest {};

TEST_F(KelvoraLoadTest, LoadingTheLibraryMovesTheDefaultOutputOffTheVirtualDevice) {
  const std::string root = Path("machine").value();
  ASSERT_TRUE(base::CreateDirectory(
      base::FilePath(audio_hw_sim::PluginFolder(root) + audio_hw_sim::kPluginBundleName)));
  ASSERT_TRUE(audio_hw_sim::WriteStoredDefaults(root, {"", "PEMZAudioDevice_UID"}));

  const base::test::ChildResult child = base::test::RunChildTest(
      "KelvoraLoadChild.UsesTheLibrary", {{audio_hw_sim::kSystemRootVariable, root},
                                          {kChildVariable, "1"}});
  ASSERT_TRUE(child.exited_zero) << child.output;
  ASSERT_NE(std::string::npos, child.output.find("library used")) << child.output;
  EXPECT_EQ("SimulatedSpeakers:0", audio_hw_sim::ReadStoredDefaults(root).output_uid);
}

TEST(KelvoraLoadChild, UsesTheLibrary) {
  if (getenv(kChildVariable) == nullptr)
    GTEST_SKIP() << "runs as the child of KelvoraLoadTest";
  void* handle = nullptr;
  ASSERT_EQ(createSoundtouchInst(&handle), 0);
  EXPECT_EQ(destroySoundtouchInst(handle), 0);
  std::printf("library used\n");
}

}  // namespace
