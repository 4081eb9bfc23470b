/*
 * Replaces the process-wide ncnn probe with one that always fails, then checks that each execution
 * built afterwards logs the initialization failure and refuses registration, loading, ordinals and
 * extraction. The probe is counted to show it runs once for the process, so this test needs a
 * process of its own.
 */
#include <gtest/gtest.h>

#include "platform/ncnn/mat.h"
#include "sdk/kelvora/tts/offline/internal/inference/ncnn_execution.h"
#include "sdk/kelvora/tts/offline/internal/inference/tts_custom_layers.h"
#include "testing/base/process_of_its_own.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel::kelvora::tts {
namespace {

int g_probe_calls = 0;

bool UnusableNcnn() {
  ++g_probe_calls;
  return false;
}

TEST(NcnnExecutionUnusableTest, EveryExecutionIsWithoutANet) {
  KELVORA_SKIP_UNLESS_ALONE();
  internal::SetNcnnProbeForTesting(&UnusableNcnn);
  // Two rounds: the second execution must fail the same way without calling the probe again.
  for (int round = 0; round < 2; ++round) {
    tamrel::test::ScopedLogSinkCapture capture;
    NcnnExecution execution;
    EXPECT_EQ(capture.LinesContaining("failed to initialize ncnn through common inference").size(), 1u);
    EXPECT_EQ(execution.RegisterCustomLayers(&RegisterTtsCustomLayers), -1);
    NcnnExecutionOptions options;
    // Default options are enough, because the missing net is reported before any option or file is
    // checked.
    EXPECT_EQ(execution.Load("/nonexistent/a.param", "/nonexistent/a.bin", options), -1);
    EXPECT_EQ(capture.LinesContaining("ncnn net is null").size(), 1u);
    EXPECT_EQ(execution.InputCount(), 0u);
    EXPECT_EQ(execution.OutputBlobIndex(0), -1);
    NcnnSession session(execution);
    ncnn::Mat out;
    EXPECT_EQ(session.Extract(0, &out), -1);
    EXPECT_EQ(capture.LinesContaining("ncnn extractor is not available").size(), 1u);
  }
  // The check ran once for the process.
  EXPECT_EQ(g_probe_calls, 1);
}

}  // namespace
}  // namespace tamrel::kelvora::tts
