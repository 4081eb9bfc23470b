#include <memory>

#include <gtest/gtest.h>

#include "platform/ncnn/hooks.h"
#include "platform/ncnn/mat.h"
#include "sdk/kelvora/tts/offline/internal/inference/ncnn_execution.h"
#include "testing/base/process_of_its_own.h"

namespace tamrel::kelvora::tts {
namespace {

// The first execution of the process installs the inference layer's hooks;
// tensors made before it were made by the heap and must go back there.
TEST(NcnnExecutionHooksTest, TensorsMadeBeforeTheFirstExecutionAreFreedByTheirOwnHook) {
  KELVORA_SKIP_UNLESS_ALONE();
  ASSERT_TRUE(ncnn::NcnnAllocHooksAreDefault()) << "another test ran an execution first";
  auto small = std::make_unique<ncnn::Mat>(300);
  auto channels = std::make_unique<ncnn::Mat>(64, 64, 8);
  ASSERT_FALSE(small->empty() || channels->empty());
  {
    NcnnExecution execution;
    EXPECT_FALSE(ncnn::NcnnAllocHooksAreDefault());
    ncnn::Mat during(300);
    ASSERT_FALSE(during.empty());
    small->fill(1.f);
    channels->fill(2.f);
  }
  // Under the inference layer's free hook these were a pool header misread.
  small.reset();
  channels.reset();
  ncnn::Mat after(300);
  EXPECT_FALSE(after.empty());
}

}  // namespace
}  // namespace tamrel::kelvora::tts
